// Sequential Login calls with grpc++'s synchronous client: the reference for bench_grpc_qt.
// The test backend's port comes in MORVZARN_BENCH_PORT.

#include "app.grpc.pb.h"

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

void login(benchmark::State &state)
{
    std::ifstream in(MORVZARN_TEST_CERTS "/ca.pem");
    std::stringstream ca;
    ca << in.rdbuf();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = ca.str();
    const char *port = std::getenv("MORVZARN_BENCH_PORT");
    auto channel = grpc::CreateChannel(std::string("localhost:") + (port ? port : "0"),
                                       grpc::SslCredentials(tls));
    auto stub = app::AppService::NewStub(channel);

    app::LoginRequest request;
    request.set_steamid("110000112345678");
    request.set_steamname("Zoé Ångström");
    request.set_version("3.4.0-beta.57");
    auto once = [&] {
        grpc::ClientContext context;
        app::LoginResponse reply;
        return stub->Login(&context, request, &reply);
    };
    if (const grpc::Status warmUp = once(); !warmUp.ok()) {
        state.SkipWithError(warmUp.error_message().c_str());
        return;
    }
    for (auto _ : state) {
        if (!once().ok()) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(login)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

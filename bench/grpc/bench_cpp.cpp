// Login calls with grpc++'s own client: the reference for bench_grpc_qt. Sequential calls with the
// synchronous stub, and batches of calls in flight together on one channel with the asynchronous
// one. Each reports the client process's own CPU time per call. The test backend's port comes in
// MORVZARN_BENCH_PORT.

#include "app.grpc.pb.h"
#include "processcpu.h"

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

std::unique_ptr<app::AppService::Stub> connect()
{
    std::ifstream in(MORVZARN_TEST_CERTS "/ca.pem");
    std::stringstream ca;
    ca << in.rdbuf();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = ca.str();
    const char *port = std::getenv("MORVZARN_BENCH_PORT");
    return app::AppService::NewStub(grpc::CreateChannel(
        std::string("localhost:") + (port ? port : "0"), grpc::SslCredentials(tls)));
}

app::LoginRequest loginRequest()
{
    app::LoginRequest request;
    request.set_steamid("110000112345678");
    request.set_steamname("Zoé Ångström");
    request.set_version("3.4.0-beta.57");
    return request;
}

void login(benchmark::State &state)
{
    const auto stub = connect();
    const app::LoginRequest request = loginRequest();
    auto once = [&] {
        grpc::ClientContext context;
        app::LoginResponse reply;
        return stub->Login(&context, request, &reply);
    };
    if (const grpc::Status warmUp = once(); !warmUp.ok()) {
        state.SkipWithError(warmUp.error_message().c_str());
        return;
    }
    const double cpu = processCpuMicroseconds();
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): `_` only drives the benchmark's loop
    for (auto _ : state) {
        if (!once().ok()) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.counters["client_cpu_us"] = (processCpuMicroseconds() - cpu) / double(state.iterations());
    state.counters["calls_per_iteration"] = 1;
}

struct Call
{
    grpc::ClientContext context;
    app::LoginResponse reply;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<app::LoginResponse>> reader;
};

// One batch of calls in flight together; false if any failed.
bool batch(app::AppService::Stub &stub, grpc::CompletionQueue &queue,
           const app::LoginRequest &request)
{
    std::vector<Call> calls(callsInFlight);
    for (Call &call : calls) {
        call.reader = stub.AsyncLogin(&call.context, request, &queue);
        call.reader->Finish(&call.reply, &call.status, &call);
    }
    bool ok = true;
    for (int done = 0; done < callsInFlight; ++done) {
        void *tag = nullptr;
        bool finished = false;
        if (!queue.Next(&tag, &finished))
            return false;
        ok = ok && finished && static_cast<Call *>(tag)->status.ok();
    }
    return ok;
}

void loginConcurrent(benchmark::State &state)
{
    const auto stub = connect();
    const app::LoginRequest request = loginRequest();
    grpc::CompletionQueue queue;
    if (!batch(*stub, queue, request)) {
        state.SkipWithError("the first batch failed");
        return;
    }
    const double cpu = processCpuMicroseconds();
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): `_` only drives the benchmark's loop
    for (auto _ : state) {
        if (!batch(*stub, queue, request)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.counters["client_cpu_us"] =
        (processCpuMicroseconds() - cpu) / double(state.iterations() * callsInFlight);
    state.counters["calls_per_iteration"] = callsInFlight;
    queue.Shutdown();
    void *tag;
    bool ok;
    while (queue.Next(&tag, &ok)) {
    }
}

} // namespace

BENCHMARK(login)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(loginConcurrent)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

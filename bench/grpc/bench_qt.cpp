// Login calls of app::AppService::Client on one channel, each reply read as the launcher reads it:
// sequential calls, each waited for in the event loop, and batches of calls in flight together.
// Each reports the client process's own CPU time per call. The test backend's port comes in
// MORVZARN_BENCH_PORT.

#include "app_client.grpc.qpb.h"
#include "processcpu.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGrpcCallReply>
#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

class Bench
{
public:
    Bench()
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setProtocol(QSsl::TlsV1_2);
        ssl.setAllowedNextProtocols({QByteArrayLiteral("h2")});
        ssl.addCaCertificates(
            QSslCertificate::fromPath(QStringLiteral(MORVZARN_TEST_CERTS "/ca.pem")));
        const QUrl url(u"https://localhost:"_s + qEnvironmentVariable("MORVZARN_BENCH_PORT"),
                       QUrl::StrictMode);
        client.attachChannel(std::make_shared<QGrpcHttp2Channel>(
            QGrpcChannelOptions(url).withSslConfiguration(ssl)));
        request.setSteamId(u"11000010a1b2c3d"_s);
        request.setSteamName(u"Zoé Ångström"_s);
        request.setVersion(u"3.4.0-beta.57"_s);
    }

    // Starts `count` calls at once and waits for all of them; false if any failed.
    bool calls(int count)
    {
        QEventLoop loop;
        bool failed = false;
        int left = count;
        for (int i = 0; i < count; ++i) {
            const auto reply = client.Login(request);
            if (!reply)
                return false;
            QObject::connect(reply.get(), &QGrpcCallReply::errorOccurred, &loop,
                             [&] { failed = true; });
            QObject::connect(reply.get(), &QGrpcCallReply::finished, &loop, [&, raw = reply.get()] {
                benchmark::DoNotOptimize(raw->read<app::LoginResponse>());
                if (--left == 0)
                    loop.quit();
            });
        }
        loop.exec();
        return !failed;
    }

private:
    app::AppService::Client client;
    app::LoginRequest request;
};

void run(benchmark::State &state, int perIteration)
{
    Bench bench;
    if (!bench.calls(perIteration)) {
        state.SkipWithError("the first calls failed");
        return;
    }
    const double cpu = processCpuMicroseconds();
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): `_` only drives the benchmark's loop
    for (auto _ : state) {
        if (!bench.calls(perIteration)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.counters["client_cpu_us"] =
        (processCpuMicroseconds() - cpu) / double(state.iterations() * perIteration);
    state.counters["calls_per_iteration"] = perIteration;
}

void login(benchmark::State &state)
{
    run(state, 1);
}

void loginConcurrent(benchmark::State &state)
{
    run(state, callsInFlight);
}

} // namespace

BENCHMARK(login)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(loginConcurrent)->Iterations(20)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

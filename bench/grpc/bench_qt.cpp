// Sequential Login calls of app::AppService::Client on one channel, each waited for in the event
// loop and its reply read, as the launcher does. The test backend's port comes in
// MORVZARN_BENCH_PORT.

#include "app_client.grpc.qpb.h"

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

void login(benchmark::State &state)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    ssl.setAllowedNextProtocols({QByteArrayLiteral("h2")});
    ssl.addCaCertificates(QSslCertificate::fromPath(QStringLiteral(MORVZARN_TEST_CERTS "/ca.pem")));
    const QUrl url(u"https://localhost:"_s + qEnvironmentVariable("MORVZARN_BENCH_PORT"),
                   QUrl::StrictMode);
    app::AppService::Client client;
    client.attachChannel(
        std::make_shared<QGrpcHttp2Channel>(QGrpcChannelOptions(url).withSslConfiguration(ssl)));
    app::LoginRequest request;
    request.setSteamId(u"11000010a1b2c3d"_s);
    request.setSteamName(u"Zoé Ångström"_s);
    request.setVersion(u"3.4.0-beta.57"_s);

    bool failed = false;
    auto once = [&] {
        QEventLoop loop;
        auto reply = client.Login(request);
        QObject::connect(reply.get(), &QGrpcCallReply::errorOccurred, &loop,
                         [&] { failed = true; });
        QObject::connect(reply.get(), &QGrpcCallReply::finished, &loop, [&, raw = reply.get()] {
            benchmark::DoNotOptimize(raw->read<app::LoginResponse>());
            loop.quit();
        });
        loop.exec();
        return !failed;
    };
    if (!once()) {
        state.SkipWithError("the first call failed");
        return;
    }
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(login)->Iterations(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Sequential Login calls through our HTTP/2 channel on one connection, each waited for in the
// event loop as the launcher does. The test backend's port comes in MORVZARN_BENCH_PORT.

#include <QAbstractGrpcClient>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGrpcCallReply>
#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

class RawClient : public QAbstractGrpcClient
{
public:
    RawClient() : QAbstractGrpcClient("app.AppService"_L1) {}
    std::shared_ptr<QGrpcCallReply> login(const QByteArray &request)
    {
        return call("Login"_L1, request, QGrpcCallOptions());
    }
};

QByteArray field(int number, const QByteArray &value)
{
    return char(number << 3 | 2) + QByteArray(1, char(value.size())) + value;
}

void login(benchmark::State &state)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    ssl.setAllowedNextProtocols({QByteArrayLiteral("h2")});
    ssl.addCaCertificates(QSslCertificate::fromPath(QStringLiteral(MORVZARN_TEST_CERTS "/ca.pem")));
    const QUrl url(u"https://localhost:"_s + qEnvironmentVariable("MORVZARN_BENCH_PORT"),
                   QUrl::StrictMode);
    RawClient client;
    client.attachChannel(
        std::make_shared<QGrpcHttp2Channel>(QGrpcChannelOptions(url).withSslConfiguration(ssl)));
    const QByteArray request = field(1, "110000112345678") + field(2, u"Zoé Ångström"_s.toUtf8()) +
                               field(3, "3.4.0-beta.57");

    bool failed = false;
    auto once = [&] {
        QEventLoop loop;
        auto reply = client.login(request);
        QObject::connect(reply.get(), &QGrpcCallReply::errorOccurred, &loop,
                         [&] { failed = true; });
        QObject::connect(reply.get(), &QGrpcCallReply::finished, &loop, &QEventLoop::quit);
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

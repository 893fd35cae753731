// The main window's backend client and its channel: TLS 1.2 with ALPN "h2" to the built-in
// address, with Qt's own verification of the server certificate.

#include "app_client.grpc.qpb.h"
#include "builtin.h"
#include "http2testserver.h"
#include "mainwindow.h"
#include "soundsloaded.h"
#include "testbackend.h"

#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int timeout = 10000;
constexpr quint16 backendPort = MORVZARN_TEST_BACKEND_PORT;

// Waits for the reply's end; true when it finished without an error.
bool succeeds(const std::shared_ptr<QGrpcCallReply> &reply, QGrpcStatus *status)
{
    bool failed = false, ended = false;
    QObject context;
    QObject::connect(reply.get(), &QGrpcCallReply::errorOccurred, &context,
                     [&](const QGrpcStatus &s) {
                         failed = true;
                         *status = s;
                     });
    QObject::connect(reply.get(), &QGrpcCallReply::finished, &context, [&] { ended = true; });
    return QTest::qWaitFor([&] { return ended; }, timeout) && !failed;
}

} // namespace

class TestMainWindowClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clientHasTheBuiltInAddressAndTls12WithH2();
    void callsReachTheBackendWhenItsAuthorityIsTrusted();
    void negotiatesTls12();
    void untrustedBackendIsRefused();
    void clientGoesWithTheWindow();

private:
    void trustTestAuthority();

    QSslConfiguration savedDefault;
};

void TestMainWindowClient::initTestCase()
{
    // Suites of other build trees on this machine use the same fixed port: take turns. The kernel
    // releases the lock when the process ends.
    const QByteArray path = QDir::tempPath().toLocal8Bit() + "/morvzarn-backend-port-" +
                            QByteArray::number(backendPort);
    const int lock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    QVERIFY2(lock >= 0 && ::flock(lock, LOCK_EX) == 0, path.constData());
}

void TestMainWindowClient::init()
{
    savedDefault = QSslConfiguration::defaultConfiguration();
}

void TestMainWindowClient::cleanup()
{
    QSslConfiguration::setDefaultConfiguration(savedDefault);
}

void TestMainWindowClient::trustTestAuthority()
{
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(TestBackend::testAuthority());
    QSslConfiguration::setDefaultConfiguration(trusting);
}

void TestMainWindowClient::clientHasTheBuiltInAddressAndTls12WithH2()
{
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    app::AppService::Client *client = window.client;
    QVERIFY(client);
    QCOMPARE(client->parent(), nullptr);
    QVERIFY(std::dynamic_pointer_cast<QGrpcHttp2Channel>(client->channel()));
    const QGrpcChannelOptions options = client->channel()->channelOptions();
    QCOMPARE(options.host(), QUrl(Builtin::backendAddress(), QUrl::StrictMode));
    QVERIFY(options.sslConfiguration());
    QCOMPARE(options.sslConfiguration()->protocol(), QSsl::TlsV1_2);
    QCOMPARE(options.sslConfiguration()->allowedNextProtocols(), QList<QByteArray>{"h2"});
    QCOMPARE(options.sslConfiguration()->peerVerifyMode(), QSslSocket::AutoVerifyPeer);
}

void TestMainWindowClient::callsReachTheBackendWhenItsAuthorityIsTrusted()
{
    trustTestAuthority();
    TestBackend backend;
    QVERIFY(backend.start(u"server"_s, backendPort));
    QVERIFY(backend.expect(u"GetSettings"_s, {{"reply"_L1, QJsonObject{{"alert"_L1, 42}}}}));
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    commons::ApplicationUid uid;
    uid.setUid(u"window"_s);
    const auto reply = window.client->GetSettings(uid);
    QGrpcStatus status;
    QVERIFY2(succeeds(reply, &status), qPrintable(status.message()));
    QCOMPARE(qint64(reply->read<commons::ApplicationSettings>().alert()), 42);
    QCOMPARE(backend.requests().first().fields.value("uid"_L1).toString(), u"window"_s);
}

void TestMainWindowClient::negotiatesTls12()
{
    trustTestAuthority();
    Http2TestServer server;
    QVERIFY(server.listen(backendPort));
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    QGrpcStatus status;
    QVERIFY2(succeeds(window.client->Login(app::LoginRequest()), &status),
             qPrintable(status.message()));
    QCOMPARE(server.protocols(), QList<QSsl::SslProtocol>{QSsl::TlsV1_2});
    const Http2TestServer::Headers headers = server.requestHeaders().value(0);
    const auto has = [&](const QByteArray &name, const QByteArray &value) {
        return headers.contains(std::pair(name, value));
    };
    QVERIFY(has(":method", "POST"));
    QVERIFY(has(":scheme", "https"));
    QVERIFY(has(":path", "/app.AppService/Login"));
    QVERIFY(has(":authority", "localhost:" + QByteArray::number(backendPort)));
    QVERIFY(has("content-type", "application/grpc"));
    QVERIFY(has("te", "trailers"));
}

void TestMainWindowClient::untrustedBackendIsRefused()
{
    // Nothing added to the default configuration: the test authority is not trusted.
    TestBackend backend;
    QVERIFY(backend.start(u"server"_s, backendPort));
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    QGrpcStatus status;
    QVERIFY(!succeeds(window.client->Login(app::LoginRequest()), &status));
    QCOMPARE(status.code(), QGrpcStatus::Unavailable);
    QVERIFY(backend.requests().isEmpty());
}

void TestMainWindowClient::clientGoesWithTheWindow()
{
    auto *window = new MainWindow();
    const QPointer<QObject> client(window->client);
    QVERIFY(client);
    QVERIFY(waitForSoundsLoaded(*window));
    delete window;
    QVERIFY(client.isNull());
}

QTEST_MAIN(TestMainWindowClient)
#include "tst_mainwindowclient.moc"

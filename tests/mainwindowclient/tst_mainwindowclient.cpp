// The main window's backend client, seen from the backend: its calls go to the built-in address
// over TLS 1.2 with ALPN "h2", reach a backend whose certificate the process trusts and no other,
// and stop with the window.

#include "debuglines.h"
#include "http2testserver.h"
#include "mainwindow.h"
#include "portlock.h"
#include "song.h"
#include "soundsloaded.h"
#include "testbackend.h"

#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int timeout = 10000;
constexpr quint16 backendPort = MORVZARN_TEST_BACKEND_PORT;

const QString loadFailure = u"commons::ApplicationSettings get "_s;

} // namespace

class TestMainWindowClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void callGoesToTheBuiltInAddressOverTls12WithH2();
    void callsReachTheBackendWhenItsAuthorityIsTrusted();
    void untrustedBackendIsRefused_data();
    void untrustedBackendIsRefused();
    void clientGoesWithTheWindow();

private:
    void trustTestAuthority();

    PortLock backendLock{"backend", backendPort}; // held until the suite ends
    QTemporaryDir config;
    QSslConfiguration savedDefault;
};

void TestMainWindowClient::initTestCase()
{
    // Suites of other build trees on this machine use the same fixed port: take turns.
    QVERIFY2(backendLock.acquire(), qPrintable(backendLock.path()));

    // A stored identifier makes the window's overlay load its volumes as the window is made:
    // the call whose road these tests follow.
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(u"Morvessa"_s);
    QCoreApplication::setApplicationName(u"morvzarn"_s);
    QSettings settings;
    settings.setValue(u"identifier"_s, u"window"_s);
    settings.sync();
    qInstallMessageHandler(keepDebugLines);
}

void TestMainWindowClient::init()
{
    debugLines.clear();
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

void TestMainWindowClient::callGoesToTheBuiltInAddressOverTls12WithH2()
{
    // The server would take TLS 1.3 too: what it gets is the client's choice.
    trustTestAuthority();
    Http2TestServer server;
    QVERIFY(server.listen(backendPort));
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 1, timeout);
    QCOMPARE(server.connections(), 1);
    QCOMPARE(server.protocols(), QList<QSsl::SslProtocol>{QSsl::TlsV1_2});
    QCOMPARE(server.applicationProtocols(), QList<QByteArray>{"h2"});
    const Http2TestServer::Headers headers = server.requestHeaders().value(0);
    const auto has = [&](const QByteArray &name, const QByteArray &value) {
        return headers.contains(std::pair(name, value));
    };
    QVERIFY(has(":method", "POST"));
    QVERIFY(has(":scheme", "https"));
    QVERIFY(has(":authority", "localhost:" + QByteArray::number(backendPort)));
    QVERIFY(has(":path", "/app.AppService/GetSettings"));
    QVERIFY(has("content-type", "application/grpc"));
    QVERIFY(has("te", "trailers"));
}

void TestMainWindowClient::callsReachTheBackendWhenItsAuthorityIsTrusted()
{
    trustTestAuthority();
    TestBackend backend;
    QVERIFY(backend.start(u"server"_s, backendPort));
    QVERIFY(backend.expect(u"GetSettings"_s,
                           {{"reply"_L1, QJsonObject{{"alert"_L1, 42}, {"error"_L1, 17}}}}));
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    QTRY_COMPARE_WITH_TIMEOUT(backend.requests().size(), 1, timeout);
    QCOMPARE(backend.requests().first().method, u"GetSettings"_s);
    QCOMPARE(backend.requests().first().fields.value("uid"_L1).toString(), u"window"_s);
    // The reply came back through the same client: the overlay's sliders show it, the
    // notification's first.
    auto *song = window.findChild<Song *>();
    QVERIFY(song);
    const QList<QSlider *> sliders = song->findChildren<QSlider *>();
    QCOMPARE(sliders.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(sliders[0]->value(), 42, timeout);
    QCOMPARE(sliders[1]->value(), 17);
    QVERIFY(debugLines.filter(loadFailure).isEmpty());
}

void TestMainWindowClient::untrustedBackendIsRefused_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("trustTheTestAuthority");

    // The client checks the server with the process's default authorities, which do not hold
    // the test authority until a test adds it.
    QTest::newRow("the test authority is not trusted") << u"server"_s << false;
    QTest::newRow("an authority nobody trusts") << u"untrusted"_s << true;
    QTest::newRow("a trusted certificate for another host") << u"otherhost"_s << true;
}

void TestMainWindowClient::untrustedBackendIsRefused()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trustTheTestAuthority);

    if (trustTheTestAuthority)
        trustTestAuthority();
    TestBackend backend;
    QVERIFY(backend.start(certificate, backendPort));
    MainWindow window;
    const SoundsLoadedAtEnd loaded(window);
    QTRY_VERIFY_WITH_TIMEOUT(!debugLines.filter(loadFailure).isEmpty(), timeout);
    const QString failure = debugLines.filter(loadFailure).first();
    QVERIFY2(failure.startsWith(loadFailure + u"QGrpcStatus::Unavailable "_s), qPrintable(failure));
    QVERIFY(backend.requests().isEmpty());
}

void TestMainWindowClient::clientGoesWithTheWindow()
{
    // The answer's body comes, its end never: the call is still open when the window goes.
    trustTestAuthority();
    Http2TestServer server;
    Http2TestServer::Answer unending = Http2TestServer::ok(Http2TestServer::message({}));
    unending.keepOpen = true;
    server.queue(unending);
    QVERIFY(server.listen(backendPort));
    // A check that fails before the end must not leave the window running into the next test.
    auto window = std::make_unique<MainWindow>();
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 1, timeout);
    QCOMPARE(server.disconnections(), 0);
    QVERIFY(waitForSoundsLoaded(*window));
    window.reset();
    // The client and its channel are gone with it: their connection closes.
    QTRY_COMPARE_WITH_TIMEOUT(server.disconnections(), 1, timeout);
    QCOMPARE(server.connections(), 1);
}

QTEST_MAIN(TestMainWindowClient)
#include "tst_mainwindowclient.moc"

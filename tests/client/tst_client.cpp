// app::AppService::Client, generated from the schema, against the grpc++ test backend.

#include "app_client.grpc.qpb.h"
#include "testbackend.h"

#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Callback = std::function<void(std::shared_ptr<QGrpcCallReply>)>;

namespace {

// Milliseconds. Every wait in this file gives up after it, so a hung call fails the test instead
// of blocking it.
constexpr int timeout = 10000;

// Runs until the reply has finished; returns what its signals said, in order.
QStringList await(const std::shared_ptr<QGrpcCallReply> &reply, QGrpcStatus *status = nullptr)
{
    // The handlers are tied to a local context object, so they disconnect when await returns and
    // never touch events or status afterwards.
    QStringList events;
    QObject context;
    QObject::connect(reply.get(), &QGrpcCallReply::errorOccurred, &context,
                     [&](const QGrpcStatus &s) {
                         events.append(u"error"_s);
                         if (status)
                             *status = s;
                     });
    QObject::connect(reply.get(), &QGrpcCallReply::finished, &context,
                     [&] { events.append(u"finished"_s); });
    // On timeout the list ends with "timed out", which makes any caller's comparison with just
    // "finished" fail.
    if (!QTest::qWaitFor([&] { return events.contains(u"finished"_s); }, timeout))
        events.append(u"timed out"_s);
    return events;
}

QString steamIdText()
{
    // One fixed id, used both to fill requests and to check what the backend recorded.
    return u"11000010a1b2c3d"_s;
}

} // namespace

// init() gives each test a fresh backend and client, and cleanup() deletes both. Expectations and
// recorded requests therefore never carry from one test to the next.
class TestClient : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void loginRoundTrips();
    void putQueueRoundTrips();
    void getSettingsRoundTrips();
    void setSettingsRoundTrips();
    void callsStartedBackToBackAreIndependent();
    void unparseableReplyReportsErrorBeforeTheReadReturns_data();
    void unparseableReplyReportsErrorBeforeTheReadReturns();
    void callWithoutChannelFailsAndSendsNothing();
    void callbackIsCalledOnceWithItsReply();
    void callbackIsNeverCalledWithoutAReply();
    void callbackIsNeverCalledOnceItsContextIsGone();
    void getSettingsByNameWithoutOptions();
    void callFromAnotherThreadIsRefused();
    void metaObjectOffersTheCallbackForms();

private:
    TestBackend *backend = nullptr;
    app::AppService::Client *client = nullptr;
};

void TestClient::init()
{
    backend = new TestBackend(this);
    QVERIFY(backend->start());
    client = new app::AppService::Client;
    // The channel points at the backend's URL with its client SSL configuration. Tests that need a
    // client without a channel build their own.
    client->attachChannel(std::make_shared<QGrpcHttp2Channel>(
        QGrpcChannelOptions(backend->url())
            .withSslConfiguration(TestBackend::clientConfiguration())));
}

void TestClient::cleanup()
{
    // The client is deleted before the backend it talks to.
    delete client;
    client = nullptr;
    delete backend;
    backend = nullptr;
}

void TestClient::loginRoundTrips()
{
    // The reply is described as JSON by field name. The test then checks that each field,
    // including the nested mqtt message, comes out of the typed response.
    QVERIFY(backend->expect(
        u"Login"_s, {{"reply"_L1, QJsonObject{{"status"_L1, "SUCCESS"},
                                              {"mqtt"_L1, QJsonObject{{"clientId"_L1, "client-7"},
                                                                      {"username"_L1, "joueur"},
                                                                      {"password"_L1, "s3cret"},
                                                                      {"isLogin"_L1, true}}},
                                              {"fivemServer"_L1, "connect 127.0.0.1:30120"},
                                              {"tsServer"_L1, "ts3server://ts.example"}}}}));
    app::LoginRequest request;
    request.setSteamId(steamIdText());
    request.setSteamName(u"Zoé Ångström"_s);
    request.setVersion(u"3.4.0-beta.57"_s);
    const auto reply = client->Login(request);
    QVERIFY(reply);
    // A successful call emits finished and no errorOccurred.
    QCOMPARE(await(reply), QStringList{u"finished"_s});

    const auto response = reply->read<app::LoginResponse>();
    QCOMPARE(response.status(), app::AppStatusGadget::SUCCESS);
    QCOMPARE(response.mqtt().clientId(), u"client-7"_s);
    QCOMPARE(response.mqtt().username(), u"joueur"_s);
    QCOMPARE(response.mqtt().password(), u"s3cret"_s);
    QCOMPARE(response.mqtt().isLogin(), true);
    QCOMPARE(response.fivemServer(), u"connect 127.0.0.1:30120"_s);
    QCOMPARE(response.tsServer(), u"ts3server://ts.example"_s);

    // Retried until the backend has recorded exactly one request or the timeout passes.
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    const QJsonObject seen = backend->requests().first().fields;
    QCOMPARE(seen.value("steamId"_L1).toString(), steamIdText());
    // The non-ASCII steamName must reach the backend's view of the request unchanged.
    QCOMPARE(seen.value("steamName"_L1).toString(), u"Zoé Ångström"_s);
    QCOMPARE(seen.value("version"_L1).toString(), u"3.4.0-beta.57"_s);
}

void TestClient::putQueueRoundTrips()
{
    QVERIFY(backend->expect(
        u"PutQueue"_s, {{"reply"_L1, QJsonObject{{"status"_L1, "BANNED"}, {"onQueue"_L1, true}}}}));
    app::PutQueueRequest request;
    request.setSteamId(steamIdText());
    const auto reply = client->PutQueue(request);
    QCOMPARE(await(reply), QStringList{u"finished"_s});

    const auto response = reply->read<app::PutQueueResponse>();
    QCOMPARE(response.status(), app::AppStatusGadget::BANNED);
    QCOMPARE(response.onQueue(), true);
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    QCOMPARE(backend->requests().first().method, u"PutQueue"_s);
    QCOMPARE(backend->requests().first().fields.value("steamId"_L1).toString(), steamIdText());
}

void TestClient::getSettingsRoundTrips()
{
    QVERIFY(backend->expect(u"GetSettings"_s,
                            {{"reply"_L1, QJsonObject{{"uid"_L1, "uid-42"},
                                                      {"product"_L1, "Debian GNU/Linux 12"},
                                                      {"uuid"_L1, "c0ffee"},
                                                      {"kernel"_L1, "6.1.0"},
                                                      {"alert"_L1, 35},
                                                      {"error"_L1, 100}}}}));
    commons::ApplicationUid request;
    request.setUid(u"uid-42"_s);
    const auto reply = client->GetSettings(request);
    QCOMPARE(await(reply), QStringList{u"finished"_s});

    const auto settings = reply->read<commons::ApplicationSettings>();
    QCOMPARE(settings.uid(), u"uid-42"_s);
    QCOMPARE(settings.product(), u"Debian GNU/Linux 12"_s);
    // Cast to qint64 so QCOMPARE compares plain integers against the literals.
    QCOMPARE(qint64(settings.alert()), 35);
    QCOMPARE(qint64(settings.error()), 100);
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    QCOMPARE(backend->requests().first().fields.value("uid"_L1).toString(), u"uid-42"_s);
}

void TestClient::setSettingsRoundTrips()
{
    // The reply's uid differs from the request's, so a correct response can be told apart from an
    // echo of the request.
    QVERIFY(backend->expect(u"SetSettings"_s, {{"reply"_L1, QJsonObject{{"uid"_L1, "uid-new"}}}}));
    commons::ApplicationSettings request;
    request.setUid(u"uid-old"_s);
    request.setProduct(u"Debian GNU/Linux 12 (bookworm)"_s);
    request.setUuid(u"f00d"_s);
    request.setKernel(u"6.1.0-13-amd64"_s);
    request.setAlert(1);
    request.setError(100);
    const auto reply = client->SetSettings(request);
    QCOMPARE(await(reply), QStringList{u"finished"_s});

    QCOMPARE(reply->read<commons::ApplicationUid>().uid(), u"uid-new"_s);
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    const QJsonObject seen = backend->requests().first().fields;
    QCOMPARE(seen.value("uid"_L1).toString(), u"uid-old"_s);
    QCOMPARE(seen.value("product"_L1).toString(), u"Debian GNU/Linux 12 (bookworm)"_s);
    QCOMPARE(seen.value("uuid"_L1).toString(), u"f00d"_s);
    QCOMPARE(seen.value("kernel"_L1).toString(), u"6.1.0-13-amd64"_s);
    // int64 travels as text in protobuf's JSON mapping.
    QCOMPARE(seen.value("alert"_L1).toString(), u"1"_s);
    QCOMPARE(seen.value("error"_L1).toString(), u"100"_s);
}

void TestClient::callsStartedBackToBackAreIndependent()
{
    // Login is delayed 200 ms, so GetSettings, started second, should finish first. The expected
    // order shows that replies are not matched to calls by start order.
    QVERIFY(backend->expect(u"Login"_s, {{"delayMs"_L1, 200},
                                         {"reply"_L1, QJsonObject{{"status"_L1, "OUT_OF_DATE"}}}}));
    QVERIFY(backend->expect(u"GetSettings"_s, {{"reply"_L1, QJsonObject{{"alert"_L1, 7}}}}));
    const auto login = client->Login(app::LoginRequest());
    const auto settings = client->GetSettings(commons::ApplicationUid());
    QVERIFY(login && settings && login != settings);
    QStringList order;
    // No event loop runs between starting both calls and connecting here, so neither finished
    // signal can be missed.
    connect(login.get(), &QGrpcCallReply::finished, this, [&] { order.append(u"Login"_s); });
    connect(settings.get(), &QGrpcCallReply::finished, this,
            [&] { order.append(u"GetSettings"_s); });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, timeout);
    QCOMPARE(order, (QStringList{u"GetSettings"_s, u"Login"_s}));
    QCOMPARE(login->read<app::LoginResponse>().status(), app::AppStatusGadget::OUT_OF_DATE);
    QCOMPARE(qint64(settings->read<commons::ApplicationSettings>().alert()), 7);
}

void TestClient::unparseableReplyReportsErrorBeforeTheReadReturns_data()
{
    // Each row holds the raw reply bytes, the expected status code and message, and the status
    // field value expected to survive from the part read before the fault.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");
    QTest::newRow("field header with an unknown wire type")
        << QByteArray::fromHex("0801"
                               "0f")
        << int(QGrpcStatus::InvalidArgument)
        << u"Response deserialization failed: invalid field found."_s
        << int(app::AppStatusGadget::SUCCESS);
    QTest::newRow("string cut short")
        << QByteArray::fromHex("080d"
                               "1a0a616263")
        << int(QGrpcStatus::OutOfRange) << u"Invalid size of received buffer."_s
        << int(app::AppStatusGadget::BANNED);
    QTest::newRow("varint cut short")
        << QByteArray::fromHex("08ff") << int(QGrpcStatus::OutOfRange)
        << u"Invalid size of received buffer."_s << int(app::AppStatusGadget::UNKNOWN);
}

void TestClient::unparseableReplyReportsErrorBeforeTheReadReturns()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, status);
    QVERIFY(backend->expectRaw(u"Login"_s, bytes));
    QStringList events;
    QGrpcStatus error;
    app::LoginResponse response;
    const auto reply = client->Login(app::LoginRequest());
    connect(reply.get(), &QGrpcCallReply::errorOccurred, this, [&](const QGrpcStatus &s) {
        events.append(u"error"_s);
        error = s;
    });
    // The reply is captured as a raw pointer. A captured shared_ptr would be held by the reply's
    // own connection and keep the reply alive.
    connect(reply.get(), &QGrpcCallReply::finished, this, [&, raw = reply.get()] {
        events.append(u"finished"_s);
        response = raw->read<app::LoginResponse>();
        events.append(u"read"_s);
    });
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(u"read"_s), timeout);
    // The order finished, error, read means the parse error is reported inside read(), before it
    // returns, and not when the bytes arrive.
    QCOMPARE(events, (QStringList{u"finished"_s, u"error"_s, u"read"_s}));
    QCOMPARE(error.code(), QGrpcStatus::StatusCode(code));
    QCOMPARE(error.message(), message);
    // What was read before the fault stays.
    QCOMPARE(int(response.status()), status);
    QCOMPARE(response.fivemServer(), QString());
}

void TestClient::callWithoutChannelFailsAndSendsNothing()
{
    // With no channel attached, the call returns null and the error goes to the client's own
    // errorOccurred, since there is no reply to carry it.
    app::AppService::Client alone;
    QSignalSpy errors(&alone, &QAbstractGrpcClient::errorOccurred);
    QCOMPARE(alone.Login(app::LoginRequest()), nullptr);
    QCOMPARE(errors.size(), 1);
    const auto status = errors.first().first().value<QGrpcStatus>();
    QCOMPARE(int(status.code()), 2);
    QCOMPARE(status.message(), u"Serializing failed. Serializer is not ready."_s);
    // The failure happens before anything is sent, so the backend has recorded no request.
    QVERIFY(backend->requests().isEmpty());
}

void TestClient::callbackIsCalledOnceWithItsReply()
{
    QVERIFY(backend->expect(u"GetSettings"_s,
                            {{"reply"_L1, QJsonObject{{"uid"_L1, "from callback"}}}}));
    QObject context;
    // Every reply the callback gets is stored, so a second invocation would show as a second
    // entry.
    QList<std::shared_ptr<QGrpcCallReply>> calls;
    client->GetSettings(commons::ApplicationUid(), &context,
                        [&](const std::shared_ptr<QGrpcCallReply> &reply) { calls.append(reply); });
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, timeout);
    QVERIFY(calls.first());
    QCOMPARE(calls.first()->read<commons::ApplicationSettings>().uid(), u"from callback"_s);
    // A later call of the same method has a callback of its own.
    client->GetSettings(commons::ApplicationUid(), &context,
                        [&](const std::shared_ptr<QGrpcCallReply> &) {});
    // Once the second request has reached the backend, calls must still hold one entry, so the
    // first callback has not fired for the later call.
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 2, timeout);
    QCOMPARE(calls.size(), 1);
}

void TestClient::callbackIsNeverCalledWithoutAReply()
{
    app::AppService::Client alone;
    QObject context;
    int called = 0;
    // Without a channel no reply exists, so the callback must stay uncalled even after pending
    // events are processed.
    alone.Login(app::LoginRequest(), &context,
                [&](const std::shared_ptr<QGrpcCallReply> &) { ++called; });
    QCoreApplication::processEvents();
    QCOMPARE(called, 0);
}

void TestClient::callbackIsNeverCalledOnceItsContextIsGone()
{
    // The first reply comes well before the second.
    QVERIFY(backend->expect(u"Login"_s, {{"delayMs"_L1, 50}}));
    QVERIFY(backend->expect(u"PutQueue"_s, {{"delayMs"_L1, 300}}));
    int called = 0;
    // Deleted before any event loop runs, so the Login reply arriving about 50 ms later finds its
    // context gone.
    auto *context = new QObject;
    client->Login(app::LoginRequest(), context,
                  [&](const std::shared_ptr<QGrpcCallReply> &) { ++called; });
    delete context;
    // Waiting on the slower PutQueue (300 ms) gives the Login reply time to arrive and be dropped.
    QCOMPARE(await(client->PutQueue(app::PutQueueRequest())), QStringList{u"finished"_s});
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 2, timeout);
    QCOMPARE(called, 0);
}

void TestClient::getSettingsByNameWithoutOptions()
{
    QVERIFY(backend->expect(u"GetSettings"_s, {{"reply"_L1, QJsonObject{{"error"_L1, 55}}}}));
    commons::ApplicationUid uid;
    uid.setUid(u"by-name"_s);
    QObject context;
    std::shared_ptr<QGrpcCallReply> received;
    const Callback callback = [&](const std::shared_ptr<QGrpcCallReply> &reply) {
        received = reply;
    };
    // Invoked by name with three arguments, so the generated form without options must be
    // reachable through the meta-object.
    QVERIFY(QMetaObject::invokeMethod(
        client, "GetSettings", Q_ARG(commons::ApplicationUid, uid),
        Q_ARG(const QObject *, &context),
        Q_ARG(std::function<void(std::shared_ptr<QGrpcCallReply>)>, callback)));
    QTRY_VERIFY_WITH_TIMEOUT(received, timeout);
    QCOMPARE(qint64(received->read<commons::ApplicationSettings>().error()), 55);
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    QCOMPARE(backend->requests().first().fields.value("uid"_L1).toString(), u"by-name"_s);
}

void TestClient::callFromAnotherThreadIsRefused()
{
    QSignalSpy errors(client, &QAbstractGrpcClient::errorOccurred);
    std::shared_ptr<QGrpcCallReply> reply;
    // The call is made from a thread other than the client's. It must return null and report
    // Unknown through the client's errorOccurred.
    std::unique_ptr<QThread> thread(
        QThread::create([&] { reply = client->Login(app::LoginRequest()); }));
    thread->start();
    QVERIFY(thread->wait(timeout));
    QCOMPARE(reply, nullptr);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<QGrpcStatus>().code(), QGrpcStatus::Unknown);
}

void TestClient::metaObjectOffersTheCallbackForms()
{
    const QMetaObject &meta = app::AppService::Client::staticMetaObject;
    QCOMPARE(meta.className(), "app::AppService::Client");
    QCOMPARE(meta.superClass(), &QAbstractGrpcClient::staticMetaObject);
    // Eight methods of the class's own: each of the four RPCs in two forms, in schema order. The
    // even index is the form with options, and the odd index the form without.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 8);
    const QList<std::pair<QByteArray, QMetaType>> methods = {
        {"Login", QMetaType::fromType<app::LoginRequest>()},
        {"PutQueue", QMetaType::fromType<app::PutQueueRequest>()},
        {"GetSettings", QMetaType::fromType<commons::ApplicationUid>()},
        {"SetSettings", QMetaType::fromType<commons::ApplicationSettings>()}};
    for (int i = 0; i < 8; ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.name(), methods.at(i / 2).first);
        QCOMPARE(method.methodType(), QMetaMethod::Method);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.parameterCount(), i % 2 == 0 ? 4 : 3);
        QCOMPARE(method.parameterMetaType(0), methods.at(i / 2).second);
        const QList<QByteArray> names{"arg", "context", "callback", "options"};
        // Names are checked as a prefix of arg, context, callback and options, so the
        // three-parameter form differs only in lacking options.
        QCOMPARE(method.parameterNames(), names.mid(0, method.parameterCount()));
    }
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    // Creating the client through QMetaType requires a default constructor, and the result must
    // have no parent.
    std::unique_ptr<QObject> made(
        static_cast<QObject *>(QMetaType::fromType<app::AppService::Client>().create()));
    QVERIFY(qobject_cast<app::AppService::Client *>(made.get()));
    QCOMPARE(made->parent(), nullptr);
}

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"

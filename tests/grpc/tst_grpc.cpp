// The gRPC channel and its replies against the grpc++ test backend, with hand-made wire bytes.

#include "http2testserver.h"
#include "testbackend.h"

#include <QAbstractGrpcClient>
#include <QGrpcCallReply>
#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QGrpcStatus>

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

// Drives QGrpcHttp2Channel calls through RawClient, which sends protobuf bytes already built by
// field(), and records each reply's signals in a Watch so a test can check the order of
// errorOccurred and finished, the final status and the payload. Most tests talk to a TestBackend
// that init() starts fresh and cleanup() deletes. The others use Scripted, which queues
// Http2TestServer answers before the client's channel connects, to produce malformed or edge-case
// HTTP/2 and gRPC replies. The tests expect a successful call to emit only finished, and a failed
// one to emit one error followed by finished. timeout is the bound in milliseconds for most waits.
constexpr int timeout = 10000;

// A client of app.AppService that sends bytes as they are.
class RawClient : public QAbstractGrpcClient
{
public:
    RawClient() : QAbstractGrpcClient("app.AppService"_L1) {}
    // Hands the serialized message to the protected call() with default options. The reply comes
    // back null when the call is refused, which happens with no channel attached or when called
    // from another thread, as the tests callWithoutChannelIsRefused and
    // callFromAnotherThreadIsRefused check.
    std::shared_ptr<QGrpcCallReply> send(QLatin1StringView method, const QByteArray &message)
    {
        return call(method, message, QGrpcCallOptions());
    }
};

// Protobuf wire bytes of a length-delimited field.
QByteArray field(int number, const QByteArray &value)
{
    // Writes a one-byte tag, then the payload size as a base-128 varint with the low seven bits
    // first, then the payload itself. Because the tag is a single byte, this form only suits field
    // numbers 1 to 15, which covers every number used here.
    QByteArray out;
    // The low three bits hold wire type 2 (length-delimited). For example, field 3 gives 3 << 3 |
    // 2 = 0x1a.
    out.append(char(number << 3 | 2));
    // Example: for a 300-byte value, the first pass sees 300 > 0x7f and writes (300 & 0x7f) | 0x80
    // = 0xac, then shifts size to 2. The second pass writes 0x02 and stops. An empty value writes
    // the single byte 0x00.
    for (quint32 size = quint32(value.size());; size >>= 7) {
        out.append(char(size > 0x7f ? (size & 0x7f) | 0x80 : size));
        // This test matches the ternary above, so the loop stops right after the one byte that was
        // written without the continuation bit.
        if (size <= 0x7f)
            break;
    }
    return out + value;
}

// What a reply did, in order.
struct Watch
{
    // Holding the shared_ptr keeps the reply alive for as long as the Watch exists. Both
    // connections use context as their receiver, so they are cut when the Watch is destroyed, and
    // a late signal cannot reach it. Because the QObject member makes a Watch neither copyable nor
    // movable, a collection of them has to hold pointers.
    explicit Watch(const std::shared_ptr<QGrpcCallReply> &watched) : reply(watched)
    {
        QObject::connect(reply.get(), &QGrpcCallReply::errorOccurred, &context,
                         [this](const QGrpcStatus &s) {
                             events.append(u"error"_s);
                             status = s;
                         });
        QObject::connect(reply.get(), &QGrpcCallReply::finished, &context,
                         [this, raw = reply.get()] {
                             events.append(u"finished"_s);
                             data = raw->data();
                         });
    }
    // Keyed on finished alone, because a failing call emits error first and still ends with
    // finished.
    bool ended() const { return events.contains(u"finished"_s); }

    std::shared_ptr<QGrpcCallReply> reply;
    QObject context;
    // Names of the signals in the order they arrived: "error" and/or "finished".
    QStringList events;
    QGrpcStatus status;
    QByteArray data;
};

// Every channel uses TestBackend::clientConfiguration() unless a test passes its own, and the same
// configuration is used when the target is an Http2TestServer or a bare QTcpServer.
std::shared_ptr<QGrpcHttp2Channel>
channelTo(const QUrl &url, const QSslConfiguration &ssl = TestBackend::clientConfiguration())
{
    return std::make_shared<QGrpcHttp2Channel>(QGrpcChannelOptions(url).withSslConfiguration(ssl));
}

// A scripted HTTP/2 server with its answers queued, and a client whose channel goes to it.
struct Scripted
{
    // Listens first so that server.url() carries the port, then queues the answers in the order
    // the server should give them, and attaches the channel last. The result of listen() is stored
    // so the test function itself can QVERIFY it and stop.
    explicit Scripted(const QList<Http2TestServer::Answer> &answers)
    {
        listening = server.listen();
        for (const auto &answer : answers)
            server.queue(answer);
        client.attachChannel(channelTo(server.url()));
    }

    // Declared before client, so by the language's reverse destruction order the client and its
    // channel are destroyed before the server.
    Http2TestServer server;
    RawClient client;
    bool listening = false;
};

// The event sequence every failing call is expected to produce.
const QStringList failed{u"error"_s, u"finished"_s};

// Fields 1 to 3 as raw bytes. Field 2 holds non-ASCII UTF-8, which lets
// requestAndReplyBytesTravelUnchanged check that the backend decodes it as steamName.
const QByteArray loginRequest =
    field(1, "110000112345678") + field(2, u"Zoé Ångström"_s.toUtf8()) + field(3, "3.4.0-beta.57");

} // namespace

// Each private slot is a test. A slot ending in _data fills the QTest rows for the slot of the
// same name, and init() and cleanup() run around every test function, once for each data row.
class TestGrpc : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requestAndReplyBytesTravelUnchanged();
    void emptyReplyIsASuccess();
    void serverStatusEndsInError_data();
    void serverStatusEndsInError();
    void transportFailuresEndInUnavailable_data();
    void transportFailuresEndInUnavailable();
    void callsRunConcurrentlyAndFinishInAnyOrder();
    void droppedConnectionFailsTheCallAndTheNextOneReconnects();
    void callsQueuedBeforeTheConnectionAllGoThrough();
    void channelKeepsTheReplyUntilItEnds();
    void callStartedFromAFinishedHandlerWorks();
    void deletingTheClientInAHandlerIsSafe();
    void destroyingTheChannelWithRunningCallsIsSilent();
    void callWithoutChannelIsRefused();
    void callFromAnotherThreadIsRefused();
    void environmentProxyIsNotUsedOnceProxiesAreOff();
    void answersOutsideTheProtocolNeverSucceed_data();
    void answersOutsideTheProtocolNeverSucceed();
    void callEndsAtOnceWhileTheStreamIsStillOpen_data();
    void callEndsAtOnceWhileTheStreamIsStillOpen();
    void statusMessageKeepsBrokenEscapes_data();
    void statusMessageKeepsBrokenEscapes();
    void refusedCallIsSentOnceMore_data();
    void refusedCallIsSentOnceMore();
    void callAfterGoAwayOpensANewConnection();
    void callHeldBackByTheStreamLimitGoesElsewhereAfterGoAway();
    void serverThatDoesNotAgreeToHttp2IsRefused();
    void connectionAttemptIsBounded_data();
    void connectionAttemptIsBounded();

private:
    // Parented to this object but replaced for every test. cleanup() deletes it at once rather
    // than leaving it to the parent.
    TestBackend *backend = nullptr;
};

void TestGrpc::init()
{
    backend = new TestBackend(this);
    // start() with no argument uses the default certificate. transportFailuresEndInUnavailable
    // restarts the backend with a different one.
    QVERIFY(backend->start());
}

void TestGrpc::cleanup()
{
    delete backend;
    backend = nullptr;
    // Puts the application proxy back to NoProxy after every test, whatever a test has changed.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestGrpc::requestAndReplyBytesTravelUnchanged()
{
    // 0x08 is the tag for field 1 with wire type 0 (varint), and 0x01 is its value. Field 2 holds
    // a nested message and fields 3 and 4 hold strings, so the client has to return a mixed
    // payload byte for byte.
    const QByteArray reply = QByteArray::fromHex("0801") +
                             field(2, field(1, "client-1") + field(2, "user")) +
                             field(3, "connect 127.0.0.1:30120") + field(4, "ts.example");
    QVERIFY(backend->expectRaw(u"Login"_s, reply));
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    Watch watch(client.send("Login"_L1, loginRequest));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, QStringList{u"finished"_s});
    QCOMPARE(watch.data, reply);
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    const TestBackend::Request request = backend->requests().first();
    QCOMPARE(request.method, u"Login"_s);
    // The backend sees exactly the bytes of loginRequest, with nothing re-encoded.
    QCOMPARE(request.bytes, loginRequest);
    QCOMPARE(request.fields.value("steamName"_L1).toString(), u"Zoé Ångström"_s);
}

void TestGrpc::emptyReplyIsASuccess()
{
    RawClient client;
    client.attachChannel(channelTo(backend->url(u"127.0.0.1"_s)));
    Watch watch(client.send("PutQueue"_L1, field(1, "110000112345678")));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, QStringList{u"finished"_s});
    QCOMPARE(watch.data, QByteArray());
}

void TestGrpc::serverStatusEndsInError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The message goes through the gRPC grpc-message header, which is percent-encoded. These rows
    // check that accents, "%", an empty message and non-Latin text all come back exactly as the
    // backend was given them.
    QTest::newRow("permission denied with accents and a percent sign")
        << int(QGrpcStatus::PermissionDenied) << u"Accès refusé à 100 % — réessayez"_s;
    // The literal "%41" has to come back unchanged and must not become "A".
    QTest::newRow("internal error with a literal percent escape")
        << int(QGrpcStatus::Internal) << u"%41 n'est pas A"_s;
    QTest::newRow("unavailable with an empty message")
        << int(QGrpcStatus::Unavailable) << QString();
    QTest::newRow("not found with non-latin text")
        << int(QGrpcStatus::NotFound) << u"Пользователь 未找到"_s;
}

void TestGrpc::serverStatusEndsInError()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    // Queues one GetSettings answer that carries this status code and message.
    QVERIFY(backend->expect(u"GetSettings"_s, {{"status"_L1, code}, {"message"_L1, message}}));
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    // Watches the client as well as the reply, because the error has to appear on both.
    QSignalSpy clientErrors(&client, &QAbstractGrpcClient::errorOccurred);
    Watch watch(client.send("GetSettings"_L1, field(1, "uid")));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, (QStringList{u"error"_s, u"finished"_s}));
    QCOMPARE(watch.status.code(), QGrpcStatus::StatusCode(code));
    QCOMPARE(watch.status.message(), message);
    // A failed call leaves no data behind.
    QCOMPARE(watch.data, QByteArray());
    // The client repeats the error of its calls.
    QCOMPARE(clientErrors.size(), 1);
    QCOMPARE(clientErrors.first().first().value<QGrpcStatus>().code(),
             QGrpcStatus::StatusCode(code));
}

void TestGrpc::transportFailuresEndInUnavailable_data()
{
    // Each row gives the backend's certificate, whether the backend listens at all, and a word the
    // status message must contain, compared without regard to case.
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing listening on the port") << u"server"_s << false << u"refused"_s;
    QTest::newRow("certificate from an untrusted authority")
        << u"untrusted"_s << true << u"TLS handshake failed"_s;
    QTest::newRow("certificate for another host name")
        << u"otherhost"_s << true << u"TLS handshake failed"_s;
}

void TestGrpc::transportFailuresEndInUnavailable()
{
    QFETCH(QString, certificate);
    QFETCH(bool, listening);
    QFETCH(QString, reason);
    QUrl url;
    // In listening rows, the backend is restarted with the named certificate, so the TLS handshake
    // fails on trust or on host name.
    if (listening) {
        backend->stop();
        QVERIFY(backend->start(certificate));
        url = backend->url();
    } else {
        // The QTcpServer is destroyed at the end of this block, so by the time the call connects,
        // nothing listens on the port it handed out.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QUrl(u"https://localhost:%1"_s.arg(closed.serverPort()));
    }
    RawClient client;
    client.attachChannel(channelTo(url));
    Watch watch(client.send("Login"_L1, loginRequest));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, (QStringList{u"error"_s, u"finished"_s}));
    QCOMPARE(watch.status.code(), QGrpcStatus::Unavailable);
    QVERIFY2(watch.status.message().contains(reason, Qt::CaseInsensitive),
             qPrintable(watch.status.message()));
    // Neither failure may let any request through to the backend.
    QVERIFY(backend->requests().isEmpty());
}

void TestGrpc::callsRunConcurrentlyAndFinishInAnyOrder()
{
    // The first call is answered last.
    QVERIFY(backend->expectRaw(u"GetSettings"_s, field(1, "first")));
    // The second GetSettings answer has no delay and no raw payload, so whichever call takes it
    // gets an empty reply.
    QVERIFY(backend->expect(u"GetSettings"_s, {{"delayMs"_L1, 0}}));
    // Login waits 300 ms before answering, so it finishes after both GetSettings calls even though
    // it was sent first.
    QVERIFY(backend->expect(
        u"Login"_s,
        {{"delayMs"_L1, 300}, {"raw"_L1, QString::fromLatin1(field(3, "slow").toBase64())}}));
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    QStringList order;
    auto slow = client.send("Login"_L1, loginRequest);
    auto fast = client.send("GetSettings"_L1, field(1, "a"));
    auto empty = client.send("GetSettings"_L1, field(1, "b"));
    // All three calls must be running at once, each with a reply object of its own.
    QVERIFY(slow && fast && empty);
    QVERIFY(slow != fast && fast != empty);
    Watch slowWatch(slow), fastWatch(fast), emptyWatch(empty);
    // Only the order of slow and fast is recorded. empty takes no part in the ordering check.
    connect(slow.get(), &QGrpcCallReply::finished, this, [&] { order.append(u"slow"_s); });
    connect(fast.get(), &QGrpcCallReply::finished, this, [&] { order.append(u"fast"_s); });

    QTRY_VERIFY_WITH_TIMEOUT(slowWatch.ended() && fastWatch.ended() && emptyWatch.ended(), timeout);
    QCOMPARE(order, (QStringList{u"fast"_s, u"slow"_s}));
    QCOMPARE(slowWatch.data, field(3, "slow"));
    // Which GetSettings call receives "first" is not fixed. Joining the two payloads, one of which
    // is empty, gives the same bytes in either case.
    QCOMPARE(fastWatch.data + emptyWatch.data, field(1, "first"));
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 3, timeout);
}

void TestGrpc::droppedConnectionFailsTheCallAndTheNextOneReconnects()
{
    // The first answer asks the backend to close the connection, and the second gives a normal
    // reply. Answers are used in the order they were queued.
    QVERIFY(backend->expect(u"Login"_s, {{"close"_L1, true}}));
    QVERIFY(backend->expectRaw(u"Login"_s, field(3, "again")));
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    Watch dropped(client.send("Login"_L1, loginRequest));
    QTRY_VERIFY_WITH_TIMEOUT(dropped.ended(), timeout);
    QCOMPARE(dropped.events, (QStringList{u"error"_s, u"finished"_s}));
    QCOMPARE(dropped.status.code(), QGrpcStatus::Unavailable);
    // A dropped connection is reported as Unavailable, with "closed" in the message.
    QVERIFY2(dropped.status.message().contains(u"closed"_s), qPrintable(dropped.status.message()));

    // Same client and channel: this call must open a fresh connection and receive the second
    // answer.
    Watch next(client.send("Login"_L1, loginRequest));
    QTRY_VERIFY_WITH_TIMEOUT(next.ended(), timeout);
    QCOMPARE(next.events, QStringList{u"finished"_s});
    QCOMPARE(next.data, field(3, "again"));
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 2, timeout);
}

void TestGrpc::callsQueuedBeforeTheConnectionAllGoThrough()
{
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    // All 20 sends happen before the event loop runs even once, so every call is queued while the
    // channel is still connecting.
    constexpr int calls = 20;
    // Holds unique_ptr because a Watch, with its QObject member, cannot be moved into a vector.
    std::vector<std::unique_ptr<Watch>> watches;
    watches.reserve(calls);
    for (int i = 0; i < calls; ++i)
        watches.push_back(std::make_unique<Watch>(
            client.send("GetSettings"_L1, field(1, QByteArray::number(i)))));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(watches.begin(), watches.end(), [](const auto &w) { return w->ended(); }),
        timeout);
    for (const auto &watch : watches)
        QCOMPARE(watch->events, QStringList{u"finished"_s});
    // QTRY_COMPARE uses QTest's default timeout here.
    QTRY_COMPARE(backend->requests().size(), 20);
}

void TestGrpc::channelKeepsTheReplyUntilItEnds()
{
    // Delays the reply by 100 ms, so it is still pending when the test's own shared_ptr goes out
    // of scope.
    QVERIFY(
        backend->expect(u"Login"_s, {{"delayMs"_L1, 100},
                                     {"raw"_L1, QString::fromLatin1(field(3, "x").toBase64())}}));
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    QByteArray data;
    // QPointer turns null when the reply is deleted. This is how the test sees the reply's
    // lifetime without keeping it alive.
    QPointer<QGrpcCallReply> watched;
    {
        auto reply = client.send("Login"_L1, loginRequest);
        watched = reply.get();
        connect(reply.get(), &QGrpcCallReply::finished, this,
                [&data, raw = reply.get()] { data = raw->data(); });
    }
    // The block has ended and no shared_ptr is left in the test, yet the reply still exists, so
    // something other than the test is holding it.
    QVERIFY(watched);
    QTRY_COMPARE_WITH_TIMEOUT(data, field(3, "x"), timeout);
    // Once it has ended and nobody holds it, the reply goes.
    QTRY_VERIFY(!watched);
}

void TestGrpc::callStartedFromAFinishedHandlerWorks()
{
    QVERIFY(backend->expectRaw(u"GetSettings"_s, field(1, "second")));
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    // Declared outside the handler so the handler can set it and the test can wait on it.
    std::unique_ptr<Watch> second;
    auto first = client.send("PutQueue"_L1, field(1, "id"));
    connect(first.get(), &QGrpcCallReply::finished, this, [&] {
        // Starts a new call from inside the finished handler of another call on the same client
        // and channel.
        second = std::make_unique<Watch>(client.send("GetSettings"_L1, field(1, "uid")));
    });
    QTRY_VERIFY_WITH_TIMEOUT(second && second->ended(), timeout);
    QCOMPARE(second->events, QStringList{u"finished"_s});
    QCOMPARE(second->data, field(1, "second"));
}

void TestGrpc::deletingTheClientInAHandlerIsSafe()
{
    // One answer each: the server may take the two calls in either order.
    for (int i = 0; i < 2; ++i)
        QVERIFY(backend->expect(u"Login"_s, {{"status"_L1, int(QGrpcStatus::Unauthenticated)}}));
    // Allocated with new because the error handler deletes it.
    auto *client = new RawClient;
    client->attachChannel(channelTo(backend->url()));
    bool ended = false;
    auto first = client->send("Login"_L1, loginRequest);
    auto second = client->send("Login"_L1, loginRequest);
    // The client is deleted while its first reply is still emitting. The test then expects that
    // reply's finished signal to arrive anyway.
    connect(first.get(), &QGrpcCallReply::errorOccurred, this, [&] { delete client; });
    connect(first.get(), &QGrpcCallReply::finished, this, [&] { ended = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ended, timeout);
    // Drops the test's references to both replies, then runs the event loop once so any deferred
    // deletion or queued signal happens before the test ends.
    first.reset();
    second.reset();
    QTest::qWait(0);
}

void TestGrpc::destroyingTheChannelWithRunningCallsIsSilent()
{
    // The 200 ms delay keeps the call in flight when the client and its channel are destroyed at
    // the end of the block.
    QVERIFY(backend->expect(u"Login"_s, {{"delayMs"_L1, 200}}));
    QPointer<QGrpcCallReply> watched;
    bool signalled = false;
    {
        RawClient client;
        client.attachChannel(channelTo(backend->url()));
        auto reply = client.send("Login"_L1, loginRequest);
        watched = reply.get();
        connect(reply.get(), &QGrpcCallReply::finished, this, [&] { signalled = true; });
        // Waits until the backend has the request, so the call has really started before its
        // channel goes away.
        QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    }
    // Without its channel, a reply nobody holds is gone and tells nothing.
    QTRY_VERIFY(!watched);
    // The finished handler never ran.
    QVERIFY(!signalled);
}

void TestGrpc::callWithoutChannelIsRefused()
{
    RawClient client;
    QSignalSpy errors(&client, &QAbstractGrpcClient::errorOccurred);
    // The call is refused at once and returns no reply.
    QCOMPARE(client.send("Login"_L1, loginRequest), nullptr);
    // Checked straight after send(), without running the event loop, so the error has to be
    // emitted during send() itself.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<QGrpcStatus>().code(), QGrpcStatus::Unknown);
}

void TestGrpc::callFromAnotherThreadIsRefused()
{
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    QSignalSpy errors(&client, &QAbstractGrpcClient::errorOccurred);
    std::shared_ptr<QGrpcCallReply> reply;
    std::unique_ptr<QThread> thread(
        QThread::create([&] { reply = client.send("Login"_L1, loginRequest); }));
    thread->start();
    QVERIFY(thread->wait(timeout));
    QCOMPARE(reply, nullptr);
    // QSignalSpy counts the signal even though it was emitted on the worker thread. The count is
    // read after the thread has been joined.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<QGrpcStatus>().code(), QGrpcStatus::Unknown);
    // The channel still serves the client's own thread.
    Watch watch(client.send("Login"_L1, loginRequest));
    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, QStringList{u"finished"_s});
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
}

void TestGrpc::environmentProxyIsNotUsedOnceProxiesAreOff()
{
    // Takes a free port and closes it, so the proxy named below points at a port with nothing
    // listening.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();

    // The environment names a proxy nobody runs, but the launcher switches proxies off at start.
    qputenv("https_proxy", u"http://127.0.0.1:%1"_s.arg(deadPort).toLatin1());
    // Turns on the system proxy lookup, which can read https_proxy from the environment, and then
    // sets the application proxy to NoProxy. The call has to go directly to the backend.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    RawClient client;
    client.attachChannel(channelTo(backend->url()));
    Watch direct(client.send("Login"_L1, loginRequest));
    QTRY_VERIFY_WITH_TIMEOUT(direct.ended(), timeout);
    // Unset before the comparisons, so that a failing QCOMPARE, which returns early, does not
    // leave the variable set for later tests.
    qunsetenv("https_proxy");
    QCOMPARE(direct.events, QStringList{u"finished"_s});
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
}

// Makes Answer usable as a QTest column type and with QFETCH.
Q_DECLARE_METATYPE(Http2TestServer::Answer)

void TestGrpc::answersOutsideTheProtocolNeverSucceed_data()
{
    using Answer = Http2TestServer::Answer;
    using Headers = Http2TestServer::Headers;
    // A single gRPC message: a compression-flag byte, a four-byte big-endian length, then the 5
    // bytes of field(1, "uid") (0x0a, 0x03, "uid"), which is 10 bytes in all.
    const QByteArray one = Http2TestServer::message(field(1, "uid"));
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("code");

    // From here on, most rows start from a valid ok() answer and change one thing, so each row
    // tests a single departure from the protocol.
    Answer answer = Http2TestServer::ok(one);
    answer.trailers = Headers{{"x-note", "no status"}};
    QTest::newRow("trailers without grpc-status") << answer << int(QGrpcStatus::Unknown);
    answer = {};
    QTest::newRow("headers only, without grpc-status") << answer << int(QGrpcStatus::Unknown);
    answer = Http2TestServer::ok(one);
    answer.trailers.reset();
    QTest::newRow("message without any trailers") << answer << int(QGrpcStatus::Unknown);
    answer = Http2TestServer::ok(one);
    answer.trailers.reset();
    // A grpc-status in the initial headers does not count once a message follows. Without
    // trailers, the call has no final status.
    answer.headers.append(std::pair<QByteArray, QByteArray>("grpc-status", "0"));
    QTest::newRow("grpc-status 0 in the first headers, then a message without trailers")
        << answer << int(QGrpcStatus::Unknown);
    answer = Http2TestServer::ok(one);
    answer.trailers = Headers{{"grpc-status", "zero"}};
    QTest::newRow("grpc-status that is not a number") << answer << int(QGrpcStatus::Unknown);
    answer = Http2TestServer::ok(one);
    answer.trailers = Headers{{"grpc-status", "17"}};
    // The standard codes run from 0 to 16, so 17 is the first value past them.
    QTest::newRow("grpc-status beyond the known codes") << answer << int(QGrpcStatus::Unknown);

    // A non-200 HTTP status decides the code even though ok() carries grpc-status 0. 500 is
    // outside the mapped set and falls to Unknown.
    const std::pair<int, QGrpcStatus::StatusCode> statuses[] = {
        {400, QGrpcStatus::Internal},         {401, QGrpcStatus::Unauthenticated},
        {403, QGrpcStatus::PermissionDenied}, {404, QGrpcStatus::Unimplemented},
        {429, QGrpcStatus::Unavailable},      {502, QGrpcStatus::Unavailable},
        {503, QGrpcStatus::Unavailable},      {504, QGrpcStatus::Unavailable},
        {500, QGrpcStatus::Unknown}};
    for (const auto &[http, code] : statuses) {
        answer = Http2TestServer::ok(one);
        answer.httpStatus = http;
        QTest::addRow("HTTP status %d, even with grpc-status 0", http) << answer << int(code);
    }

    // Sets the compression flag on the message, although no encoding was ever negotiated.
    answer = Http2TestServer::ok(Http2TestServer::message(field(1, "uid"), true));
    QTest::newRow("compressed message that was never agreed")
        << answer << int(QGrpcStatus::Internal);
    // Two messages, or none at all, break the rule that a unary call has exactly one reply
    // message, so these rows end in Unimplemented.
    answer = Http2TestServer::ok(one + one);
    QTest::newRow("two messages for a unary call") << answer << int(QGrpcStatus::Unimplemented);
    answer = Http2TestServer::ok({});
    QTest::newRow("no message for a unary call") << answer << int(QGrpcStatus::Unimplemented);
    // With one at 10 bytes, left(8) keeps the full prefix but only 3 of the 5 payload bytes.
    // left(3) below cuts the prefix itself.
    answer = Http2TestServer::ok(one.left(one.size() - 2));
    QTest::newRow("message cut short") << answer << int(QGrpcStatus::Internal);
    answer = Http2TestServer::ok(one.left(3));
    QTest::newRow("message header cut short") << answer << int(QGrpcStatus::Internal);
    answer = {};
    // The reset code of the server's RST_STREAM decides the status.
    answer.reset = 0x8; // CANCEL
    QTest::newRow("stream cancelled by the server") << answer << int(QGrpcStatus::Cancelled);
    answer.reset = 0xb; // ENHANCE_YOUR_CALM
    QTest::newRow("stream reset to calm the client down")
        << answer << int(QGrpcStatus::ResourceExhausted);
    answer.reset = 0x2; // INTERNAL_ERROR
    QTest::newRow("stream reset with an internal error") << answer << int(QGrpcStatus::Internal);

    // The client resets these streams itself (PROTOCOL_ERROR), after it has read a status 0.
    const std::pair<const char *, std::pair<QByteArray, QByteArray>> badTrailers[] = {
        {"uppercase header name", {"X-Note", "late"}},
        {"pseudo-header", {":status", "200"}},
        {"connection-specific header", {"connection", "close"}},
        {"te header other than trailers", {"te", "gzip"}}};
    for (const auto &[what, extra] : badTrailers) {
        answer = Http2TestServer::ok(one);
        // trailers is optional and ok() fills it, so the bad header is appended after grpc-status
        // 0.
        answer.trailers->append(extra);
        QTest::addRow("%s in the trailers after grpc-status 0", what)
            << answer << int(QGrpcStatus::Internal);
    }
    answer = Http2TestServer::ok(one);
    // Announces 10 bytes more than the body holds.
    answer.headers +=
        Http2TestServer::Headers{{"content-length", QByteArray::number(one.size() + 10)}};
    QTest::newRow("body shorter than its content-length") << answer << int(QGrpcStatus::Internal);
    answer = Http2TestServer::ok(one);
    // Announces one byte fewer than the body holds.
    answer.headers +=
        Http2TestServer::Headers{{"content-length", QByteArray::number(one.size() - 1)}};
    QTest::newRow("body longer than its content-length") << answer << int(QGrpcStatus::Internal);
}

void TestGrpc::answersOutsideTheProtocolNeverSucceed()
{
    QFETCH(Http2TestServer::Answer, answer);
    QFETCH(int, code);
    // Each row gets its own server holding a single answer, and the client makes a single call.
    Scripted scripted({answer});
    QVERIFY(scripted.listening);
    Watch watch(scripted.client.send("GetSettings"_L1, field(1, "uid")));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, failed);
    QCOMPARE(watch.status.code(), QGrpcStatus::StatusCode(code));
    QCOMPARE(watch.data, QByteArray());
}

void TestGrpc::callEndsAtOnceWhileTheStreamIsStillOpen_data()
{
    using Answer = Http2TestServer::Answer;
    using Headers = Http2TestServer::Headers;
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("requestSize");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    // More than the 64 KiB the server's flow-control window lets through.
    const int held = 200 * 1024;

    // Trailers-only: grpc-status and grpc-message are sent in the first headers, with no body.
    // beforeRequestEnds makes the server answer while the 200 KiB request is still blocked by flow
    // control.
    Answer answer;
    answer.headers += Http2TestServer::Headers{{"grpc-status", "3"}};
    answer.headers += Http2TestServer::Headers{{"grpc-message", "trop long"}};
    answer.beforeRequestEnds = true;
    QTest::newRow("trailers-only error while the request is held back by flow control")
        << answer << held << int(QGrpcStatus::InvalidArgument) << QByteArray();
    // A message, then an error in the trailers. The message must not count, so the payload stays
    // empty.
    answer = Http2TestServer::ok(Http2TestServer::message(field(1, "partial")));
    answer.trailers = Headers{{"grpc-status", "13"}, {"grpc-message", "trop long"}};
    answer.beforeRequestEnds = true;
    QTest::newRow("error in the trailers while the request is held back by flow control")
        << answer << held << int(QGrpcStatus::Internal) << QByteArray();
    // A success that arrives before the request is fully sent still counts, and its payload is
    // kept.
    answer = Http2TestServer::ok(Http2TestServer::message(field(1, "early")));
    answer.beforeRequestEnds = true;
    QTest::newRow("reply and status 0 while the request is held back by flow control")
        << answer << held << int(QGrpcStatus::Ok) << field(1, "early");

    // Starts from the 5-byte prefix of an empty message, then overwrites bytes 1 to 4 with 4194305
    // (0x00400001), one byte over 4 MiB.
    QByteArray prefix = Http2TestServer::message({});
    qToBigEndian(quint32(4 * 1024 * 1024 + 1), prefix.data() + 1);
    answer = Http2TestServer::ok(prefix);
    // The server keeps the stream open after this, so the call has to end on the prefix alone
    // instead of waiting for the body or the trailers.
    answer.keepOpen = true;
    QTest::newRow("length prefix beyond the 4 MiB limit, then nothing")
        << answer << 16 << int(QGrpcStatus::ResourceExhausted) << QByteArray();
    answer = Http2TestServer::ok(prefix + QByteArray(100 * 1024, 'x'));
    answer.keepOpen = true;
    QTest::newRow("length prefix beyond the 4 MiB limit, then part of the message")
        << answer << 16 << int(QGrpcStatus::ResourceExhausted) << QByteArray();
}

void TestGrpc::callEndsAtOnceWhileTheStreamIsStillOpen()
{
    QFETCH(Http2TestServer::Answer, answer);
    QFETCH(int, requestSize);
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    Scripted scripted({answer});
    QVERIFY(scripted.listening);
    // The request's payload is requestSize bytes of 'u', so 200 KiB in the flow-control rows and
    // 16 bytes in the rows with the oversized prefix.
    Watch watch(scripted.client.send("GetSettings"_L1, field(1, QByteArray(requestSize, 'u'))));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    // A success row expects finished only. Every other row expects the error first and then the
    // code given in the row.
    if (code == QGrpcStatus::Ok) {
        QCOMPARE(watch.events, QStringList{u"finished"_s});
    } else {
        QCOMPARE(watch.events, failed);
        QCOMPARE(watch.status.code(), QGrpcStatus::StatusCode(code));
    }
    QCOMPARE(watch.data, data);
    // The client stops what the server will not read, or will not send.
    QTRY_COMPARE_WITH_TIMEOUT(scripted.server.resetsReceived(), QList<uint32_t>{0x8},
                              timeout); // CANCEL
}

void TestGrpc::statusMessageKeepsBrokenEscapes_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("message");
    QTest::newRow("escape of two letters that are not hexadecimal")
        << QByteArray("100%zz") << u"100%zz"_s;
    QTest::newRow("escape of one digit followed by a space")
        << QByteArray("%4 fois") << u"%4 fois"_s;
    QTest::newRow("lone percent sign at the end") << QByteArray("100 %") << u"100 %"_s;
    QTest::newRow("lone percent sign between words") << QByteArray("100 % sur") << u"100 % sur"_s;
    // %C3%A9 decodes to "é", %zz is kept, %41 decodes to "A", and the trailing "%" is kept.
    QTest::newRow("good escapes decoded beside broken ones")
        << QByteArray("caf%C3%A9 %zz %41%") << u"café %zz A%"_s;
    // The decoded byte-order mark stays in the message as U+FEFF and is not stripped.
    QTest::newRow("byte-order mark at the start")
        << QByteArray("%EF%BB%BFmarque") << u"\uFEFFmarque"_s;
    // %E9 on its own is not valid UTF-8. Because of it, the whole message is kept exactly as sent,
    // including the well-formed %C3%A9.
    QTest::newRow("escapes that do not make UTF-8 are kept as they came")
        << QByteArray("caf%E9 %C3%A9") << u"caf%E9 %C3%A9"_s;
}

void TestGrpc::statusMessageKeepsBrokenEscapes()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, message);
    // The reply carries an empty message, and the trailers decide how the call ends.
    Http2TestServer::Answer answer = Http2TestServer::ok(Http2TestServer::message({}));
    // grpc-status 9 is FailedPrecondition. The message being tested travels as sent in
    // grpc-message.
    answer.trailers = Http2TestServer::Headers{{"grpc-status", "9"}, {"grpc-message", sent}};
    Scripted scripted({answer});
    QVERIFY(scripted.listening);
    Watch watch(scripted.client.send("GetSettings"_L1, field(1, "uid")));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, failed);
    QCOMPARE(watch.status.code(), QGrpcStatus::FailedPrecondition);
    QCOMPARE(watch.status.message(), message);
}

void TestGrpc::refusedCallIsSentOnceMore_data()
{
    using Answer = Http2TestServer::Answer;
    Answer refuse;
    refuse.reset = 0x7; // REFUSED_STREAM
    Answer goAway;
    // The server sends GOAWAY before it handles the stream, so the call falls above the last
    // stream the server accepts.
    goAway.goAwayFirst = true;
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("requests");
    QTest::newRow("refused once, then answered") << QList<Answer>{refuse} << true << 2;
    // The second refusal is final. The ok answer queued after it is never used, so the server
    // counts only 2 requests.
    QTest::newRow("refused twice: no third try") << QList<Answer>{refuse, refuse} << false << 2;
    QTest::newRow("above the last stream of a GOAWAY, then answered")
        << QList<Answer>{goAway} << true << 2;
}

void TestGrpc::refusedCallIsSentOnceMore()
{
    QFETCH(QList<Http2TestServer::Answer>, answers);
    QFETCH(bool, succeeds);
    QFETCH(int, requests);
    // An ok answer is always queued after the row's answers, for the retry to receive.
    Scripted scripted(answers +
                      QList{Http2TestServer::ok(Http2TestServer::message(field(1, "second try")))});
    QVERIFY(scripted.listening);
    Watch watch(scripted.client.send("GetSettings"_L1, field(1, "uid")));

    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, succeeds ? QStringList{u"finished"_s} : failed);
    QCOMPARE(watch.data, succeeds ? field(1, "second try") : QByteArray());
    if (!succeeds)
        QCOMPARE(watch.status.code(), QGrpcStatus::Unavailable);
    // The server counts every request it got, including the ones it refused.
    QCOMPARE(scripted.server.requests(), requests);
}

void TestGrpc::callAfterGoAwayOpensANewConnection()
{
    Http2TestServer server;
    QVERIFY(server.listen());
    Http2TestServer::Answer last = Http2TestServer::ok(Http2TestServer::message(field(1, "first")));
    // The server sends GOAWAY after this answer, so the connection takes no new streams.
    last.goAwayAfter = true;
    server.queue(last);
    RawClient client;
    client.attachChannel(channelTo(server.url()));
    Watch first(client.send("GetSettings"_L1, field(1, "uid")));
    QTRY_VERIFY_WITH_TIMEOUT(first.ended(), timeout);
    QCOMPARE(first.events, QStringList{u"finished"_s});
    QCOMPARE(first.data, field(1, "first"));

    Watch second(client.send("GetSettings"_L1, field(1, "uid")));
    QTRY_VERIFY_WITH_TIMEOUT(second.ended(), timeout);
    QCOMPARE(second.events, QStringList{u"finished"_s});
    // The second call had to open a connection of its own.
    QCOMPARE(server.connections(), 2);
}

void TestGrpc::callHeldBackByTheStreamLimitGoesElsewhereAfterGoAway()
{
    Http2TestServer server;
    // Allows only one stream at a time, so a second call on the same connection has to wait.
    server.setMaxConcurrentStreams(1);
    QVERIFY(server.listen());
    // The answers are given in the order queued: the first, then the second followed by GOAWAY,
    // then the third, which is served on the new connection.
    server.queue(Http2TestServer::ok(Http2TestServer::message(field(1, "first"))));
    Http2TestServer::Answer last =
        Http2TestServer::ok(Http2TestServer::message(field(1, "second")));
    last.goAwayAfter = true;
    server.queue(last);
    server.queue(Http2TestServer::ok(Http2TestServer::message(field(1, "third"))));
    RawClient client;
    client.attachChannel(channelTo(server.url()));
    // Once the first call has its answer, the client knows the server's limit of one stream.
    Watch first(client.send("GetSettings"_L1, field(1, "uid")));
    QTRY_VERIFY_WITH_TIMEOUT(first.ended(), timeout);
    // The third waits for the second's stream; the GOAWAY that ends it says the third will never
    // be taken here.
    Watch second(client.send("GetSettings"_L1, field(1, "uid")));
    Watch third(client.send("GetSettings"_L1, field(1, "uid")));

    QTRY_VERIFY_WITH_TIMEOUT(second.ended() && third.ended(), timeout);
    QCOMPARE(second.events, QStringList{u"finished"_s});
    QCOMPARE(second.data, field(1, "second"));
    QCOMPARE(third.events, QStringList{u"finished"_s});
    QCOMPARE(third.data, field(1, "third"));
    // The third call moved to a second connection after the GOAWAY instead of failing.
    QCOMPARE(server.connections(), 2);
}

void TestGrpc::serverThatDoesNotAgreeToHttp2IsRefused()
{
    Http2TestServer server;
    // The TLS handshake completes without agreeing to HTTP/2.
    server.withoutAlpn();
    QVERIFY(server.listen());
    RawClient client;
    client.attachChannel(channelTo(server.url()));
    Watch watch(client.send("GetSettings"_L1, field(1, "uid")));
    QTRY_VERIFY_WITH_TIMEOUT(watch.ended(), timeout);
    QCOMPARE(watch.events, (QStringList{u"error"_s, u"finished"_s}));
    QCOMPARE(watch.status.code(), QGrpcStatus::Unavailable);
    QVERIFY2(watch.status.message().contains(u"HTTP/2"_s), qPrintable(watch.status.message()));
    // No request was sent over a connection that is not HTTP/2.
    QCOMPARE(server.requests(), 0);
}

void TestGrpc::connectionAttemptIsBounded_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("failure"); // what the status says; empty: the calls are answered
    // Each row names a kind of peer, and failure is the text the status of both calls must
    // contain.
    QTest::newRow("a peer that accepts and never writes leaves the TLS handshake unanswered")
        << u"accepts"_s << u"timed out: no answer to the TLS handshake"_s;
    QTest::newRow("TLS and ALPN go through, but the server never sends its SETTINGS")
        << u"handshakes"_s << u"timed out: the server sent no HTTP/2 settings"_s;
    QTest::newRow("a server that answers after the bound is not cut")
        << u"answers late"_s << QString();
}

void TestGrpc::connectionAttemptIsBounded()
{
    QFETCH(QString, peer);
    QFETCH(QString, failure);
    // The connection bound, in milliseconds, passed to the channel through the environment
    // variable below.
    constexpr int bound = 1500;
    qputenv("MORVZARN_GRPC_CONNECT_TIMEOUT_MS", QByteArray::number(bound));
    // The guard unsets the variable on every way out, including a failed QVERIFY.
    const auto unset = qScopeGuard([] { qunsetenv("MORVZARN_GRPC_CONNECT_TIMEOUT_MS"); });

    QTcpServer silent; // accepts, and never reads nor writes
    QSignalSpy accepted(&silent, &QTcpServer::newConnection);
    // Completes TLS and ALPN, then stays silent and never sends its SETTINGS.
    Http2TestServer mute;
    mute.silentAfterHandshake();
    QUrl url = backend->url();
    if (peer == u"accepts"_s) {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        url = QUrl(u"https://localhost:%1"_s.arg(silent.serverPort()));
    } else if (peer == u"handshakes"_s) {
        QVERIFY(mute.listen());
        url = mute.url();
    } else {
        // The answer comes 3 × bound = 4500 ms later. The connection is fast, so the bound must
        // not cut a call that is merely slow to answer.
        QVERIFY(backend->expect(u"GetSettings"_s,
                                {{"delayMs"_L1, 3 * bound},
                                 {"raw"_L1, QString::fromLatin1(field(1, "late").toBase64())}}));
    }
    // Counts connection attempts: connections accepted by silent in the "accepts" row, otherwise
    // connections to mute. The "answers late" row never reads it.
    const auto attempts = [&] {
        return peer == u"accepts"_s ? int(accepted.size()) : mute.connections();
    };
    RawClient client;
    client.attachChannel(channelTo(url));
    // Both wait on the same attempt.
    Watch first(client.send("GetSettings"_L1, field(1, "uid")));
    Watch second(client.send("Login"_L1, loginRequest));
    // Allows 3 × bound + timeout = 14500 ms, long enough for the late answer.
    QTRY_VERIFY_WITH_TIMEOUT(first.ended() && second.ended(), 3 * bound + timeout);

    if (failure.isEmpty()) {
        QCOMPARE(first.events, QStringList{u"finished"_s});
        QCOMPARE(first.data, field(1, "late"));
        QCOMPARE(second.events, QStringList{u"finished"_s});
        return;
    }
    for (const Watch *watch : {&first, &second}) {
        QCOMPARE(watch->events, failed);
        QCOMPARE(watch->status.code(), QGrpcStatus::Unavailable);
        QVERIFY2(watch->status.message().contains(failure), qPrintable(watch->status.message()));
    }
    // Both calls ended on a single attempt.
    QCOMPARE(attempts(), 1);
    // The next call makes an attempt of its own.
    Watch again(client.send("GetSettings"_L1, field(1, "uid")));
    // A new attempt is made for this call; the failed one is not reused.
    QTRY_COMPARE_WITH_TIMEOUT(attempts(), 2, timeout);
    // This attempt must also end within the bound, plus the usual margin.
    QTRY_VERIFY_WITH_TIMEOUT(again.ended(), bound + timeout);
    QCOMPARE(again.events, failed);
    QVERIFY2(again.status.message().contains(failure), qPrintable(again.status.message()));
}

// Runs the tests with a non-GUI application object, which provides the event loop every wait above
// depends on.
QTEST_GUILESS_MAIN(TestGrpc)
#include "tst_grpc.moc"

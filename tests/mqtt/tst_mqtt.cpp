/*
 * Tests the QMqttClient, QMqttSubscription and topic classes over TLS against a real broker driven
 * by Broker, with Publisher as a second sender. LinkProxy sits between client and broker to stall,
 * trickle or silence traffic. TlsPeer and bare QTcpServer peers stand in for brokers that answer
 * wrongly or not at all. One shared broker is started in initTestCase, with the test CA added to
 * Qt's default SSL configuration. cleanup puts that trust back and restarts the broker after every
 * test, and tests that must stop, kill or pause a broker start their own. Timing tests read thread
 * or process CPU time to show that the client sleeps on its socket while it waits.
 */
#include "broker.h"
#include "linkproxy.h"
#include "publisher.h"

#include <QFile>
#include <QMqttClient>
#include <QMqttMessage>
#include <QMqttSubscription>
#include <QMqttTopicFilter>
#include <QMqttTopicName>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <ctime>
#include <sched.h>
#include <sys/resource.h>

namespace {

// Added to every broker with addUser and set on every client by setUpClient; failures overrides
// only the client's password.
const QString user = QStringLiteral("bob");
const QString password = QStringLiteral("s3cret");

// A fresh configuration with only the protocol set: it names no CA and no verify mode, so the
// process default configuration decides trust.
QSslConfiguration tls13()
{
    QSslConfiguration configuration;
    configuration.setProtocol(QSsl::TlsV1_3);
    return configuration;
}

// User time plus system time, with the microseconds added separately: 1 s 200000 µs of user time
// and 0 s 300000 µs of system time give 1.5 s.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the whole test process: the client, the proxy's thread, the publisher's thread.
double processCpuSeconds()
{
    return cpuSeconds(RUSAGE_SELF);
}

// CPU time of this thread, where the client and everything it runs live.
double threadCpuSeconds()
{
    return cpuSeconds(RUSAGE_THREAD);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded with the size, so a given size gives the same bytes on every run; each 32-bit value
    // is cut down to its low byte.
    QRandomGenerator generator(size);
    for (char &byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// A TLS peer on the test certificate that answers every connection with the given bytes once the
// handshake is through, in place of a broker's CONNACK.
class TlsPeer : public QTcpServer
{
public:
    explicit TlsPeer(const QByteArray &reply) : answer(reply) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Parented to the server, so it is deleted with the peer.
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        QSslConfiguration configuration = socket->sslConfiguration();
        configuration.setProtocol(QSsl::TlsV1_3);
        configuration.setLocalCertificate(
            QSslCertificate::fromPath(Broker::certificatesFolder() + "/server.pem").value(0));
        QFile key(Broker::certificatesFolder() + "/server.key");
        key.open(QIODevice::ReadOnly);
        configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
        socket->setSslConfiguration(configuration);
        // Written only once the handshake has finished, so the bytes arrive encrypted where a
        // CONNACK would be. An empty reply writes nothing and leaves the client waiting.
        connect(socket, &QSslSocket::encrypted, socket, [this, socket] { socket->write(answer); });
        socket->startServerEncryption();
    }

private:
    QByteArray answer;
};

// Starts the encrypted connection and waits for it; true once connected.
bool connectAndWait(QMqttClient &client)
{
    client.connectToHostEncrypted(tls13());
    // Gives false after 5 s without a connection and leaves the client in whatever state it
    // reached.
    return QTest::qWaitFor([&] { return client.state() == QMqttClient::Connected; }, 5000);
}

// Subscribes at QoS 2 and waits for the broker's acknowledgement; null when either fails.
QMqttSubscription *subscribeAndWait(QMqttClient &client, const QString &filter)
{
    // subscribe can return null outright; subscribeRefuses relies on that.
    QMqttSubscription *subscription = client.subscribe(filter, 2);
    if (subscription &&
        !QTest::qWaitFor(
            [subscription] { return subscription->state() == QMqttSubscription::Subscribed; },
            5000))
        return nullptr;
    return subscription;
}

// The client's signals in the order they came, as text.
class SignalLog
{
public:
    explicit SignalLog(QMqttClient *client)
    {
        // Each connection has the client as its context and ends when the client is deleted. The
        // state and error entries are enum key names, while the two signals add lower-case
        // "connected" and "disconnected", so the log tells them apart.
        QObject::connect(client, &QMqttClient::stateChanged, client,
                         [this](QMqttClient::ClientState s) { entries << stateName(s); });
        QObject::connect(client, &QMqttClient::errorChanged, client,
                         [this](QMqttClient::ClientError e) { entries << errorName(e); });
        QObject::connect(client, &QMqttClient::connected, client,
                         [this] { entries << QStringLiteral("connected"); });
        QObject::connect(client, &QMqttClient::disconnected, client,
                         [this] { entries << QStringLiteral("disconnected"); });
    }
    static QString stateName(QMqttClient::ClientState s)
    {
        // QMetaEnum gives the enumerator's key, for example "Connected" for
        // QMqttClient::Connected.
        return QString::fromLatin1(QMetaEnum::fromType<QMqttClient::ClientState>().valueToKey(s));
    }
    static QString errorName(QMqttClient::ClientError e)
    {
        return QString::fromLatin1(QMetaEnum::fromType<QMqttClient::ClientError>().valueToKey(e));
    }
    QStringList entries;
};

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void topicNamesAndFilters_data();
    void topicNamesAndFilters();
    void topicNameDebugForm();
    void enumerationsKeepQtsValues();

    void connectsAndSignalsInOrder();
    void subscriptionReceivesEveryQos_data();
    void subscriptionReceivesEveryQos();
    void messageGoesToEveryMatchingSubscription();
    void topicKeepsALeadingByteOrderMark();
    void payloadsArriveWhole_data();
    void payloadsArriveWhole();
    void subscribeRefuses_data();
    void subscribeRefuses();
    void subscribeTwiceGivesTheSameSubscription();

    void failures_data();
    void failures();
    void refusalWaitingBeforeTheFirstLook();
    void trust_data();
    void trust();
    void peerClosingDuringHandshake_data();
    void peerClosingDuringHandshake();
    void silentPeerTimesOutWithoutSpinning();
    void connectionAttemptIsBounded_data();
    void connectionAttemptIsBounded();
    void serverNameIsTheConfiguredHostName();
    void emptyHostOrNoPortFailsWithoutStateChange_data();
    void emptyHostOrNoPortFailsWithoutStateChange();
    void secondConnectWhileBusyIsIgnored();
    void settersWaitForDisconnected();
    void disconnectFromHostClosesCleanly();
    void reconnectsAfterDisconnect();
    void brokerStoppedMidSession_data();
    void brokerStoppedMidSession();
    void keepAliveHoldsAnIdleConnection();
    void unansweredKeepAliveGivesServerUnavailable();
    void halfOpenLinkIsNoticedWithinOneAndAHalfKeepAlives();
    void stallInsideATlsRecordWaitsOnTheSocket_data();
    void stallInsideATlsRecordWaitsOnTheSocket();
    void stallInsideTheHandshakeWaitsOnTheSocket();
    void tricklingBytesCostLittleCpu();
    void everyMessageOnceAcrossAStall_data();
    void everyMessageOnceAcrossAStall();
    void retainedMessageArrivesOnSubscription();
    void slotsMayEndTheSession_data();
    void slotsMayEndTheSession();
    void clientDeletedByASlotOfItsLoss();
    void garbageInsteadOfConnack_data();
    void garbageInsteadOfConnack();

private:
    void setUpClient(QMqttClient &client, quint16 port, const QString &host = "localhost");
    QMqttSubscription *subscribedThrough(LinkProxy &proxy, QMqttClient &client,
                                         const QString &filter, quint16 keepAlive = 60);
    // Shared by most tests; started in initTestCase, stopped in cleanupTestCase, and restarted by
    // cleanup if a test left it stopped.
    Broker broker;
    // Qt's defaults as found, restored at the end and used by trust rows that must not trust the
    // test CA.
    QSslConfiguration savedDefault;
    // The defaults plus the test CA; cleanup reinstates this after every test.
    QSslConfiguration trustingDefault;
};

void TestMqtt::initTestCase()
{
    broker.addUser(user, password);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The test CA joins Qt's defaults, which apply when a configuration names no CA.
    savedDefault = QSslConfiguration::defaultConfiguration();
    trustingDefault = savedDefault;
    trustingDefault.addCaCertificates(QSslCertificate::fromPath(Broker::caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(trustingDefault);
}

void TestMqtt::cleanup()
{
    // A trust row may have replaced the defaults; each test starts trusting the test CA again.
    QSslConfiguration::setDefaultConfiguration(trustingDefault);
    // Restarted on the same port, so tests that read broker.port() reach it again.
    if (!broker.isRunning())
        QVERIFY2(broker.start(broker.port()), qPrintable(broker.errorString()));
}

void TestMqtt::cleanupTestCase()
{
    QSslConfiguration::setDefaultConfiguration(savedDefault);
    broker.stop();
}

void TestMqtt::setUpClient(QMqttClient &client, quint16 port, const QString &host)
{
    client.setHostname(host);
    client.setPort(port);
    // Every client speaks MQTT 3.1.1 with the shared user; host defaults to localhost.
    client.setProtocolVersion(QMqttClient::MQTT_3_1_1);
    client.setUsername(user);
    client.setPassword(password);
}

// The client connected through the proxy to the broker and subscribed at QoS 2; null when any of
// it fails.
QMqttSubscription *TestMqtt::subscribedThrough(LinkProxy &proxy, QMqttClient &client,
                                               const QString &filter, quint16 keepAlive)
{
    // The proxy forwards to the shared broker, and the client is pointed at the proxy's port
    // instead of the broker's.
    if (!proxy.start(broker.port()))
        return nullptr;
    setUpClient(client, proxy.port());
    client.setKeepAlive(keepAlive);
    // Subscribes only after a successful connection; either failure gives nullptr.
    return connectAndWait(client) ? subscribeAndWait(client, filter) : nullptr;
}

void TestMqtt::topicNamesAndFilters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("validName");
    QTest::addColumn<bool>("validFilter");
    QTest::newRow("plain levels are a name and a filter") << "a/b/c" << true << true;
    QTest::newRow("a final hash is a filter only") << "a/#" << false << true;
    QTest::newRow("a plus level is a filter only") << "a/+/c" << false << true;
    // A '#' is valid only as the last level of a filter.
    QTest::newRow("a hash before the end is neither") << "a/#/c" << false << false;
    QTest::newRow("a plus inside a level is neither") << "a/b+/c" << false << false;
    QTest::newRow("an empty text is neither") << "" << false << false;
    QTest::newRow("non-ASCII levels are a name and a filter") << "é/ü" << true << true;
}

void TestMqtt::topicNamesAndFilters()
{
    QFETCH(QString, text);
    QFETCH(bool, validName);
    QFETCH(bool, validFilter);
    QCOMPARE(QMqttTopicName(text).isValid(), validName);
    QCOMPARE(QMqttTopicFilter(text).isValid(), validFilter);
    // name() and filter() return the text unchanged, whether it is valid or not.
    QCOMPARE(QMqttTopicName(text).name(), text);
    QCOMPARE(QMqttTopicFilter(text).filter(), text);
}

void TestMqtt::topicNameDebugForm()
{
    QString text;
    // QDebug adds a space after each item, hence the trailing space after 1.
    QDebug(&text) << QMqttTopicName("a/b") << 1;
    QCOMPARE(text, QStringLiteral("QMqttTopicName(\"a/b\") 1 "));
}

void TestMqtt::enumerationsKeepQtsValues()
{
    const QMetaEnum errors = QMetaEnum::fromType<QMqttClient::ClientError>();
    // The numbers are fixed here for code that stores or compares these enumerations as integers:
    // 0 to 5 run in sequence, and the two transport and protocol errors sit apart at 256 and 257.
    QCOMPARE(errors.keyToValue("NoError"), 0);
    QCOMPARE(errors.keyToValue("InvalidProtocolVersion"), 1);
    QCOMPARE(errors.keyToValue("IdRejected"), 2);
    QCOMPARE(errors.keyToValue("ServerUnavailable"), 3);
    QCOMPARE(errors.keyToValue("BadUsernameOrPassword"), 4);
    QCOMPARE(errors.keyToValue("NotAuthorized"), 5);
    QCOMPARE(errors.keyToValue("TransportInvalid"), 256);
    QCOMPARE(errors.keyToValue("ProtocolViolation"), 257);
    const QMetaEnum states = QMetaEnum::fromType<QMqttClient::ClientState>();
    QCOMPARE(states.keyToValue("Disconnected"), 0);
    QCOMPARE(states.keyToValue("Connecting"), 1);
    QCOMPARE(states.keyToValue("Connected"), 2);
    // 4 is the protocol level that MQTT 3.1.1 sends in its CONNECT packet.
    QCOMPARE(int(QMqttClient::MQTT_3_1_1), 4);
}

void TestMqtt::connectsAndSignalsInOrder()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    // Connecting already holds when the call returns, before any event runs.
    QCOMPARE(client.state(), QMqttClient::Connecting);
    QTRY_COMPARE(client.state(), QMqttClient::Connected);
    // The two state changes come first and then the connected signal; no errorChanged is emitted
    // on success.
    QCOMPARE(log.entries, QStringList({"Connecting", "Connected", "connected"}));
    QCOMPARE(client.error(), QMqttClient::NoError);
}

void TestMqtt::subscriptionReceivesEveryQos_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("QoS 0 publication arrives at QoS 0") << 0;
    QTest::newRow("QoS 1 publication arrives at QoS 1") << 1;
    QTest::newRow("QoS 2 publication arrives at QoS 2") << 2;
}

void TestMqtt::subscriptionReceivesEveryQos()
{
    QFETCH(int, qos);
    QMqttClient client;
    setUpClient(client, broker.port());
    QVERIFY(connectAndWait(client));
    QMqttSubscription *subscription = subscribeAndWait(client, QStringLiteral("qos/#"));
    QVERIFY(subscription);
    // The subscription is a child of the client and goes with it.
    QCOMPARE(subscription->parent(), &client);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);

    Publisher publisher;
    QVERIFY2(publisher.connectTo(broker.port(), user, password),
             qPrintable(publisher.errorString()));
    // The QoS is part of the payload, so each row checks its own message.
    QVERIFY(publisher.publish("qos/level", "payload " + QByteArray::number(qos), qos));
    QVERIFY(received.wait(5000));
    const auto message = received.at(0).at(0).value<QMqttMessage>();
    QCOMPARE(message.topic(), QMqttTopicName("qos/level"));
    QCOMPARE(message.payload(), "payload " + QByteArray::number(qos));
    // A QoS 2 subscription delivers at the lower of the two levels, so the publication's QoS comes
    // through unchanged.
    QCOMPARE(int(message.qos()), qos);
}

void TestMqtt::topicKeepsALeadingByteOrderMark()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    QVERIFY(connectAndWait(client));
    QMqttSubscription *subscription = subscribeAndWait(client, QStringLiteral("+/mark"));
    QVERIFY(subscription);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);

    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    // The topic starts with U+FEFF; "+/mark" matches because the mark and "x" form the first
    // level. Decoding the topic must keep the mark and not strip it.
    QVERIFY(publisher.publish(QChar(0xFEFF) + QStringLiteral("x/mark"), "y", 1));
    QVERIFY(received.wait(5000));
    const auto message = received.at(0).at(0).value<QMqttMessage>();
    QCOMPARE(message.topic().name(), QChar(0xFEFF) + QStringLiteral("x/mark"));
}

void TestMqtt::messageGoesToEveryMatchingSubscription()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    QVERIFY(connectAndWait(client));
    // "fan/b/c" matches the first three filters, not "fan/x/#"; "other/end" matches only
    // "other/#".
    const QStringList filters = {"fan/#", "fan/+/c", "fan/b/c", "fan/x/#", "other/#"};
    QList<QSignalSpy *> spies;
    for (const QString &filter : filters) {
        QMqttSubscription *subscription = subscribeAndWait(client, filter);
        QVERIFY(subscription);
        spies << new QSignalSpy(subscription, &QMqttSubscription::messageReceived);
    }
    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    QVERIFY(publisher.publish("fan/b/c", "x", 1));
    QVERIFY(publisher.publish("other/end", "y", 1));
    // Waits for the second publication's delivery; the counts of the first are then read without
    // waiting again.
    QTRY_VERIFY(spies[4]->count() > 0);
    // The broker may send overlapping matches more than once; every match gets each copy.
    QVERIFY(spies[0]->count() > 0);
    // Whatever number of copies arrives, each matching subscription gets every copy.
    QCOMPARE(spies[1]->count(), spies[0]->count());
    QCOMPARE(spies[2]->count(), spies[0]->count());
    QCOMPARE(spies[3]->count(), 0);
    QCOMPARE(spies[4]->count(), 1);
    qDeleteAll(spies);
}

void TestMqtt::payloadsArriveWhole_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("an empty payload") << QByteArray();
    // The length is given explicitly, so the embedded zero byte and the bytes after it stay in the
    // payload.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xff\xfe\x00\x80 x", 6);
    // Far larger than the 16 KiB limit of one TLS record, so the message spans many records.
    QTest::newRow("one mebibyte of text") << QByteArray(1024 * 1024, 'm');
}

void TestMqtt::payloadsArriveWhole()
{
    QFETCH(QByteArray, payload);
    QMqttClient client;
    setUpClient(client, broker.port());
    QVERIFY(connectAndWait(client));
    QMqttSubscription *subscription = subscribeAndWait(client, QStringLiteral("whole"));
    QVERIFY(subscription);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);
    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    QVERIFY(publisher.publish("whole", payload, 1));
    QVERIFY(received.wait(5000));
    QCOMPARE(received.at(0).at(0).value<QMqttMessage>().payload(), payload);
}

void TestMqtt::subscribeRefuses_data()
{
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("qos");
    QTest::newRow("no subscription before the connection") << false << "a/#" << 0;
    QTest::newRow("no subscription for an invalid filter") << true << "a/#/b" << 0;
    QTest::newRow("no subscription for an empty filter") << true << "" << 1;
    QTest::newRow("no subscription above QoS 2") << true << "a/#" << 3;
}

void TestMqtt::subscribeRefuses()
{
    QFETCH(bool, connect);
    QFETCH(QString, filter);
    QFETCH(int, qos);
    QMqttClient client;
    setUpClient(client, broker.port());
    if (connect)
        QVERIFY(connectAndWait(client));
    // A refused subscription returns nullptr and leaves the connection state untouched.
    QCOMPARE(client.subscribe(filter, quint8(qos)), nullptr);
    QCOMPARE(client.state(), connect ? QMqttClient::Connected : QMqttClient::Disconnected);
}

void TestMqtt::subscribeTwiceGivesTheSameSubscription()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    QVERIFY(connectAndWait(client));
    QMqttSubscription *first = client.subscribe(QStringLiteral("twice/#"), 2);
    QVERIFY(first);
    // A second subscribe to the same filter returns the existing object, and the first QoS, 2, is
    // kept.
    QCOMPARE(client.subscribe(QStringLiteral("twice/#"), 1), first);
    QCOMPARE(first->topic(), QMqttTopicFilter("twice/#"));
    QCOMPARE(int(first->qos()), 2);
}

void TestMqtt::failures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("certificate");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QSslConfiguration>("configuration");
    QTest::addColumn<QMqttClient::ClientError>("expected");

    QSslConfiguration tls12 = tls13();
    tls12.setProtocol(QSsl::TlsV1_2);
    const int server = int(Broker::Certificate::Server);
    // mosquitto 2.0 answers a bad password on MQTT 3.1.1 with CONNACK code 5.
    QTest::newRow("a wrong password gives the broker's refusal")
        << "wrong" << server << true << tls13() << QMqttClient::NotAuthorized;
    QTest::newRow("nothing listening gives a transport error")
        << password << server << false << tls13() << QMqttClient::TransportInvalid;
    QTest::newRow("an untrusted certificate is refused")
        << password << int(Broker::Certificate::Untrusted) << true << tls13()
        << QMqttClient::TransportInvalid;
    QTest::newRow("a certificate for another host name is refused")
        << password << int(Broker::Certificate::OtherHost) << true << tls13()
        << QMqttClient::TransportInvalid;
    QTest::newRow("TLS 1.2 only against a TLS 1.3 broker fails")
        << password << server << true << tls12 << QMqttClient::TransportInvalid;
}

void TestMqtt::failures()
{
    QFETCH(QString, password);
    QFETCH(int, certificate);
    QFETCH(bool, listening);
    QFETCH(QSslConfiguration, configuration);
    QFETCH(QMqttClient::ClientError, expected);

    Broker own;
    // ::password is the namespace's right password, shadowed here by the fetched one: the broker
    // knows the right password while the client sends the fetched one.
    own.addUser(user, ::password);
    own.setCertificate(Broker::Certificate(certificate));
    QVERIFY2(own.start(), qPrintable(own.errorString()));
    const quint16 port = own.port();
    // Started and then stopped, so the port is known and nothing listens on it.
    if (!listening)
        own.stop();

    QMqttClient client;
    setUpClient(client, port);
    client.setPassword(password);
    SignalLog log(&client);
    client.connectToHostEncrypted(configuration);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, 10000);
    QCOMPARE(client.error(), expected);
    // Exactly one error between Connecting and Disconnected, and no Connected on the way.
    QCOMPARE(log.entries, QStringList({"Connecting", SignalLog::errorName(expected), "Disconnected",
                                       "disconnected"}));
}

// On the client's own CPU a woken broker runs at once: the handshake, the CONNACK refusing the
// password and the broker's hang-up all happen inside the client's connect call, and the socket
// shows the hang-up before anything was read. The refusal is what the client must report.
void TestMqtt::refusalWaitingBeforeTheFirstLook()
{
    cpu_set_t saved;
    QCOMPARE(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Pins this thread to the CPU it is on now, so the broker, started from it, shares that CPU.
    CPU_SET(sched_getcpu(), &one);
    QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
    // The scope guard restores the full CPU set on every exit, including an early return from a
    // failed check.
    const auto restore = qScopeGuard([&] { sched_setaffinity(0, sizeof saved, &saved); });
    Broker own; // started from this thread, so on its CPU
    own.addUser(user, password);
    QVERIFY2(own.start(), qPrintable(own.errorString()));

    // The scheduler has the last word: most attempts meet that order, not every one.
    for (int attempt = 1; attempt <= 20; ++attempt) {
        // A new client for each attempt, so each starts from Disconnected with a fresh log.
        QMqttClient client;
        setUpClient(client, own.port());
        client.setPassword("wrong");
        SignalLog log(&client);
        client.connectToHostEncrypted(tls13());
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, 10000);
        // Each attempt must report the refusal NotAuthorized, not a transport error caused by the
        // hang-up.
        QVERIFY2(log.entries ==
                     QStringList({"Connecting", "NotAuthorized", "Disconnected", "disconnected"}),
                 qPrintable(QStringLiteral("attempt %1: ").arg(attempt) +
                            log.entries.join(QLatin1Char(' '))));
    }
}

void TestMqtt::trust_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("defaultTrustsTestCa");
    QTest::addColumn<int>("verifyMode");
    QTest::addColumn<bool>("accepted");

    const int autoVerify = int(QSslSocket::AutoVerifyPeer);
    QTest::newRow("the default configuration's CAs apply when the configuration names none")
        << "localhost"
        << "" << true << autoVerify << true;
    QTest::newRow("without the test CA in the defaults the broker is not trusted")
        << "localhost"
        << "" << false << autoVerify << false;
    QTest::newRow("the configuration's own CA is trusted without the defaults")
        << "localhost"
        << "ca.pem" << false << autoVerify << true;
    QTest::newRow("the configuration's own CAs replace the defaults")
        << "localhost"
        << "untrusted-ca.pem" << true << autoVerify << false;
    QTest::newRow("an address is checked against the certificate's addresses")
        << "127.0.0.1"
        << "" << true << autoVerify << true;
    QTest::newRow("no verification accepts a certificate nobody trusts")
        << "localhost"
        << "" << false << int(QSslSocket::VerifyNone) << true;
}

void TestMqtt::trust()
{
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(bool, defaultTrustsTestCa);
    QFETCH(int, verifyMode);
    QFETCH(bool, accepted);

    // Drops the test CA from the defaults for this row; cleanup puts it back.
    if (!defaultTrustsTestCa)
        QSslConfiguration::setDefaultConfiguration(savedDefault);
    QSslConfiguration configuration = tls13();
    // setCaCertificates replaces the CA list, so the defaults stop counting; this is why
    // untrusted-ca.pem refuses the broker although the defaults trust it.
    if (!caFile.isEmpty()) {
        configuration.setCaCertificates(
            QSslCertificate::fromPath(Broker::certificatesFolder() + "/" + caFile));
    }
    // VerifyNone skips the check of the peer altogether, so a broker no one trusts is accepted.
    configuration.setPeerVerifyMode(QSslSocket::PeerVerifyMode(verifyMode));

    QMqttClient client;
    setUpClient(client, broker.port(), host);
    client.connectToHostEncrypted(configuration);
    // Waits only until the attempt has ended one way or the other; the two checks after it tell
    // which.
    QTRY_VERIFY_WITH_TIMEOUT(client.state() != QMqttClient::Connecting, 10000);
    QCOMPARE(client.state(), accepted ? QMqttClient::Connected : QMqttClient::Disconnected);
    // Any refused certificate shows up as TransportInvalid.
    QCOMPARE(client.error(), accepted ? QMqttClient::NoError : QMqttClient::TransportInvalid);
}

void TestMqtt::peerClosingDuringHandshake_data()
{
    QTest::addColumn<QByteArray>("answer");
    // An empty answer makes the peer close right after accepting.
    QTest::newRow("a peer that closes at once") << QByteArray();
    QTest::newRow("a peer that answers garbage and closes")
        << QByteArray("HTTP/1.1 400 Bad\r\n\r\n");
}

// libmosquitto would keep such a handshake going for ever.
void TestMqtt::peerClosingDuringHandshake()
{
    QFETCH(QByteArray, answer);
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    // A plain TCP peer: the client's TLS hello gets back either nothing or text that is not TLS,
    // and then the connection closes.
    connect(&peer, &QTcpServer::newConnection, &peer, [&] {
        QTcpSocket *socket = peer.nextPendingConnection();
        socket->write(answer);
        socket->disconnectFromHost();
    });
    QMqttClient client;
    setUpClient(client, peer.serverPort());
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    QTRY_COMPARE(client.state(), QMqttClient::Disconnected);
    QCOMPARE(log.entries,
             QStringList({"Connecting", "TransportInvalid", "Disconnected", "disconnected"}));
}

void TestMqtt::silentPeerTimesOutWithoutSpinning()
{
    QTcpServer peer; // accepts, and never says a word
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QMqttClient client;
    setUpClient(client, peer.serverPort());
    // With a keep-alive of 5 s, the unanswered handshake must end with ServerUnavailable within
    // the 20 s wait.
    client.setKeepAlive(5);
    timespec before{};
    // The thread CPU clock counts only this thread, where the client runs.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    client.connectToHostEncrypted(tls13());
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, 20000);
    QCOMPARE(client.error(), QMqttClient::ServerUnavailable);
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // Several seconds of waiting; a loop spinning on the socket would have used them all.
    const double cpuSeconds =
        double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    QVERIFY2(cpuSeconds < 1.0, qPrintable(QString::number(cpuSeconds)));
}

void TestMqtt::connectionAttemptIsBounded_data()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("a peer that accepts and never writes leaves the TLS handshake unanswered")
        << "accepts";
    QTest::newRow("TLS goes through, but no CONNACK ever comes") << "handshakes";
    QTest::newRow("a broker that answers in time keeps its session past the bound") << "broker";
}

// With the default keep-alive of 60 s only the bound of the attempt can end these in time.
void TestMqtt::connectionAttemptIsBounded()
{
    QFETCH(QString, peer);
    // Sets the bound of the connection attempt; the scope guard removes the variable on every
    // exit, including a failed check.
    constexpr int bound = 1500;
    qputenv("MORVZARN_MQTT_CONNECT_TIMEOUT_MS", QByteArray::number(bound));
    const auto unset = qScopeGuard([] { qunsetenv("MORVZARN_MQTT_CONNECT_TIMEOUT_MS"); });
    QTcpServer silent;
    // With an empty reply, the handshake completes and then nothing is written.
    TlsPeer mute{QByteArray()};
    // The "broker" row keeps the shared broker's port.
    quint16 port = broker.port();
    if (peer == "accepts") {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        port = silent.serverPort();
    } else if (peer == "handshakes") {
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        port = mute.serverPort();
    }
    QMqttClient client;
    setUpClient(client, port);
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    // The generous limit only waits for the attempt to end; the error and the log below show how
    // it ended.
    QTRY_VERIFY_WITH_TIMEOUT(client.state() != QMqttClient::Connecting, bound + 10000);

    if (peer == "broker") {
        QCOMPARE(client.state(), QMqttClient::Connected);
        QSignalSpy changes(&client, &QMqttClient::stateChanged);
        // No state change during twice the bound: once connected, the bound no longer applies.
        QVERIFY(!changes.wait(2 * bound));
        QCOMPARE(client.state(), QMqttClient::Connected);
        return;
    }
    QCOMPARE(client.error(), QMqttClient::TransportInvalid);
    QCOMPARE(log.entries,
             QStringList({"Connecting", "TransportInvalid", "Disconnected", "disconnected"}));
}

// openssl's test server presents the trusted certificate only to a client that names "localhost";
// the connection itself goes to the address that "localhost" resolves to.
void TestMqtt::serverNameIsTheConfiguredHostName()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port is taken from a listening probe, and the probe is closed at the end of the
        // block so openssl can listen on it.
        port = probe.serverPort();
    }
    const QString certs = Broker::certificatesFolder() + "/";
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // The untrusted certificate is the default, and the server presents server.pem only to a
    // client that names localhost. Merged channels keep openssl's messages in one stream.
    server.start("openssl",
                 {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-tls1_3",
                  "-cert", certs + "untrusted.pem", "-key", certs + "untrusted.key", "-servername",
                  "localhost", "-cert2", certs + "server.pem", "-key2", certs + "server.key"});
    QByteArray output;
    // Output is kept between reads, so "ACCEPT" is found even when it arrives in pieces.
    QTRY_VERIFY((output += server.readAll()).contains("ACCEPT"));

    QMqttClient client;
    setUpClient(client, port);
    // A distinct client id that openssl prints when the CONNECT arrives.
    client.setClientId("named-client-id");
    client.connectToHostEncrypted(tls13());
    // The CONNECT arrives in the clear on the server's side only once the handshake, and the
    // client's check of the certificate, went through.
    QTRY_VERIFY((output += server.readAll()).contains("named-client-id"));
    QVERIFY(output.contains("Hostname in TLS extension: \"localhost\""));
    // Still Connecting, because openssl never sends a CONNACK.
    QCOMPARE(client.state(), QMqttClient::Connecting);
    server.kill();
    server.waitForFinished();
    // Only the killed server ends the attempt.
    QTRY_COMPARE(client.state(), QMqttClient::Disconnected);
}

void TestMqtt::emptyHostOrNoPortFailsWithoutStateChange_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("an empty host name") << "" << 1883;
    QTest::newRow("port 0") << "localhost" << 0;
}

void TestMqtt::emptyHostOrNoPortFailsWithoutStateChange()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QMqttClient client;
    setUpClient(client, quint16(port), host);
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    // Fails inside the call: one errorChanged, with no Connecting and no disconnected signal.
    QCOMPARE(log.entries, QStringList({"TransportInvalid"}));
    QCOMPARE(client.state(), QMqttClient::Disconnected);
    // Each attempt starts afresh, so the next one reports again.
    client.connectToHostEncrypted(tls13());
    // The error is reported again even though its value has not changed.
    QCOMPARE(log.entries, QStringList({"TransportInvalid", "TransportInvalid"}));
}

void TestMqtt::secondConnectWhileBusyIsIgnored()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    QVERIFY(connectAndWait(client));
    // Ignored: no new log entries and no change of state.
    client.connectToHostEncrypted(tls13());
    QCOMPARE(client.state(), QMqttClient::Connected);
    QCOMPARE(log.entries, QStringList({"Connecting", "Connected", "connected"}));
}

void TestMqtt::settersWaitForDisconnected()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    client.setClientId("first-id");
    client.setKeepAlive(30);
    client.connectToHostEncrypted(tls13());
    // Each setter called during the attempt must leave the value it was given to, as the checks
    // after the connection show.
    client.setHostname("elsewhere");
    client.setPort(1);
    client.setClientId("second-id");
    client.setUsername("alice");
    client.setPassword("other");
    client.setKeepAlive(10);
    client.setProtocolVersion(QMqttClient::MQTT_3_1);
    QTRY_COMPARE(client.state(), QMqttClient::Connected);
    QCOMPARE(client.hostname(), QStringLiteral("localhost"));
    QCOMPARE(client.port(), broker.port());
    QCOMPARE(client.clientId(), QStringLiteral("first-id"));
    QCOMPARE(client.username(), user);
    QCOMPARE(client.password(), password);
    QCOMPARE(client.keepAlive(), quint16(30));
    QCOMPARE(client.protocolVersion(), QMqttClient::MQTT_3_1_1);
    // The broker's log shows what it received: the first id, keep-alive 30 and user bob.
    QTRY_VERIFY(broker.log().contains("as first-id (p2, c1, k30, u'bob')"));
}

void TestMqtt::disconnectFromHostClosesCleanly()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    client.setClientId("leaving-id");
    QVERIFY(connectAndWait(client));
    QMqttSubscription *subscription = client.subscribe(QStringLiteral("leaving/#"), 2);
    QVERIFY(subscription);
    SignalLog log(&client);
    client.disconnectFromHost();
    // The state changes inside the call itself, with no error.
    QCOMPARE(client.state(), QMqttClient::Disconnected);
    QCOMPARE(client.error(), QMqttClient::NoError);
    QCOMPARE(log.entries, QStringList({"Disconnected", "disconnected"}));
    // Ending the session ends the subscription too.
    QCOMPARE(subscription->state(), QMqttSubscription::Unsubscribed);
    // The broker tells a DISCONNECT from a closed socket.
    QTRY_VERIFY(broker.log().contains("Client leaving-id disconnected."));
}

void TestMqtt::reconnectsAfterDisconnect()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    QMqttSubscription *previous = nullptr;
    // Three rounds on one client object, connecting, receiving and disconnecting each time.
    for (int round = 0; round < 3; ++round) {
        QVERIFY(connectAndWait(client));
        QMqttSubscription *subscription = subscribeAndWait(client, QStringLiteral("again"));
        QVERIFY(subscription);
        QVERIFY(subscription != previous); // the old one went with the old session
        QSignalSpy received(subscription, &QMqttSubscription::messageReceived);
        QVERIFY(publisher.publish("again", QByteArray::number(round), 0));
        QVERIFY(received.wait(5000));
        QCOMPARE(received.at(0).at(0).value<QMqttMessage>().payload(), QByteArray::number(round));
        client.disconnectFromHost();
        previous = subscription;
    }
}

void TestMqtt::brokerStoppedMidSession_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("a broker that shuts down, then starts again") << false;
    QTest::newRow("a broker killed, then started again") << true;
}

void TestMqtt::brokerStoppedMidSession()
{
    QFETCH(bool, killed);
    Broker own;
    own.addUser(user, password);
    QVERIFY2(own.start(), qPrintable(own.errorString()));
    QMqttClient client;
    setUpClient(client, own.port());
    QVERIFY(connectAndWait(client));
    QVERIFY(client.subscribe(QStringLiteral("lost/#"), 2));

    SignalLog log(&client);
    if (killed)
        own.kill();
    else
        own.stop();
    QTRY_COMPARE(client.state(), QMqttClient::Disconnected);
    // The log starts after the connection, so there is no Connecting; a clean shutdown and a kill
    // both give TransportInvalid.
    QCOMPARE(log.entries, QStringList({"TransportInvalid", "Disconnected", "disconnected"}));

    // Restarted on the same port, so the same client object reconnects without being set up again.
    QVERIFY2(own.start(own.port()), qPrintable(own.errorString()));
    QVERIFY(connectAndWait(client));
    QCOMPARE(client.error(), QMqttClient::NoError);
    QMqttSubscription *subscription = subscribeAndWait(client, QStringLiteral("lost/#"));
    QVERIFY(subscription);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);
    Publisher publisher;
    QVERIFY(publisher.connectTo(own.port(), user, password));
    QVERIFY(publisher.publish("lost/found", "back", 2));
    QVERIFY(received.wait(5000));
}

void TestMqtt::keepAliveHoldsAnIdleConnection()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    client.setClientId("quiet-id");
    client.setKeepAlive(5);
    QVERIFY(connectAndWait(client));
    // The broker gives up on a client silent for one and a half intervals.
    QSignalSpy changes(&client, &QMqttClient::stateChanged);
    // 9 s is beyond 1.5 × 5 = 7.5 s, so a client that stayed silent would have been dropped by
    // then.
    QVERIFY(!changes.wait(9000));
    QCOMPARE(client.state(), QMqttClient::Connected);
    QVERIFY(!broker.log().contains("quiet-id has exceeded timeout"));
}

void TestMqtt::unansweredKeepAliveGivesServerUnavailable()
{
    Broker own;
    own.addUser(user, password);
    QVERIFY2(own.start(), qPrintable(own.errorString()));
    QMqttClient client;
    setUpClient(client, own.port());
    client.setKeepAlive(5);
    QVERIFY(connectAndWait(client));
    SignalLog log(&client);
    own.pause();
    // The 20 s wait gives four keep-alive intervals for the unanswered client to give up.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, 20000);
    own.resume();
    QCOMPARE(log.entries, QStringList({"ServerUnavailable", "Disconnected", "disconnected"}));
}

// A link that drops without a FIN or a reset: the client hears nothing more, not even the answer
// to its ping, and must give up as a broker gives up on a silent client.
void TestMqtt::halfOpenLinkIsNoticedWithinOneAndAHalfKeepAlives()
{
    const int keepAlive = 10;
    LinkProxy proxy;
    QMqttClient client;
    QVERIFY(subscribedThrough(proxy, client, QStringLiteral("silent/#"), keepAlive));
    SignalLog log(&client);
    proxy.goSilent();
    // One and a half intervals from the last word of the broker, which came before the silence;
    // a second for the event loop to get round to it.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, keepAlive * 1500 + 1000);
    QCOMPARE(log.entries, QStringList({"ServerUnavailable", "Disconnected", "disconnected"}));
}

void TestMqtt::stallInsideATlsRecordWaitsOnTheSocket_data()
{
    QTest::addColumn<int>("bytesOfRecord");
    QTest::addColumn<QByteArray>("payload");
    // 2 bytes stop inside the 5-byte TLS record header.
    QTest::newRow("a stall inside the record header") << 2 << randomBytes(200);
    // 40 bytes stop inside the record body.
    QTest::newRow("a stall inside the record body of a mebibyte message")
        << 40 << randomBytes(1024 * 1024);
}

// Some of a record has come and the rest has not: there is nothing to read until the socket has
// more, and the client must sleep until then, then deliver the message whole.
void TestMqtt::stallInsideATlsRecordWaitsOnTheSocket()
{
    QFETCH(int, bytesOfRecord);
    QFETCH(QByteArray, payload);
    LinkProxy proxy;
    QMqttClient client;
    QMqttSubscription *subscription = subscribedThrough(proxy, client, QStringLiteral("stall"));
    QVERIFY(subscription);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);

    // The proxy passes the given number of bytes of the broker's next record to the client and
    // holds the rest.
    proxy.stallInsideNextRecord(bytesOfRecord);
    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    QVERIFY(publisher.publish("stall", payload, 1));
    // Measured once the whole message has reached the proxy, which then has nothing to do.
    QTRY_VERIFY(proxy.holding() && proxy.bytesHeld() + bytesOfRecord > payload.size());
    const double processBefore = processCpuSeconds();
    const double clientBefore = threadCpuSeconds();
    // Nothing may be delivered while the record is incomplete, so this 10 s wait must time out.
    QVERIFY(!received.wait(10000));
    const double clientCpu = threadCpuSeconds() - clientBefore;
    const double process = processCpuSeconds() - processBefore;
    // Under two and a half percent of the stall on the client's thread, where a spinning client
    // spends it all; the whole process, with the proxy and the publisher's threads, under five.
    // The sanitizer build on a loaded machine has been seen to spend a tenth of a second in all.
    QVERIFY2(clientCpu < 0.25 && process < 0.5,
             qPrintable(QStringLiteral("%1 s of CPU on the client's thread, %2 s in all, in a 10 s "
                                       "stall")
                            .arg(clientCpu)
                            .arg(process)));

    proxy.release();
    QVERIFY(received.wait(10000));
    // Released, the message arrives once and whole.
    QCOMPARE(received.count(), 1);
    QVERIFY(received.at(0).at(0).value<QMqttMessage>().payload() == payload);
    QCOMPARE(client.state(), QMqttClient::Connected);
}

void TestMqtt::stallInsideTheHandshakeWaitsOnTheSocket()
{
    LinkProxy proxy;
    QVERIFY(proxy.start(broker.port()));
    proxy.stallInsideNextRecord(20); // the broker's first record: its hello
    QMqttClient client;
    setUpClient(client, proxy.port());
    client.connectToHostEncrypted(tls13());
    QTRY_VERIFY(proxy.holding());
    const double before = threadCpuSeconds();
    QSignalSpy changes(&client, &QMqttClient::stateChanged);
    // Still Connecting after 5 s: the handshake cannot finish without the rest of the record.
    QVERIFY(!changes.wait(5000));
    const double used = threadCpuSeconds() - before;
    // A spinning client spends the whole 5 s; the sanitizer build, tidying up after the function
    // before, has been seen to spend a tenth of a second.
    QVERIFY2(used < 0.25, qPrintable(QStringLiteral("%1 s of CPU in a 5 s stall").arg(used)));
    proxy.release();
    QTRY_COMPARE(client.state(), QMqttClient::Connected);
}

// Bytes that come one at a time make the client work once for each, not all the time between.
void TestMqtt::tricklingBytesCostLittleCpu()
{
    LinkProxy proxy;
    QMqttClient client;
    QMqttSubscription *subscription = subscribedThrough(proxy, client, QStringLiteral("trickle"));
    QVERIFY(subscription);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);

    const QByteArray payload = randomBytes(300);
    const qint64 deliveredBefore = proxy.bytesToClient();
    const double before = threadCpuSeconds();
    // From here on the proxy passes bytes to the client one at a time, 10 ms apart.
    proxy.trickle(10);
    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    QVERIFY(publisher.publish("trickle", payload, 0));
    // 30 s of room: 400 bytes at 10 ms each already take 4 s.
    QVERIFY(received.wait(30000));
    const double used = threadCpuSeconds() - before;
    const qint64 bytes = proxy.bytesToClient() - deliveredBefore;
    QCOMPARE(received.at(0).at(0).value<QMqttMessage>().payload(), payload);
    // TLS and MQTT framing come on top of the payload, so more bytes pass than the payload holds.
    QVERIFY(bytes > payload.size());
    // Ten milliseconds between bytes: a client that spins until the next one uses them all.
    QVERIFY2(used < double(bytes) * 0.001,
             qPrintable(QStringLiteral("%1 s of CPU for %2 bytes").arg(used).arg(bytes)));
}

void TestMqtt::everyMessageOnceAcrossAStall_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("QoS 1 messages arrive in order, each once") << 1;
    QTest::newRow("QoS 2 messages arrive in order, each once") << 2;
}

void TestMqtt::everyMessageOnceAcrossAStall()
{
    QFETCH(int, qos);
    LinkProxy proxy;
    QMqttClient client;
    QMqttSubscription *subscription = subscribedThrough(proxy, client, QStringLiteral("once"));
    QVERIFY(subscription);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);

    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        // Set just before the hundredth publication, so the broker's next record stalls after 3
        // bytes and the messages after it pile up behind it.
        if (i == count / 3)
            proxy.stallInsideNextRecord(3);
        QVERIFY(publisher.publish("once", QByteArray::number(i), qos));
    }
    QTRY_VERIFY(proxy.holding());
    proxy.release();
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), count, 20000);
    QVERIFY(!received.wait(500)); // and no copy after the last
    // The payload i sits at position i, which checks both order and completeness.
    for (int i = 0; i < count; ++i) {
        const auto message = received.at(i).at(0).value<QMqttMessage>();
        QCOMPARE(message.payload(), QByteArray::number(i));
        QCOMPARE(int(message.qos()), qos);
    }
}

void TestMqtt::retainedMessageArrivesOnSubscription()
{
    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    const QByteArray payload = randomBytes(64 * 1024);
    // Retained at QoS 2; 64 KiB spans several TLS records.
    QVERIFY(publisher.publish("kept/last", payload, 2, true));
    QMqttClient client;
    setUpClient(client, broker.port());
    QVERIFY(connectAndWait(client));
    // Not waited on: the spy is attached before the event loop runs, so the retained message that
    // follows the subscription is caught.
    QMqttSubscription *subscription = client.subscribe(QStringLiteral("kept/#"), 2);
    QVERIFY(subscription);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);
    QVERIFY(received.wait(5000));
    const auto message = received.at(0).at(0).value<QMqttMessage>();
    QCOMPARE(message.topic(), QMqttTopicName("kept/last"));
    QVERIFY(message.payload() == payload);
    QVERIFY(publisher.publish("kept/last", QByteArray(), 2, true)); // an empty one clears it
}

void TestMqtt::slotsMayEndTheSession_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("a slot deletes the client at the first of many messages") << "delete client";
    QTest::newRow("a slot disconnects at the first of many messages") << "disconnect";
    QTest::newRow("a slot deletes its subscription at the first of many messages")
        << "delete subscription";
}

// Messages that came in one read are still delivered one by one: what a slot does to the client
// holds for the messages after it, and nothing of a deleted object is touched.
void TestMqtt::slotsMayEndTheSession()
{
    QFETCH(QString, action);
    // On the heap because a slot may delete it; the QPointer shows whether it did.
    auto *client = new QMqttClient;
    const QPointer<QMqttClient> alive(client);
    setUpClient(*client, broker.port());
    QVERIFY(connectAndWait(*client));
    QMqttSubscription *subscription = subscribeAndWait(*client, QStringLiteral("reentry/#"));
    QVERIFY(subscription);
    int received = 0;
    // Only the first message triggers the action; received counts every delivery.
    connect(subscription, &QMqttSubscription::messageReceived, this, [&] {
        if (++received > 1)
            return;
        if (action == "delete client")
            delete client;
        else if (action == "disconnect")
            client->disconnectFromHost();
        else
            delete subscription;
    });

    // A second client on its own connection. "reentry/end" is published last, at QoS 1, as a sign
    // that the broker has sent everything before it.
    QMqttClient observer;
    setUpClient(observer, broker.port());
    QVERIFY(connectAndWait(observer));
    QMqttSubscription *watching = subscribeAndWait(observer, QStringLiteral("reentry/end"));
    QVERIFY(watching);
    QSignalSpy ended(watching, &QMqttSubscription::messageReceived);
    Publisher publisher;
    QVERIFY(publisher.connectTo(broker.port(), user, password));
    for (int i = 0; i < 200; ++i)
        QVERIFY(publisher.publish("reentry/" + QString::number(i), "x", 0, false, false));
    QVERIFY(publisher.publish("reentry/end", "end", 1));
    QVERIFY(ended.wait(5000));
    QTRY_VERIFY(received > 0);
    // After the slot's action, no further message may reach the slot.
    QCOMPARE(received, 1);
    QCOMPARE(alive.isNull(), action == "delete client");
    if (alive) {
        QCOMPARE(client->state(),
                 action == "disconnect" ? QMqttClient::Disconnected : QMqttClient::Connected);
        // Deleted here when the slot did not delete it.
        delete client;
    }
}

void TestMqtt::clientDeletedByASlotOfItsLoss()
{
    Broker own;
    own.addUser(user, password);
    QVERIFY2(own.start(), qPrintable(own.errorString()));
    auto *client = new QMqttClient;
    const QPointer<QMqttClient> alive(client);
    setUpClient(*client, own.port());
    QVERIFY(connectAndWait(*client));
    QVERIFY(subscribeAndWait(*client, QStringLiteral("gone/#")));
    // Deletes the client from inside its own errorChanged signal, which the killed broker
    // triggers.
    connect(client, &QMqttClient::errorChanged, this, [client] { delete client; });
    own.kill();
    // Passes once the client is gone and nothing touched it afterwards.
    QTRY_VERIFY(alive.isNull());
}

void TestMqtt::garbageInsteadOfConnack_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QMqttClient::ClientError>("expected");
    QTest::newRow("text in place of a CONNACK")
        << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n") << QMqttClient::ProtocolViolation;
    QTest::newRow("a CONNACK of the wrong length")
        << QByteArray("\x20\x03\x00\x00\x00", 5) << QMqttClient::ProtocolViolation;
    QTest::newRow("a PUBLISH before any CONNACK") << QByteArray("\x30\x05\x00\x01t"
                                                                "ab",
                                                                7)
                                                  << QMqttClient::ProtocolViolation;
    QTest::newRow("a CONNACK with a return code MQTT does not know")
        << QByteArray("\x20\x02\x00\x09", 4) << QMqttClient::ProtocolViolation;
}

// Never a success, never a hang: the connection ends with an error.
void TestMqtt::garbageInsteadOfConnack()
{
    QFETCH(QByteArray, answer);
    QFETCH(QMqttClient::ClientError, expected);
    // Answers every connection with the row's bytes once the TLS handshake is done.
    TlsPeer peer(answer);
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QMqttClient client;
    setUpClient(client, peer.serverPort());
    client.setKeepAlive(5);
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, 10000);
    // The only error logged is ProtocolViolation, and there is no Connected before it.
    QCOMPARE(log.entries, QStringList({"Connecting", SignalLog::errorName(expected), "Disconnected",
                                       "disconnected"}));
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"

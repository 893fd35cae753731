#include "broker.h"
#include "publisher.h"

#include <QMqttClient>
#include <QMqttMessage>
#include <QMqttSubscription>
#include <QMqttTopicFilter>
#include <QMqttTopicName>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <ctime>

namespace {

const QString user = QStringLiteral("bob");
const QString password = QStringLiteral("s3cret");

QSslConfiguration tls13()
{
    QSslConfiguration configuration;
    configuration.setProtocol(QSsl::TlsV1_3);
    return configuration;
}

// Starts the encrypted connection and waits for it; true once connected.
bool connectAndWait(QMqttClient &client)
{
    client.connectToHostEncrypted(tls13());
    return QTest::qWaitFor([&] { return client.state() == QMqttClient::Connected; }, 5000);
}

// Subscribes at QoS 2 and waits for the broker's acknowledgement; null when either fails.
QMqttSubscription *subscribeAndWait(QMqttClient &client, const QString &filter)
{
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
    void payloadsArriveWhole_data();
    void payloadsArriveWhole();
    void subscribeRefuses_data();
    void subscribeRefuses();
    void subscribeTwiceGivesTheSameSubscription();

    void failures_data();
    void failures();
    void trust_data();
    void trust();
    void peerClosingDuringHandshake_data();
    void peerClosingDuringHandshake();
    void silentPeerTimesOutWithoutSpinning();
    void serverNameIsTheConfiguredHostName();
    void emptyHostOrNoPortFailsWithoutStateChange_data();
    void emptyHostOrNoPortFailsWithoutStateChange();
    void secondConnectWhileBusyIsIgnored();
    void settersWaitForDisconnected();
    void disconnectFromHostClosesCleanly();
    void reconnectsAfterDisconnect();
    void brokerStoppedMidSession();
    void keepAliveHoldsAnIdleConnection();
    void unansweredKeepAliveGivesServerUnavailable();

private:
    void setUpClient(QMqttClient &client, quint16 port, const QString &host = "localhost");
    Broker broker;
    QSslConfiguration savedDefault;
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
    QSslConfiguration::setDefaultConfiguration(trustingDefault);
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
    client.setProtocolVersion(QMqttClient::MQTT_3_1_1);
    client.setUsername(user);
    client.setPassword(password);
}

void TestMqtt::topicNamesAndFilters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("validName");
    QTest::addColumn<bool>("validFilter");
    QTest::newRow("plain levels are a name and a filter") << "a/b/c" << true << true;
    QTest::newRow("a final hash is a filter only") << "a/#" << false << true;
    QTest::newRow("a plus level is a filter only") << "a/+/c" << false << true;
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
    QCOMPARE(QMqttTopicName(text).name(), text);
    QCOMPARE(QMqttTopicFilter(text).filter(), text);
}

void TestMqtt::topicNameDebugForm()
{
    QString text;
    QDebug(&text) << QMqttTopicName("a/b") << 1;
    QCOMPARE(text, QStringLiteral("QMqttTopicName(\"a/b\") 1 "));
}

void TestMqtt::enumerationsKeepQtsValues()
{
    const QMetaEnum errors = QMetaEnum::fromType<QMqttClient::ClientError>();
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
    QCOMPARE(int(QMqttClient::MQTT_3_1_1), 4);
}

void TestMqtt::connectsAndSignalsInOrder()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    QCOMPARE(client.state(), QMqttClient::Connecting);
    QTRY_COMPARE(client.state(), QMqttClient::Connected);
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
    QCOMPARE(subscription->parent(), &client);
    QSignalSpy received(subscription, &QMqttSubscription::messageReceived);

    Publisher publisher;
    QVERIFY2(publisher.connectTo(broker.port(), user, password),
             qPrintable(publisher.errorString()));
    QVERIFY(publisher.publish("qos/level", "payload " + QByteArray::number(qos), qos));
    QVERIFY(received.wait(5000));
    const auto message = received.at(0).at(0).value<QMqttMessage>();
    QCOMPARE(message.topic(), QMqttTopicName("qos/level"));
    QCOMPARE(message.payload(), "payload " + QByteArray::number(qos));
    QCOMPARE(int(message.qos()), qos);
}

void TestMqtt::messageGoesToEveryMatchingSubscription()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    QVERIFY(connectAndWait(client));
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
    QTRY_VERIFY(spies[4]->count() > 0);
    // The broker may send overlapping matches more than once; every match gets each copy.
    QVERIFY(spies[0]->count() > 0);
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
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xff\xfe\x00\x80 x", 6);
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
    own.addUser(user, ::password);
    own.setCertificate(Broker::Certificate(certificate));
    QVERIFY2(own.start(), qPrintable(own.errorString()));
    const quint16 port = own.port();
    if (!listening)
        own.stop();

    QMqttClient client;
    setUpClient(client, port);
    client.setPassword(password);
    SignalLog log(&client);
    client.connectToHostEncrypted(configuration);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, 10000);
    QCOMPARE(client.error(), expected);
    QCOMPARE(log.entries, QStringList({"Connecting", SignalLog::errorName(expected), "Disconnected",
                                       "disconnected"}));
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

    if (!defaultTrustsTestCa)
        QSslConfiguration::setDefaultConfiguration(savedDefault);
    QSslConfiguration configuration = tls13();
    if (!caFile.isEmpty()) {
        configuration.setCaCertificates(
            QSslCertificate::fromPath(Broker::certificatesFolder() + "/" + caFile));
    }
    configuration.setPeerVerifyMode(QSslSocket::PeerVerifyMode(verifyMode));

    QMqttClient client;
    setUpClient(client, broker.port(), host);
    client.connectToHostEncrypted(configuration);
    QTRY_VERIFY_WITH_TIMEOUT(client.state() != QMqttClient::Connecting, 10000);
    QCOMPARE(client.state(), accepted ? QMqttClient::Connected : QMqttClient::Disconnected);
    QCOMPARE(client.error(), accepted ? QMqttClient::NoError : QMqttClient::TransportInvalid);
}

void TestMqtt::peerClosingDuringHandshake_data()
{
    QTest::addColumn<QByteArray>("answer");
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
    client.setKeepAlive(5);
    timespec before{};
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

// openssl's test server presents the trusted certificate only to a client that names "localhost";
// the connection itself goes to the address that "localhost" resolves to.
void TestMqtt::serverNameIsTheConfiguredHostName()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QString certs = Broker::certificatesFolder() + "/";
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start("openssl",
                 {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-tls1_3",
                  "-cert", certs + "untrusted.pem", "-key", certs + "untrusted.key", "-servername",
                  "localhost", "-cert2", certs + "server.pem", "-key2", certs + "server.key"});
    QByteArray output;
    QTRY_VERIFY((output += server.readAll()).contains("ACCEPT"));

    QMqttClient client;
    setUpClient(client, port);
    client.setClientId("named-client-id");
    client.connectToHostEncrypted(tls13());
    // The CONNECT arrives in the clear on the server's side only once the handshake, and the
    // client's check of the certificate, went through.
    QTRY_VERIFY((output += server.readAll()).contains("named-client-id"));
    QVERIFY(output.contains("Hostname in TLS extension: \"localhost\""));
    QCOMPARE(client.state(), QMqttClient::Connecting);
    server.kill();
    server.waitForFinished();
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
    QCOMPARE(log.entries, QStringList({"TransportInvalid"}));
    QCOMPARE(client.state(), QMqttClient::Disconnected);
    // Each attempt starts afresh, so the next one reports again.
    client.connectToHostEncrypted(tls13());
    QCOMPARE(log.entries, QStringList({"TransportInvalid", "TransportInvalid"}));
}

void TestMqtt::secondConnectWhileBusyIsIgnored()
{
    QMqttClient client;
    setUpClient(client, broker.port());
    SignalLog log(&client);
    client.connectToHostEncrypted(tls13());
    QVERIFY(connectAndWait(client));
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
    QCOMPARE(client.state(), QMqttClient::Disconnected);
    QCOMPARE(client.error(), QMqttClient::NoError);
    QCOMPARE(log.entries, QStringList({"Disconnected", "disconnected"}));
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

void TestMqtt::brokerStoppedMidSession()
{
    Broker own;
    own.addUser(user, password);
    QVERIFY2(own.start(), qPrintable(own.errorString()));
    QMqttClient client;
    setUpClient(client, own.port());
    QVERIFY(connectAndWait(client));
    QVERIFY(client.subscribe(QStringLiteral("lost/#"), 2));

    SignalLog log(&client);
    own.stop();
    QTRY_COMPARE(client.state(), QMqttClient::Disconnected);
    QCOMPARE(log.entries, QStringList({"TransportInvalid", "Disconnected", "disconnected"}));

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
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QMqttClient::Disconnected, 20000);
    own.resume();
    QCOMPARE(log.entries, QStringList({"ServerUnavailable", "Disconnected", "disconnected"}));
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"

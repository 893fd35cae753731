#include "qmqttclient.h"

#include "mosquittoconnection.h"
#include "tlscontext.h"

#include <QHostInfo>
#include <QPointer>
#include <QSslConfiguration>
#include <QUuid>

#include <mosquitto.h>
#include <openssl/ssl.h>

QMqttClient::QMqttClient(QObject *parent)
    : QObject(parent),
      // Random, and short enough for brokers that keep to MQTT 3.1's 23 characters.
      id(QUuid::createUuid().toString(QUuid::Id128).left(23))
{
}

QMqttClient::~QMqttClient()
{
    if (lookupId >= 0)
        QHostInfo::abortHostLookup(lookupId);
    if (connection)
        connection->close();
    SSL_CTX_free(pendingTls);
}

// Like Qt's client: the connection settings change only while disconnected.
void QMqttClient::setHostname(const QString &hostname)
{
    if (clientState == Disconnected)
        host = hostname;
}

void QMqttClient::setPort(quint16 port)
{
    if (clientState == Disconnected)
        hostPort = port;
}

void QMqttClient::setClientId(const QString &clientId)
{
    if (clientState == Disconnected)
        id = clientId;
}

void QMqttClient::setUsername(const QString &username)
{
    if (clientState == Disconnected)
        user = username;
}

void QMqttClient::setPassword(const QString &password)
{
    if (clientState == Disconnected)
        secret = password;
}

void QMqttClient::setProtocolVersion(ProtocolVersion protocolVersion)
{
    if (clientState == Disconnected &&
        (protocolVersion == MQTT_3_1 || protocolVersion == MQTT_3_1_1))
        version = protocolVersion;
}

void QMqttClient::setKeepAlive(quint16 keepAlive)
{
    if (clientState == Disconnected)
        keepAliveSeconds = keepAlive;
}

void QMqttClient::connectToHostEncrypted(const QSslConfiguration &conf)
{
    if (clientState != Disconnected)
        return;
    clientError = NoError; // a fresh attempt forgets the last error without a signal
    if (host.isEmpty() || hostPort == 0) {
        setError(TransportInvalid);
        return;
    }
    pendingTls = TlsContext::create(conf, host);
    if (!pendingTls) {
        setError(TransportInvalid);
        return;
    }
    const int current = ++attempt;
    setState(Connecting);
    if (clientState != Connecting || attempt != current)
        return;
    // libmosquitto would resolve the name itself, blocking this thread.
    lookupId = QHostInfo::lookupHost(
        host, this, [this, current](const QHostInfo &info) { hostLookedUp(current, info); });
}

void QMqttClient::hostLookedUp(int lookedUpFor, const QHostInfo &info)
{
    if (lookedUpFor != attempt || clientState != Connecting || connection)
        return;
    lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        brokerLost(TransportInvalid);
        return;
    }
    MosquittoConnection::Settings settings;
    settings.clientId = id.toUtf8();
    if (!user.isEmpty())
        settings.username = user.toUtf8();
    if (!secret.isEmpty())
        settings.password = secret.toUtf8();
    settings.protocolLevel = version;
    // libmosquitto takes no keep-alive interval from 1 to 4 seconds.
    settings.keepAlive = keepAliveSeconds == 0 ? 0 : qMax(5, int(keepAliveSeconds));
    connection = new MosquittoConnection(settings, pendingTls, this);
    SSL_CTX_free(pendingTls);
    pendingTls = nullptr;
    connect(connection, &MosquittoConnection::accepted, this, &QMqttClient::brokerAccepted);
    connect(connection, &MosquittoConnection::lost, this, &QMqttClient::brokerLost);
    connect(connection, &MosquittoConnection::subscriptionAnswered, this,
            &QMqttClient::subscriptionAnswered);
    connect(connection, &MosquittoConnection::messageArrived, this, &QMqttClient::messageArrived);
    connection->open(info.addresses(), hostPort);
}

void QMqttClient::disconnectFromHost()
{
    if (clientState == Disconnected)
        return;
    dropConnection();
    setState(Disconnected);
}

QMqttSubscription *QMqttClient::subscribe(const QMqttTopicFilter &topic, quint8 qos)
{
    if (clientState != Connected || !connection || qos > 2 || !topic.isValid())
        return nullptr;
    for (QMqttSubscription *existing : qAsConst(subscriptions)) {
        if (existing->topic() == topic)
            return existing;
    }
    auto *subscription = new QMqttSubscription(topic, qos, this);
    const int messageId = connection->subscribe(subscription->filterUtf8, qos);
    if (messageId < 0 || clientState != Connected) {
        delete subscription;
        return nullptr;
    }
    subscription->messageId = messageId;
    subscriptions.append(subscription);
    subscription->setState(QMqttSubscription::SubscriptionPending);
    return subscription;
}

void QMqttClient::brokerAccepted()
{
    setState(Connected);
}

void QMqttClient::brokerLost(ClientError reason)
{
    QPointer<QMqttClient> self(this);
    dropConnection();
    if (!self)
        return;
    setError(reason);
    if (self)
        setState(Disconnected);
}

void QMqttClient::subscriptionAnswered(int messageId, int grantedQos)
{
    for (QMqttSubscription *subscription : qAsConst(subscriptions)) {
        if (subscription->messageId != messageId)
            continue;
        if (grantedQos > 2) { // refused
            subscriptions.removeOne(subscription);
            subscription->setState(QMqttSubscription::Error);
        } else {
            subscription->setState(QMqttSubscription::Subscribed);
        }
        return;
    }
}

void QMqttClient::messageArrived(const QByteArray &topic, const QByteArray &payload, int qos)
{
    const QMqttMessage message(QMqttTopicName(QString::fromUtf8(topic)), payload, quint8(qos));
    QPointer<QMqttClient> self(this);
    const QList<QMqttSubscription *> targets = subscriptions; // slots may change the list
    for (QMqttSubscription *subscription : targets) {
        if (!subscriptions.contains(subscription))
            continue;
        bool matches = false;
        mosquitto_topic_matches_sub2(subscription->filterUtf8.constData(),
                                     size_t(subscription->filterUtf8.size()), topic.constData(),
                                     size_t(topic.size()), &matches);
        if (matches)
            emit subscription->messageReceived(message);
        if (!self || clientState != Connected)
            return;
    }
}

void QMqttClient::dropConnection()
{
    ++attempt;
    if (lookupId >= 0) {
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
    }
    SSL_CTX_free(pendingTls);
    pendingTls = nullptr;
    if (connection) {
        connection->close();
        connection->deleteLater(); // its own signal may be running
        connection = nullptr;
    }
    // A clean session: the broker forgets the subscriptions, so does the client.
    QPointer<QMqttClient> self(this);
    const QList<QMqttSubscription *> gone = subscriptions;
    subscriptions.clear();
    for (QMqttSubscription *subscription : gone) {
        subscription->setState(QMqttSubscription::Unsubscribed);
        if (!self)
            return;
    }
}

void QMqttClient::setState(ClientState state)
{
    if (clientState == state)
        return;
    clientState = state;
    QPointer<QMqttClient> self(this);
    emit stateChanged(state);
    if (!self || clientState != state)
        return;
    if (state == Disconnected)
        emit disconnected();
    else if (state == Connected)
        emit connected();
}

void QMqttClient::setError(ClientError error)
{
    if (clientError == error)
        return;
    clientError = error;
    emit errorChanged(error);
}

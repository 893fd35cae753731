#include "qmqttclient.h"

#include "qmqttclient_p.h"

#include <QHostInfo>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUuid>

#include <mosquitto.h>

#include <chrono>
#include <utility>

namespace {

std::chrono::milliseconds attemptBound()
{
    using namespace std::chrono_literals;
    bool ok = false;
    const int milliseconds = qEnvironmentVariableIntValue("MORVZARN_MQTT_CONNECT_TIMEOUT_MS", &ok);
    return ok && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : 20s;
}

} // namespace

QMqttClientPrivate::QMqttClientPrivate(QMqttClient *client)
    : q(client),
      // Random, and short enough for brokers that keep to MQTT 3.1's 23 characters.
      clientId(QUuid::createUuid().toString(QUuid::Id128).left(23))
{
    attemptTimer.setSingleShot(true);
    QObject::connect(&attemptTimer, &QTimer::timeout, q, [this] {
        if (state == QMqttClient::Connecting)
            lose(QMqttClient::TransportInvalid);
        flush();
    });
}

QMqttClientPrivate::~QMqttClientPrivate()
{
    if (connection)
        connection->close();
}

void QMqttClientPrivate::notify(std::function<void()> notification)
{
    notifications.push_back(std::move(notification));
}

// Also runs nested, from a slot that called the client: it then goes on with the same queue, so
// that the signals keep their order and a slot that waits in an event loop does not hold them up.
void QMqttClientPrivate::flush()
{
    const QPointer<QMqttClient> alive(q);
    while (!notifications.empty()) {
        const std::function<void()> next = std::move(notifications.front());
        notifications.pop_front();
        next();
        if (!alive)
            return; // a slot deleted the client, and this with it
    }
}

void QMqttClientPrivate::connectToHost(const QSslConfiguration &configuration)
{
    if (state != QMqttClient::Disconnected)
        return;
    error = QMqttClient::NoError; // a fresh attempt forgets the last error without a signal
    if (host.isEmpty() || port == 0) {
        setError(QMqttClient::TransportInvalid);
        return;
    }
    pendingTls = TlsContext::create(configuration, host);
    if (!pendingTls) {
        setError(QMqttClient::TransportInvalid);
        return;
    }
    setState(QMqttClient::Connecting);
    attemptTimer.start(attemptBound());
    const int current = ++attempt;
    // libmosquitto would resolve the name itself, blocking this thread.
    QHostInfo::lookupHost(host, q, [this, current](const QHostInfo &info) {
        hostLookedUp(current, info);
        flush();
    });
}

void QMqttClientPrivate::hostLookedUp(int lookedUpFor, const QHostInfo &info)
{
    if (lookedUpFor != attempt || state != QMqttClient::Connecting || connection)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        lose(QMqttClient::TransportInvalid);
        return;
    }
    MosquittoConnection::Settings settings;
    settings.clientId = clientId.toUtf8();
    if (!username.isEmpty())
        settings.username = username.toUtf8();
    if (!password.isEmpty())
        settings.password = password.toUtf8();
    settings.protocolLevel = version;
    // libmosquitto takes no keep-alive interval from 1 to 4 seconds.
    settings.keepAlive = keepAlive == 0 ? 0 : qMax(5, int(keepAlive));
    connection = new MosquittoConnection(settings, std::move(pendingTls), *this, q);
    connection->open(info.addresses(), port);
}

void QMqttClientPrivate::disconnectFromHost()
{
    if (state == QMqttClient::Disconnected)
        return;
    drop();
    setState(QMqttClient::Disconnected);
}

QMqttSubscription *QMqttClientPrivate::subscribe(const QMqttTopicFilter &topic, quint8 qos)
{
    if (state != QMqttClient::Connected || !connection || qos > 2 || !topic.isValid())
        return nullptr;
    for (QMqttSubscription *existing : qAsConst(subscriptions)) {
        if (existing->topic() == topic)
            return existing;
    }
    auto *subscription = new QMqttSubscription(topic, qos, q);
    const int messageId = connection->subscribe(subscription->filterUtf8, qos);
    if (messageId < 0 || state != QMqttClient::Connected) { // the call may find the link gone
        delete subscription;
        return nullptr;
    }
    subscription->messageId = messageId;
    subscriptions.append(subscription);
    setSubscriptionState(subscription, QMqttSubscription::SubscriptionPending);
    return subscription;
}

void QMqttClientPrivate::connectionEvent(MosquittoConnection::Event event)
{
    switch (event.kind) {
    case MosquittoConnection::Event::Accepted:
        setState(QMqttClient::Connected);
        break;
    case MosquittoConnection::Event::Lost:
        lose(event.reason);
        break;
    case MosquittoConnection::Event::SubscriptionAnswered:
        subscriptionAnswered(event.messageId, event.qos);
        break;
    case MosquittoConnection::Event::MessageArrived:
        messageArrived(event.topic, event.payload, event.qos);
        break;
    }
}

void QMqttClientPrivate::subscriptionAnswered(int messageId, int grantedQos)
{
    for (QMqttSubscription *subscription : qAsConst(subscriptions)) {
        if (subscription->messageId != messageId)
            continue;
        if (grantedQos > 2) { // refused
            subscriptions.removeOne(subscription);
            setSubscriptionState(subscription, QMqttSubscription::Error);
        } else {
            setSubscriptionState(subscription, QMqttSubscription::Subscribed);
        }
        return;
    }
}

void QMqttClientPrivate::messageArrived(const QByteArray &topic, const QByteArray &payload, int qos)
{
    // A plain UTF-8 decode would drop a leading U+FEFF, which belongs to the topic's name.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    const QMqttMessage message(QMqttTopicName(QString(decode(topic))), payload, quint8(qos));
    for (QMqttSubscription *subscription : qAsConst(subscriptions)) {
        bool matches = false;
        mosquitto_topic_matches_sub2(subscription->filterUtf8.constData(),
                                     size_t(subscription->filterUtf8.size()), topic.constData(),
                                     size_t(topic.size()), &matches);
        if (!matches)
            continue;
        // Only to a subscription still active when its turn comes: a slot before it may have
        // ended the session or deleted the subscription.
        notify([this, subscription, message] {
            if (subscriptions.contains(subscription))
                emit subscription->messageReceived(message);
        });
    }
}

void QMqttClientPrivate::lose(QMqttClient::ClientError reason)
{
    drop();
    setError(reason);
    setState(QMqttClient::Disconnected);
}

void QMqttClientPrivate::drop()
{
    // A look-up still running is left to end: its answer is for an older attempt, and the client
    // is its context. Aborting it would leak Qt's own record of it.
    ++attempt;
    pendingTls.reset();
    if (connection) {
        connection->close();
        connection->deleteLater(); // a step of it may be running
        connection = nullptr;
    }
    // A clean session: the broker forgets the subscriptions, so does the client.
    const QList<QMqttSubscription *> gone = std::exchange(subscriptions, {});
    for (QMqttSubscription *subscription : gone)
        setSubscriptionState(subscription, QMqttSubscription::Unsubscribed);
}

void QMqttClientPrivate::setState(QMqttClient::ClientState next)
{
    if (state == next)
        return;
    state = next;
    if (next != QMqttClient::Connecting)
        attemptTimer.stop();
    notify([this, next] { emit q->stateChanged(next); });
    // Not when a slot of stateChanged has moved the client on already.
    if (next == QMqttClient::Disconnected) {
        notify([this] {
            if (state == QMqttClient::Disconnected)
                emit q->disconnected();
        });
    } else if (next == QMqttClient::Connected) {
        notify([this] {
            if (state == QMqttClient::Connected)
                emit q->connected();
        });
    }
}

void QMqttClientPrivate::setError(QMqttClient::ClientError next)
{
    if (error == next)
        return;
    error = next;
    notify([this, next] { emit q->errorChanged(next); });
}

void QMqttClientPrivate::setSubscriptionState(QMqttSubscription *subscription,
                                              QMqttSubscription::SubscriptionState next)
{
    if (subscription->subscriptionState == next)
        return;
    subscription->subscriptionState = next;
    notify([subscription = QPointer<QMqttSubscription>(subscription), next] {
        if (subscription)
            emit subscription->stateChanged(next);
    });
}

QMqttClient::QMqttClient(QObject *parent) : QObject(parent), d(new QMqttClientPrivate(this)) {}

QMqttClient::~QMqttClient() = default;

QString QMqttClient::hostname() const
{
    return d->host;
}

quint16 QMqttClient::port() const
{
    return d->port;
}

QString QMqttClient::clientId() const
{
    return d->clientId;
}

QString QMqttClient::username() const
{
    return d->username;
}

QString QMqttClient::password() const
{
    return d->password;
}

QMqttClient::ProtocolVersion QMqttClient::protocolVersion() const
{
    return d->version;
}

quint16 QMqttClient::keepAlive() const
{
    return d->keepAlive;
}

QMqttClient::ClientState QMqttClient::state() const
{
    return d->state;
}

QMqttClient::ClientError QMqttClient::error() const
{
    return d->error;
}

// Like Qt's client: the connection settings change only while disconnected.
void QMqttClient::setHostname(const QString &hostname)
{
    if (d->state == Disconnected)
        d->host = hostname;
}

void QMqttClient::setPort(quint16 port)
{
    if (d->state == Disconnected)
        d->port = port;
}

void QMqttClient::setClientId(const QString &clientId)
{
    if (d->state == Disconnected)
        d->clientId = clientId;
}

void QMqttClient::setUsername(const QString &username)
{
    if (d->state == Disconnected)
        d->username = username;
}

void QMqttClient::setPassword(const QString &password)
{
    if (d->state == Disconnected)
        d->password = password;
}

void QMqttClient::setProtocolVersion(ProtocolVersion protocolVersion)
{
    if (d->state == Disconnected && (protocolVersion == MQTT_3_1 || protocolVersion == MQTT_3_1_1))
        d->version = protocolVersion;
}

void QMqttClient::setKeepAlive(quint16 keepAlive)
{
    if (d->state == Disconnected)
        d->keepAlive = keepAlive;
}

void QMqttClient::connectToHostEncrypted(const QSslConfiguration &conf)
{
    d->connectToHost(conf);
    d->flush();
}

void QMqttClient::disconnectFromHost()
{
    d->disconnectFromHost();
    d->flush();
}

QMqttSubscription *QMqttClient::subscribe(const QMqttTopicFilter &topic, quint8 qos)
{
    QMqttSubscription *subscription = d->subscribe(topic, qos);
    d->flush();
    return subscription;
}

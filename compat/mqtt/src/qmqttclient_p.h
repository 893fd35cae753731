#pragma once

#include "mosquittoconnection.h"
#include "tlscontext.h"

#include <QList>
#include <QMqttClient>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

class QHostInfo;

// The client's state and its one broker connection. Work that changes the state never runs user
// code: what the client has to tell (its signals and those of its subscriptions) is queued as it
// happens and sent by flush(), the last call of every entry from outside (a public call, the host
// look-up, a step of the connection). Whatever a slot then does, even deleting the client, it
// does between two notifications, never inside the client's own work.
//
// An attempt, from the host look-up to the broker's CONNACK, has 20 s; then it ends as a transport
// failure, as a broker that accepts and never answers would otherwise hold it for one and a half
// keep-alive intervals. Tests shorten the bound with the environment variable
// MORVZARN_MQTT_CONNECT_TIMEOUT_MS, read as each attempt starts.
class QMqttClientPrivate final : public MosquittoConnection::Owner
{
public:
    explicit QMqttClientPrivate(QMqttClient *client);
    ~QMqttClientPrivate();

    void connectToHost(const QSslConfiguration &configuration);
    void disconnectFromHost();
    QMqttSubscription *subscribe(const QMqttTopicFilter &topic, quint8 qos);
    void flush();

    QMqttClient *const q;

    QString host;
    quint16 port = 1883;
    QString clientId;
    QString username;
    QString password;
    QMqttClient::ProtocolVersion version = QMqttClient::MQTT_3_1_1;
    quint16 keepAlive = 60;

    QMqttClient::ClientState state = QMqttClient::Disconnected;
    QMqttClient::ClientError error = QMqttClient::NoError;
    QList<QMqttSubscription *> subscriptions; // the active ones, in subscription order

private:
    void connectionEvent(MosquittoConnection::Event event) override;
    void stepEnded() override { flush(); }

    void hostLookedUp(int lookedUpFor, const QHostInfo &info);
    void subscriptionAnswered(int messageId, int grantedQos);
    void messageArrived(const QByteArray &topic, const QByteArray &payload, int qos);
    void lose(QMqttClient::ClientError reason);
    void drop();
    void setState(QMqttClient::ClientState next);
    void setError(QMqttClient::ClientError next);
    void setSubscriptionState(QMqttSubscription *subscription,
                              QMqttSubscription::SubscriptionState next);
    void notify(std::function<void()> notification);

    int attempt = 0;                // tells a stale host look-up from the current one
    QTimer attemptTimer;            // runs while Connecting
    TlsContext::Pointer pendingTls; // made at the start, used once the host is resolved
    MosquittoConnection *connection = nullptr;
    std::deque<std::function<void()>> notifications;
};

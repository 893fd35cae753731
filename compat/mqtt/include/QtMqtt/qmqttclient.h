#pragma once

#include "qmqttmessage.h"
#include "qmqttsubscription.h"
#include "qmqtttopicfilter.h"

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QHostInfo;
class MosquittoConnection;
struct ssl_ctx_st;

// An MQTT 3.1 / 3.1.1 client over TLS, driven by the event loop of the thread it lives in.
class QMqttClient : public QObject
{
    Q_OBJECT

public:
    enum ClientState { Disconnected = 0, Connecting, Connected };
    Q_ENUM(ClientState)

    enum ClientError {
        NoError = 0,
        InvalidProtocolVersion = 1,
        IdRejected = 2,
        ServerUnavailable = 3,
        BadUsernameOrPassword = 4,
        NotAuthorized = 5,
        TransportInvalid = 256,
        ProtocolViolation,
        UnknownError,
        Mqtt5SpecificError
    };
    Q_ENUM(ClientError)

    enum ProtocolVersion { MQTT_3_1 = 3, MQTT_3_1_1 = 4 };
    Q_ENUM(ProtocolVersion)

    explicit QMqttClient(QObject *parent = nullptr);
    ~QMqttClient() override;

    QString hostname() const { return host; }
    void setHostname(const QString &hostname);
    quint16 port() const { return hostPort; }
    void setPort(quint16 port);
    QString clientId() const { return id; }
    void setClientId(const QString &clientId);
    QString username() const { return user; }
    void setUsername(const QString &username);
    QString password() const { return secret; }
    void setPassword(const QString &password);
    ProtocolVersion protocolVersion() const { return version; }
    void setProtocolVersion(ProtocolVersion protocolVersion);
    quint16 keepAlive() const { return keepAliveSeconds; }
    void setKeepAlive(quint16 keepAlive);

    ClientState state() const { return clientState; }
    ClientError error() const { return clientError; }

    void connectToHostEncrypted(const QSslConfiguration &conf);
    void disconnectFromHost();

    QMqttSubscription *subscribe(const QMqttTopicFilter &topic, quint8 qos = 0);

signals:
    void connected();
    void disconnected();
    void stateChanged(QMqttClient::ClientState state);
    void errorChanged(QMqttClient::ClientError error);

private:
    friend class QMqttSubscription;

    void hostLookedUp(int attempt, const QHostInfo &info);
    void brokerAccepted();
    void brokerLost(QMqttClient::ClientError reason);
    void subscriptionAnswered(int messageId, int grantedQos);
    void messageArrived(const QByteArray &topic, const QByteArray &payload, int qos);
    void dropConnection();
    void setState(ClientState state);
    void setError(ClientError error);

    QString host;
    quint16 hostPort = 1883;
    QString id;
    QString user;
    QString secret;
    ProtocolVersion version = MQTT_3_1_1;
    quint16 keepAliveSeconds = 60;

    ClientState clientState = Disconnected;
    ClientError clientError = NoError;

    int attempt = 0; // tells a stale host look-up from the current one
    int lookupId = -1;
    struct ssl_ctx_st *pendingTls = nullptr; // made at the start, used once the host is resolved
    MosquittoConnection *connection = nullptr;
    QList<QMqttSubscription *> subscriptions; // the active ones, in subscription order
};

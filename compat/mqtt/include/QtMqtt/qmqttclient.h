/*
 * Declares the client's interface: connection settings as plain getters and setters, and its
 * connection state and last error with change signals. It also offers an encrypted connect, a
 * disconnect, and subscribe, which hands back a subscription object. All state sits in a private
 * part, which the subscription and the private class reach as friends.
 */
#pragma once

#include "qmqttmessage.h"
#include "qmqttsubscription.h"
#include "qmqtttopicfilter.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <memory>

class QMqttClientPrivate;

// An MQTT 3.1 / 3.1.1 client over TLS, driven by the event loop of the thread it lives in.
class QMqttClient : public QObject
{
    Q_OBJECT

public:
    enum ClientState { Disconnected = 0, Connecting, Connected };
    Q_ENUM(ClientState)

    enum ClientError {
        // NoError and the five values after it keep the numbers of the MQTT connection refusal
        // codes, so a broker's refusal code from 1 to 5 is taken as it stands. The other errors
        // start at 256, out of that range.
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

    QString hostname() const;
    void setHostname(const QString &hostname);
    quint16 port() const;
    void setPort(quint16 port);
    QString clientId() const;
    void setClientId(const QString &clientId);
    QString username() const;
    void setUsername(const QString &username);
    QString password() const;
    void setPassword(const QString &password);
    ProtocolVersion protocolVersion() const;
    void setProtocolVersion(ProtocolVersion protocolVersion);
    quint16 keepAlive() const;
    void setKeepAlive(quint16 keepAlive);

    ClientState state() const;
    ClientError error() const;

    void connectToHostEncrypted(const QSslConfiguration &conf);
    void disconnectFromHost();

    QMqttSubscription *subscribe(const QMqttTopicFilter &topic, quint8 qos = 0);

signals:
    void connected();
    void disconnected();
    void stateChanged(QMqttClient::ClientState state);
    void errorChanged(QMqttClient::ClientError error);

private:
    friend class QMqttClientPrivate;
    friend class QMqttSubscription;
    std::unique_ptr<QMqttClientPrivate> d;
};

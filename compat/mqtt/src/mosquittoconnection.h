#pragma once

#include <QHostAddress>
#include <QList>
#include <QMqttClient>
#include <QObject>
#include <QTimer>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

// One broker connection on a libmosquitto handle, driven from the event loop: socket notifiers
// call its read and write steps, a timer its housekeeping (keep-alive). It reports what happened
// once the libmosquitto call has returned, so that a slot may drop the connection safely.
class MosquittoConnection : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QByteArray clientId;
        QByteArray username; // null: none sent
        QByteArray password; // null: none sent
        int protocolLevel = 4;
        int keepAlive = 60;
    };

    // Takes a reference to the TLS context.
    MosquittoConnection(const Settings &settings, struct ssl_ctx_st *tls, QObject *parent);
    // Closes without a word to the broker and without signals.
    ~MosquittoConnection() override;

    // Connects to the addresses in turn until one accepts the TCP connection.
    void open(const QList<QHostAddress> &addresses, quint16 port);
    // Sends DISCONNECT if it can and closes; no signal follows.
    void close();
    // The message id of the SUBSCRIBE, or -1.
    int subscribe(const QByteArray &filter, int qos);

signals:
    void accepted();
    void lost(QMqttClient::ClientError reason);
    void subscriptionAnswered(int messageId, int grantedQos);
    void messageArrived(const QByteArray &topic, const QByteArray &payload, int qos);

private:
    struct Event
    {
        enum Kind { Connack, Disconnect, Suback, Message } kind;
        int code = 0; // CONNACK code, libmosquitto error, message id
        int qos = 0;
        QByteArray topic;
        QByteArray payload;
    };

    static void onConnect(struct mosquitto *, void *self, int code);
    static void onDisconnect(struct mosquitto *, void *self, int error);
    static void onSubscribe(struct mosquitto *, void *self, int mid, int count, const int *granted);
    static void onMessage(struct mosquitto *, void *self, const struct mosquitto_message *message);

    void tryNextAddress();
    void readable();
    void writable();
    void housekeeping();
    void afterCall();
    bool handshaking() const;
    bool socketFailed();
    bool moreToRead() const;
    QMqttClient::ClientError reason(int error) const;
    void watchSocket();
    void unwatchSocket();
    void updateWriteNotifier();
    void fail(QMqttClient::ClientError reason);
    void releaseHandle();

    Settings settings;
    struct ssl_ctx_st *tls;
    struct mosquitto *handle = nullptr;
    QList<QHostAddress> addresses;
    quint16 port = 0;

    int watchedSocket = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer housekeepingTimer;

    bool tcpUp = false;  // the TCP connection of the current attempt is established
    bool active = false; // CONNACK accepted
    bool closed = false; // nothing more comes from this connection
    bool draining = false;
    int refusal = 0;     // CONNACK code of a refusal
    QList<Event> events; // from libmosquitto's callbacks, handled after its call returns
};

#pragma once

#include "tlscontext.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMqttClient>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

// One broker connection on a libmosquitto handle, driven from the event loop: socket notifiers
// call its read and write steps, a timer its keep-alive.
//
// Its states, and the only ways between them:
//   TcpConnecting   -> TlsHandshake     the socket connected
//   TcpConnecting   -> TcpConnecting    the address refused: the next one
//   TlsHandshake    -> AwaitingConnack  the handshake finished
//   TcpConnecting   -> AwaitingConnack  the handshake finished inside the connect call
//   AwaitingConnack -> Active           CONNACK accepted
//   any but Closed  -> Closed           a failure, a refusal, a silent broker, close()
// Closed is final: a new attempt is a new connection.
//
// What it learns inside a libmosquitto call it reports to its owner once the call has
// returned. Each step that the event loop starts ends with Owner::stepEnded(), after which the
// connection touches nothing of itself: the owner may have let it go.
class MosquittoConnection : public QObject
{
public:
    enum class State { TcpConnecting, TlsHandshake, AwaitingConnack, Active, Closed };

    struct Settings
    {
        QByteArray clientId;
        QByteArray username; // null: none sent
        QByteArray password; // null: none sent
        int protocolLevel = 4;
        int keepAlive = 60; // seconds; 0 for none
    };

    struct Event
    {
        enum Kind { Accepted, Lost, SubscriptionAnswered, MessageArrived } kind;
        QMqttClient::ClientError reason = QMqttClient::NoError; // Lost
        int messageId = 0;                                      // SubscriptionAnswered
        int qos = 0; // granted (above 2: refused), or the message's
        QByteArray topic;
        QByteArray payload;
    };

    class Owner
    {
    public:
        // Called with no user code on the stack; must not delete the connection.
        virtual void connectionEvent(Event event) = 0;
        // The last thing a step does.
        virtual void stepEnded() = 0;

    protected:
        ~Owner() = default;
    };

    MosquittoConnection(const Settings &connectionSettings, TlsContext::Pointer tlsContext,
                        Owner &client, QObject *parent);
    // Closes without a word to the broker and without events.
    ~MosquittoConnection() override;

    State state() const { return current; }
    // Connects to the addresses in turn until one accepts the TCP connection.
    void open(const QList<QHostAddress> &candidates, quint16 brokerPort);
    // Sends DISCONNECT if it can and closes; no event follows.
    void close();
    // The message id of the SUBSCRIBE, or -1.
    int subscribe(const QByteArray &filter, int qos);

private:
    using Clock = std::chrono::steady_clock;
    struct HandleFree
    {
        void operator()(mosquitto *handle) const;
    };

    static void onConnect(mosquitto *, void *self, int code);
    static void onDisconnect(mosquitto *, void *self, int error);
    static void onSubscribe(mosquitto *, void *self, int messageId, int count, const int *granted);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    void tryNextAddress();
    void readable();
    void writable();
    void firstLook();
    void keepAliveDue();
    void afterLibraryCall();
    void deliverEvents();
    bool socketFailed();
    bool moreToRead() const;
    bool connackMalformed() const;
    void noteTraffic();
    void scheduleKeepAlive();
    void watchSocket();
    void unwatchSocket();
    void updateWriteNotifier();
    void fail(QMqttClient::ClientError reason);
    void release();

    const Settings settings;
    const TlsContext::Pointer tls; // outlives the handle, which uses it
    Owner &owner;
    std::unique_ptr<mosquitto, HandleFree> handle;
    QList<QHostAddress> addresses;
    quint16 port = 0;
    State current = State::TcpConnecting;
    QList<Event> events; // from libmosquitto's callbacks, delivered after its call returns

    int watchedSocket = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;

    QTimer keepAliveTimer;
    Clock::time_point lastHeard; // the last bytes from the broker
    Clock::time_point lastSpoke; // the last bytes to it
    quint64 bytesIn = 0;
    quint64 bytesOut = 0;
};

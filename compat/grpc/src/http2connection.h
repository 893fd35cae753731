#pragma once

#include <QtGrpc/qgrpcstatus.h>

#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

class QGrpcChannelOperation;
class QSslSocket;
struct UnaryReply;
struct nghttp2_session;

// One HTTP/2 connection over TLS carrying gRPC calls as concurrent streams. It connects on the
// first call; calls made before the connection is encrypted go out once it is. Once lost, or told
// by the server to go away, it takes no new calls; the channel opens another.
//
// The attempt, from the TCP connect to the server's first SETTINGS, has 20 s, as in gRPC's own
// core; then the calls waiting on it fail with Unavailable. Once the server has spoken HTTP/2
// nothing is timed: a slow answer is never cut. Tests shorten the bound with the environment
// variable MORVZARN_GRPC_CONNECT_TIMEOUT_MS, read as each connection starts.
class Http2Connection : public QObject
{
    Q_OBJECT
public:
    using Operation = std::shared_ptr<QGrpcChannelOperation>;

    Http2Connection(const QUrl &peerUrl, const QSslConfiguration &tls);
    ~Http2Connection() override;

    // mayRetry: the call may go once more on another connection if the server refuses it
    // unprocessed. Whatever the call comes to reaches its operation from the event loop.
    void start(const Operation &operation, bool mayRetry);
    bool acceptsCalls() const;
    // Closes at once and tells nobody anything more: the channel is going away.
    void abandon();

signals:
    // A call the server did not process, for another connection.
    void refused(const Operation &operation);
    // Closed, and every call has been told: the channel lets the connection go.
    void finished();

private:
    // Idle -> Connecting        the first call
    // Connecting -> Open        TLS is up and the server agreed to HTTP/2
    // Open -> Draining          the server sent GOAWAY: running calls finish, new ones go elsewhere
    // Connecting, Open, Draining -> Closed
    //                           a failure, the socket lost, abandon(), nothing left to drain, or
    //                           no SETTINGS from the server in time
    enum class State { Idle, Connecting, Open, Draining, Closed };
    struct Stream;
    struct Glue; // the nghttp2 callbacks, in the .cpp
    friend struct Glue;
    // The end of a call, told to its operation once nghttp2 has returned.
    struct Ending
    {
        Operation operation;
        QGrpcStatus status;
        QByteArray data;
        bool refused = false; // send it again elsewhere instead
    };

    void connectSocket();
    void onAttemptTimedOut();
    void onEncrypted();
    void onReadyRead();
    void onSocketError();
    void flush();
    void close(const QGrpcStatus &status);
    void report();
    void reportLater();
    QString peer() const;

    // From nghttp2, through the glue.
    void onHeader(Stream &stream, bool response, bool endsStream, QByteArrayView name,
                  QByteArrayView value);
    void onData(Stream &stream, QByteArrayView data);
    void onEndOfStream(Stream &stream);
    void onSettings();
    void onGoAway();
    void onStreamClose(int32_t id, uint32_t errorCode);
    void tell(Stream &stream, UnaryReply reply);
    void cancel(const Stream &stream);

    QUrl host;
    QSslConfiguration configuration;
    State state = State::Idle;
    QGrpcStatus closedStatus; // what a call made after Closed is told
    QSslSocket *socket = nullptr;
    nghttp2_session *session = nullptr;
    QList<QSslError> sslErrors;
    QTimer attempt; // runs from the TCP connect until the server's first SETTINGS
    std::map<int32_t, std::unique_ptr<Stream>> streams; // by stream id, until nghttp2 closes them
    std::deque<Ending> endings;
};

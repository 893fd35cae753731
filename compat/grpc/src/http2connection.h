#pragma once

#include <QtGrpc/qgrpcstatus.h>

#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QGrpcChannelOperation;
class QSslSocket;
struct nghttp2_session;

// One HTTP/2 connection over TLS carrying gRPC calls as concurrent streams. It connects on the
// first call and holds calls back until the connection is encrypted. Once lost, or told by the
// server to go away, it takes no new calls; the channel opens another.
class Http2Connection : public QObject
{
    Q_OBJECT
public:
    using Operation = std::shared_ptr<QGrpcChannelOperation>;

    Http2Connection(const QUrl &host, const QSslConfiguration &configuration,
                    QObject *parent = nullptr);
    ~Http2Connection() override;

    // mayRetry: the call may go once more on a new connection if the server refuses it unprocessed.
    void start(const Operation &operation, bool mayRetry);
    bool acceptsCalls() const { return state != State::Closed && !goingAway; }
    bool idle() const { return waiting.empty() && streams.empty(); }
    // Ends the connection without a word to the callers (the channel is going away).
    void abandon();
    // True while the callers' handlers run: the connection must then be deleted later.
    bool isDelivering() const { return delivering; }

    std::function<void(Operation)> retry; // a refused call for another connection
    std::function<void()> done;           // closed, or gone away with nothing left to do

    // Callbacks of nghttp2; public only for the C glue.
    struct Stream;
    void onHeader(Stream *stream, int category, bool endsStream, QByteArrayView name,
                  QByteArrayView value);
    void onData(Stream *stream, QByteArrayView data);
    void onStreamClose(Stream *stream, uint32_t errorCode);
    void onGoAway();

private:
    enum class State { Idle, Connecting, Connected, Closed };
    struct Outcome
    {
        Operation operation;
        QGrpcStatus status;
        QByteArray data;
    };

    void connectSocket();
    void onEncrypted();
    void onReadyRead();
    void onSocketError();
    void submit(std::unique_ptr<Stream> stream);
    void flush();
    void fail(const QString &message, QGrpcStatus::StatusCode code = QGrpcStatus::Unavailable);
    void deliver();
    QString peer() const;

    QUrl host;
    QSslConfiguration configuration;
    QSslSocket *socket = nullptr;
    nghttp2_session *session = nullptr;
    State state = State::Idle;
    bool goingAway = false;
    bool delivering = false;
    bool starting = false;
    bool abandoned = false;
    QList<QSslError> sslErrors;
    std::deque<std::unique_ptr<Stream>> waiting; // calls held until the connection is encrypted
    std::map<int32_t, std::unique_ptr<Stream>> streams;
    std::vector<Outcome> outcomes;  // ended calls, reported once nghttp2 has returned
    std::vector<Operation> refused; // calls to send again on another connection
};

/*
 * Drives nghttp2 in memory. Bytes read from the QSslSocket go into nghttp2_session_mem_recv, and
 * flush collects what nghttp2 wants to send and writes it to the socket. nghttp2 calls back
 * through Glue into the on-handlers, which build up each stream's UnaryAnswer and queue an Ending
 * once a call is settled. Only report delivers endings, after nghttp2 has returned: either at the
 * end of a socket handler or queued through reportLater. close is the only way into Closed; it
 * frees the session, the streams and the socket, and queues an ending for every call not yet told.
 */
#include "http2connection.h"

#include "qgrpcchanneloperation.h"
#include "unaryreply.h"

#include <QPointer>
#include <QSslSocket>
#include <QtEndian>

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstring>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds defaultAttemptBound = 20s;

// The variable is read on every call. An unset, non-numeric, zero or negative value falls back to
// the default: "500" gives 500 ms, while "0" gives 20 s.
std::chrono::milliseconds attemptBound()
{
    bool ok = false;
    const int milliseconds = qEnvironmentVariableIntValue("MORVZARN_GRPC_CONNECT_TIMEOUT_MS", &ok);
    return ok && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : defaultAttemptBound;
}

// Header names of gRPC over HTTP/2, as they go over the wire.
namespace headers {
constexpr char method[] = ":method";
constexpr char scheme[] = ":scheme";
constexpr char path[] = ":path";
constexpr char authority[] = ":authority";
constexpr char status[] = ":status";
constexpr char contentType[] = "content-type";
constexpr char te[] = "te";
constexpr char grpcAcceptEncoding[] = "grpc-accept-encoding";
constexpr char grpcStatus[] = "grpc-status";
constexpr char grpcMessage[] = "grpc-message";
} // namespace headers

// Points at name and value without copying them; the casts are needed because nghttp2_nv holds
// non-const pointers. With NGHTTP2_NV_FLAG_NONE, nghttp2_submit_request copies the pairs, so value
// only has to outlive that call.
nghttp2_nv header(const char *name, const QByteArray &value)
{
    return {reinterpret_cast<uint8_t *>(const_cast<char *>(name)),
            reinterpret_cast<uint8_t *>(const_cast<char *>(value.constData())), std::strlen(name),
            size_t(value.size()), NGHTTP2_NV_FLAG_NONE};
}

QByteArrayView view(const uint8_t *data, size_t length)
{
    return QByteArrayView(data, qsizetype(length));
}

// Repeated headers read as one, joined with commas, as HTTP reads them.
void join(QByteArray &into, QByteArrayView value, bool first)
{
    // first is true for the first value seen, so "a" then "b" gives "a,b".
    if (!first)
        into.append(',');
    into.append(value);
}

} // namespace

// One call's stream: the framed request that nghttp2 reads from, how much of it has been handed
// over, and the answer gathered so far.
struct Http2Connection::Stream
{
    Operation operation;
    bool mayRetry = false;
    int32_t id = 0;
    QByteArray request; // the framed request message
    // Bytes of request already copied out by readRequest; it reaches request.size() when the whole
    // request has been handed over.
    qsizetype sent = 0;
    UnaryAnswer answer;
    bool told = false; // the call's end is settled; nghttp2 may still be closing the stream
};

// nghttp2 calls these with the connection as user data and the stream as stream data.
struct Http2Connection::Glue
{
    static Http2Connection &connection(void *user) { return *static_cast<Http2Connection *>(user); }
    static Stream *stream(nghttp2_session *session, int32_t id)
    {
        return static_cast<Stream *>(nghttp2_session_get_stream_user_data(session, id));
    }

    static int onHeader(nghttp2_session *session, const nghttp2_frame *frame, const uint8_t *name,
                        size_t nameLength, const uint8_t *value, size_t valueLength, uint8_t,
                        void *user)
    {
        // The header callback also fires for PUSH_PROMISE; only HEADERS frames carry the response
        // headers and trailers.
        if (frame->hd.type != NGHTTP2_HEADERS)
            return 0;
        if (Stream *s = stream(session, frame->hd.stream_id)) {
            // response is true for the first response HEADERS. endsStream marks trailers or a
            // trailers-only answer, the only places where grpc-status counts.
            connection(user).onHeader(*s, frame->headers.cat == NGHTTP2_HCAT_RESPONSE,
                                      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0,
                                      view(name, nameLength), view(value, valueLength));
        }
        return 0;
    }

    static int onData(nghttp2_session *session, uint8_t, int32_t id, const uint8_t *data,
                      size_t length, void *user)
    {
        if (Stream *s = stream(session, id))
            connection(user).onData(*s, view(data, length));
        return 0;
    }

    // Called once a frame has passed nghttp2's checks; a frame that failed them resets the stream.
    static int onFrame(nghttp2_session *session, const nghttp2_frame *frame, void *user)
    {
        // A SETTINGS frame without ACK is the server's own; an ACK only answers ours, so only the
        // first kind shows that the server speaks HTTP/2.
        if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)) {
            connection(user).onSettings();
        } else if (frame->hd.type == NGHTTP2_GOAWAY) {
            connection(user).onGoAway();
        } else if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                   (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
            if (Stream *s = stream(session, frame->hd.stream_id))
                connection(user).onEndOfStream(*s);
        }
        return 0;
    }

    static int onStreamClose(nghttp2_session *, int32_t id, uint32_t errorCode, void *user)
    {
        // The id is passed even if no Stream is left for it; the member function handles that
        // case.
        connection(user).onStreamClose(id, errorCode);
        return 0;
    }

    // Copies the next part of the framed request into nghttp2's buffer, at most length bytes. Once
    // all of it is out, it sets EOF, which closes our half of the stream. For example, a 15-byte
    // framed request with a 16384-byte buffer goes out in one call.
    static ssize_t readRequest(nghttp2_session *, int32_t, uint8_t *buffer, size_t length,
                               uint32_t *flags, nghttp2_data_source *source, void *)
    {
        auto *s = static_cast<Stream *>(source->ptr);
        const size_t count = std::min(length, size_t(s->request.size() - s->sent));
        std::memcpy(buffer, s->request.constData() + s->sent, count);
        s->sent += qsizetype(count);
        if (s->sent == s->request.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return ssize_t(count);
    }

    // The one table of callbacks that every connection's session uses.
    static const nghttp2_session_callbacks *table()
    {
        // Built once, on first use. If nghttp2 cannot allocate the table the pointer stays null,
        // and every constructor then starts Closed with NOMEM.
        static const std::unique_ptr<nghttp2_session_callbacks,
                                     decltype(&nghttp2_session_callbacks_del)>
            callbacks = [] {
                nghttp2_session_callbacks *made = nullptr;
                if (nghttp2_session_callbacks_new(&made) == 0) {
                    nghttp2_session_callbacks_set_on_header_callback(made, onHeader);
                    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(made, onData);
                    nghttp2_session_callbacks_set_on_frame_recv_callback(made, onFrame);
                    nghttp2_session_callbacks_set_on_stream_close_callback(made, onStreamClose);
                }
                return std::unique_ptr<nghttp2_session_callbacks,
                                       decltype(&nghttp2_session_callbacks_del)>(
                    made, &nghttp2_session_callbacks_del);
            }();
        return callbacks.get();
    }
};

Http2Connection::Http2Connection(const QUrl &peerUrl, const QSslConfiguration &tls)
    : host(peerUrl), configuration(tls)
{
    // A single shot bounds one attempt; onSettings or close stops it.
    attempt.setSingleShot(true);
    connect(&attempt, &QTimer::timeout, this, &Http2Connection::onAttemptTimedOut);
    // Without a callback table or a session, the connection starts Closed, so start ends every
    // call with closedStatus.
    const int created = Glue::table() ? nghttp2_session_client_new(&session, Glue::table(), this)
                                      : NGHTTP2_ERR_NOMEM;
    if (created != 0) {
        session = nullptr;
        state = State::Closed;
        closedStatus = {QGrpcStatus::Internal,
                        QStringLiteral("Cannot start HTTP/2 with %1: %2")
                            .arg(peer(), QLatin1String(nghttp2_strerror(created)))};
        return;
    }
    // The server closes a connection that does not begin with SETTINGS.
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // This only queues the frame: it goes out with the client preface at the first flush after
    // encryption. The settings disable server push and let the server open at most 100 streams.
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

Http2Connection::~Http2Connection()
{
    // Abandoning disconnects every receiver and drops the queued endings, so no operation hears
    // anything more.
    abandon();
}

QString Http2Connection::peer() const
{
    return QStringLiteral("%1:%2").arg(host.host()).arg(host.port(443));
}

bool Http2Connection::acceptsCalls() const
{
    // Draining and Closed take no new calls.
    return state == State::Idle || state == State::Connecting || state == State::Open;
}

void Http2Connection::start(const Operation &operation, bool mayRetry)
{
    // The channel sends calls to connections that take them; should one come, it still ends.
    if (!acceptsCalls()) {
        // Like every result of start, the ending is reported from the event loop, so the caller
        // has time to connect to the reply.
        endings.push_back(
            {operation,
             state == State::Closed
                 ? closedStatus
                 : QGrpcStatus(QGrpcStatus::Unavailable,
                               QStringLiteral("The connection to %1 is closing").arg(peer())),
             {}});
        reportLater();
        return;
    }

    auto stream = std::make_unique<Stream>();
    stream->operation = operation;
    stream->mayRetry = mayRetry;
    const QByteArrayView message = operation->argument();
    // The gRPC message prefix: one compression flag byte, then the length as four big-endian
    // bytes. A 3-byte message becomes 00, 00 00 00 03, then the message itself.
    stream->request.resize(messagePrefixSize + message.size());
    stream->request[0] = 0; // not compressed
    qToBigEndian(quint32(message.size()), stream->request.data() + 1);
    std::memcpy(stream->request.data() + messagePrefixSize, message.data(), size_t(message.size()));

    // Service "a.B" with method "C" gives the path "/a.B/C".
    const QByteArray path =
        '/' + QByteArray(operation->service().data(), operation->service().size()) + '/' +
        QByteArray(operation->method().data(), operation->method().size());
    const QByteArray authority = host.authority(QUrl::FullyEncoded).toLatin1();
    // Static, so the header values these pairs point at never go away.
    static const QByteArray post("POST"), https("https"), grpc("application/grpc"),
        trailers("trailers"), identity("identity");
    const nghttp2_nv request[] = {header(headers::method, post),
                                  header(headers::scheme, https),
                                  header(headers::path, path),
                                  header(headers::authority, authority),
                                  header(headers::contentType, grpc),
                                  header(headers::te, trailers),
                                  header(headers::grpcAcceptEncoding, identity)};
    // The Stream is both the data source and the stream user data. Its address stays valid because
    // only the unique_ptr moves into streams, not the Stream itself.
    nghttp2_data_provider provider;
    provider.source.ptr = stream.get();
    provider.read_callback = Glue::readRequest;
    const int32_t id = nghttp2_submit_request(session, nullptr, request, std::size(request),
                                              &provider, stream.get());
    // A negative id is an nghttp2 error code; no stream exists, so the call ends with Internal.
    if (id < 0) {
        endings.push_back(
            {operation,
             {QGrpcStatus::Internal,
              QStringLiteral("Cannot start the call: %1").arg(QLatin1String(nghttp2_strerror(id)))},
             {}});
        reportLater();
        return;
    }
    stream->id = id;
    streams.emplace(id, std::move(stream));

    // While Connecting, the request waits inside the session until onEncrypted flushes it.
    if (state == State::Idle) {
        state = State::Connecting;
        // Connect from the event loop, so that even an immediate failure reaches the caller
        // after it has connected to the reply.
        QMetaObject::invokeMethod(this, &Http2Connection::connectSocket, Qt::QueuedConnection);
    } else if (state == State::Open) {
        flush();
        // flush can fail and close the connection, which queues endings for every stream,
        // including this one; they still have to be reported from the event loop.
        if (!endings.empty())
            reportLater();
    }
}

void Http2Connection::connectSocket()
{
    // This runs queued, so a close in between, such as abandon, leaves nothing to do.
    if (state != State::Connecting)
        return;
    if (host.scheme() != QLatin1String("https")) {
        close({QGrpcStatus::Unavailable,
               QStringLiteral("Cannot connect to %1: the channel speaks HTTPS only, not \"%2\"")
                   .arg(peer(), host.scheme())});
        // Called from the event loop, so reporting at once reaches a caller that is already
        // connected.
        report();
        return;
    }
    socket = new QSslSocket(this);
    socket->setSslConfiguration(configuration);
    connect(socket, &QSslSocket::encrypted, this, &Http2Connection::onEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &Http2Connection::onReadyRead);
    connect(socket, &QSslSocket::errorOccurred, this, &Http2Connection::onSocketError);
    // A disconnect takes the same path as an error; close disconnects the socket first, so the
    // handler runs only once.
    connect(socket, &QSslSocket::disconnected, this, &Http2Connection::onSocketError);
    // Kept so onSocketError can explain a failed handshake with the TLS errors rather than the
    // plain socket error.
    connect(socket, &QSslSocket::sslErrors, this,
            [this](const QList<QSslError> &errors) { sslErrors = errors; });
    // The bound is read here, once per attempt.
    attempt.start(attemptBound());
    socket->connectToHostEncrypted(host.host(), quint16(host.port(443)));
}

void Http2Connection::onAttemptTimedOut()
{
    // A stopped attempt or a later state has nothing left to time.
    if (state != State::Connecting && state != State::Open)
        return;
    QString stage;
    // Open means TLS is up but no SETTINGS has arrived. A connected socket that is still
    // Connecting means TCP is up but the handshake is unfinished.
    if (state == State::Open)
        stage = QStringLiteral("the server sent no HTTP/2 settings");
    else if (socket && socket->state() == QAbstractSocket::ConnectedState)
        stage = QStringLiteral("no answer to the TLS handshake");
    else
        stage = QStringLiteral("no TCP connection");
    // An interval of 20000 ms reads "within 20 s", and 1500 ms reads "within 1.5 s".
    close({QGrpcStatus::Unavailable, QStringLiteral("Connection to %1 timed out: %2 within %3 s")
                                         .arg(peer(), stage)
                                         .arg(double(attempt.interval()) / 1000)});
    report();
}

void Http2Connection::onEncrypted()
{
    if (state != State::Connecting)
        return;
    // A TLS server may accept a client without agreeing on ALPN; gRPC needs HTTP/2.
    if (socket->sslConfiguration().nextNegotiatedProtocol() != QByteArrayLiteral("h2")) {
        close({QGrpcStatus::Unavailable,
               QStringLiteral(
                   "Connection to %1 failed: the server did not agree to HTTP/2 (ALPN \"h2\")")
                   .arg(peer())});
        report();
        return;
    }
    // Turns off Nagle's algorithm so small frames are sent at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    state = State::Open;
    // Sends the preface, our SETTINGS and every request queued while connecting.
    flush();
    // flush may have closed the connection. Data that arrived with the handshake raised readyRead
    // while still Connecting and was ignored then, so it is read now.
    if (state == State::Open && socket->bytesAvailable() > 0)
        onReadyRead();
    else
        report();
}

void Http2Connection::onReadyRead()
{
    if (state != State::Open && state != State::Draining)
        return;
    // Everything available goes to nghttp2 at once; it either takes all of it or fails the
    // session.
    const QByteArray data = socket->readAll();
    const ssize_t read = nghttp2_session_mem_recv(
        session, reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
    // A negative result is a fatal session error, so every call still running ends with Internal.
    if (read < 0) {
        close(
            {QGrpcStatus::Internal, QStringLiteral("HTTP/2 failure on the connection to %1: %2")
                                        .arg(peer(), QLatin1String(nghttp2_strerror(int(read))))});
    } else {
        // Sends what the input produced, such as SETTINGS acknowledgements, window updates and the
        // resets queued by cancel.
        flush();
    }
    // Delivers the endings queued by the callbacks, now that nghttp2 has returned.
    report();
}

void Http2Connection::onSocketError()
{
    if (state == State::Closed)
        return;
    QString reason;
    // While connecting, the collected TLS errors describe a failed handshake better than the
    // socket's own error string.
    if (state == State::Connecting) {
        QStringList tls;
        for (const QSslError &error : std::as_const(sslErrors))
            tls.append(error.errorString());
        reason = QStringLiteral("Connection to %1 failed: %2")
                     .arg(peer(), tls.isEmpty() ? socket->errorString()
                                                : QStringLiteral("TLS handshake failed: ") +
                                                      tls.join(QLatin1String("; ")));
    } else if (socket->error() == QAbstractSocket::RemoteHostClosedError ||
               socket->error() == QAbstractSocket::UnknownSocketError) {
        reason = QStringLiteral("Connection to %1 was closed by the server").arg(peer());
    } else {
        reason = QStringLiteral("Connection to %1 was lost: %2").arg(peer(), socket->errorString());
    }
    close({QGrpcStatus::Unavailable, reason});
    report();
}

void Http2Connection::flush()
{
    // Everything nghttp2 has to send goes into one write; the socket sends it from the event loop,
    // so that no socket signal comes in the middle of a call's start.
    QByteArray out;
    for (;;) {
        const uint8_t *data = nullptr;
        // The data points into nghttp2's buffer and is valid only until the next call, so each
        // piece is copied into out.
        const ssize_t size = nghttp2_session_mem_send(session, &data);
        if (size < 0) {
            close({QGrpcStatus::Internal,
                   QStringLiteral("HTTP/2 failure on the connection to %1: %2")
                       .arg(peer(), QLatin1String(nghttp2_strerror(int(size))))});
            // close has already freed the socket and the session, so nothing may be written.
            return;
        }
        if (size == 0)
            break;
        out.append(reinterpret_cast<const char *>(data), size);
    }
    if (!out.isEmpty())
        socket->write(out);
    // When nghttp2 wants neither to read nor to write, the session is over, for example after
    // GOAWAY with nothing pending; the calls still running end with Unavailable.
    if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session))
        close(
            {QGrpcStatus::Unavailable, QStringLiteral("Connection to %1 was closed").arg(peer())});
}

// The one way a connection ends: every call not yet told gets the status (none is told when the
// connection is abandoned), and nothing more is read or sent.
void Http2Connection::close(const QGrpcStatus &status)
{
    // Closing twice changes nothing, so the first status stays the one that later calls are told.
    if (state == State::Closed)
        return;
    state = State::Closed;
    closedStatus = status;
    attempt.stop();
    if (session) {
        nghttp2_session_del(session);
        session = nullptr;
    }
    // Streams already told have their ending queued; only the others get this status.
    for (const auto &[id, stream] : streams) {
        if (!stream->told)
            endings.push_back({stream->operation, status, {}});
    }
    streams.clear();
    if (socket) {
        // The socket's signals are cut first so that abort cannot re-enter onSocketError.
        // deleteLater is used because this may be running inside one of the socket's own signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
}

void Http2Connection::abandon()
{
    // Drops every receiver of this object's signals, so the channel hears neither refused nor
    // finished.
    disconnect();
    close({QGrpcStatus::Cancelled, QStringLiteral("The channel has gone")});
    // An already queued report then finds nothing to deliver.
    endings.clear();
}

void Http2Connection::reportLater()
{
    QMetaObject::invokeMethod(this, &Http2Connection::report, Qt::QueuedConnection);
}

void Http2Connection::report()
{
    // Detects deletion during an emit, so nothing touches a freed connection.
    QPointer<Http2Connection> self(this);
    while (!endings.empty()) {
        // Each ending is taken off the queue before it is emitted, so endings added or reports run
        // by handlers find a consistent queue.
        const Ending ending = std::move(endings.front());
        endings.pop_front();
        // A refused call goes back to the channel to be sent again; its operation is not signalled
        // here.
        if (ending.refused) {
            emit refused(ending.operation);
        } else {
            // Ok brings dataReady with the message, any other code brings errorOccurred, and
            // finished follows both.
            if (ending.status.code() == QGrpcStatus::Ok)
                emit ending.operation->dataReady(ending.data);
            else
                emit ending.operation->errorOccurred(ending.status);
            emit ending.operation->finished();
        }
        // A handler may delete the client and with it the channel, which abandons the connection.
        if (!self)
            return;
    }
    // A draining connection closes once onStreamClose has removed its last stream.
    if (state == State::Draining && streams.empty())
        close({QGrpcStatus::Unavailable,
               QStringLiteral("The connection to %1 is closed").arg(peer())});
    // finished is emitted only after every queued ending has been delivered.
    if (state == State::Closed)
        emit finished();
}

void Http2Connection::onHeader(Stream &stream, bool response, bool endsStream, QByteArrayView name,
                               QByteArrayView value)
{
    if (stream.told)
        return;
    UnaryAnswer &answer = stream.answer;
    // Any response headers mean the server has looked at the call, which rules out a retry in
    // onStreamClose.
    if (response)
        answer.answered = true;
    // :status is recorded from any HEADERS frame, whether or not it ends the stream.
    if (name == headers::status) {
        answer.httpStatus = value.toInt();
    } else if (!endsStream) {
        // A status counts only in the trailers or in a trailers-only answer.
    } else if (name == headers::grpcStatus) {
        // grpc-status stays empty until one arrives; a repeated header is joined, so "0" and "0"
        // give "0,0".
        const bool first = !answer.grpcStatus;
        if (first)
            answer.grpcStatus.emplace();
        join(*answer.grpcStatus, value, first);
    } else if (name == headers::grpcMessage) {
        join(answer.grpcMessage, value, answer.grpcMessage.isNull());
    }
}

void Http2Connection::onData(Stream &stream, QByteArrayView data)
{
    if (stream.told)
        return;
    // The body builds up across DATA frames until the end or a failure.
    stream.answer.body.append(data);
    // A reply that cannot be taken ends the call now, not once the server has sent it all.
    if (const std::optional<QGrpcStatus> failure = checkUnaryBody(stream.answer.body)) {
        // The call is told first, so every later callback for this stream is ignored. The reset
        // goes out with the next flush.
        tell(stream, {*failure, {}});
        cancel(stream);
    }
}

void Http2Connection::onEndOfStream(Stream &stream)
{
    if (stream.told)
        return;
    // Records that the server sent END_STREAM, for decodeUnaryReply.
    stream.answer.ended = true;
    tell(stream, decodeUnaryReply(stream.answer));
    // The server has said all it will: the rest of the request is of no use to it.
    if (nghttp2_session_get_stream_local_close(session, stream.id) == 0)
        cancel(stream);
}

void Http2Connection::onSettings()
{
    attempt.stop(); // the server speaks HTTP/2: from here on nothing is timed
}

void Http2Connection::onGoAway()
{
    // Streams above the server's last one come back refused; the others still finish here.
    if (state == State::Open)
        state = State::Draining;
}

void Http2Connection::onStreamClose(int32_t id, uint32_t errorCode)
{
    // Every stream leaves the map here, told or not. The extracted node owns the Stream until this
    // function returns.
    auto node = streams.extract(id);
    if (node.empty() || node.mapped()->told)
        return;
    Stream &stream = *node.mapped();
    // Refused before the server looked at it: the one case gRPC lets a client send again.
    if (!stream.answer.answered && errorCode == NGHTTP2_REFUSED_STREAM && stream.mayRetry) {
        endings.push_back({stream.operation, {}, {}, true});
        return;
    }
    // Whoever reset it, a stream that did not end with the server's END_STREAM is no reply.
    stream.answer.resetCode = errorCode;
    tell(stream, decodeUnaryReply(stream.answer));
}

void Http2Connection::tell(Stream &stream, UnaryReply reply)
{
    // told makes later header, data and end callbacks skip this stream, and close skip its ending.
    stream.told = true;
    // Frees the body, which is no longer needed once the reply has been decoded.
    stream.answer.body.clear();
    endings.push_back({stream.operation, reply.status, std::move(reply.message)});
}

void Http2Connection::cancel(const Stream &stream)
{
    // Only queued: the reset is sent with the next flush, and the close callback that follows
    // finds the stream already told.
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
}

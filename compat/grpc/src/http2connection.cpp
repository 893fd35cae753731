#include "http2connection.h"

#include "qgrpcchanneloperation.h"

#include <QPointer>
#include <QSslSocket>
#include <QtEndian>

#include <nghttp2/nghttp2.h>

#include <cstring>

namespace {

constexpr qsizetype maxReplySize = 4 * 1024 * 1024; // gRPC's default limit for a received message
constexpr int headerSize = 5;                       // compressed flag and 32-bit length

// The gRPC status of a stream reset with an HTTP/2 error code, as the gRPC protocol maps them.
QGrpcStatus::StatusCode fromHttp2Error(uint32_t error)
{
    switch (error) {
    case NGHTTP2_REFUSED_STREAM:
        return QGrpcStatus::Unavailable;
    case NGHTTP2_CANCEL:
        return QGrpcStatus::Cancelled;
    case NGHTTP2_ENHANCE_YOUR_CALM:
        return QGrpcStatus::ResourceExhausted;
    case NGHTTP2_INADEQUATE_SECURITY:
        return QGrpcStatus::PermissionDenied;
    default:
        return QGrpcStatus::Internal;
    }
}

// The gRPC status of an answer whose HTTP status is not 200, as the gRPC protocol maps them.
QGrpcStatus::StatusCode fromHttpStatus(int status)
{
    switch (status) {
    case 400:
        return QGrpcStatus::Internal;
    case 401:
        return QGrpcStatus::Unauthenticated;
    case 403:
        return QGrpcStatus::PermissionDenied;
    case 404:
        return QGrpcStatus::Unimplemented;
    case 429:
    case 502:
    case 503:
    case 504:
        return QGrpcStatus::Unavailable;
    default:
        return QGrpcStatus::Unknown;
    }
}

nghttp2_nv header(const char *name, const QByteArray &value)
{
    return {reinterpret_cast<uint8_t *>(const_cast<char *>(name)),
            reinterpret_cast<uint8_t *>(const_cast<char *>(value.constData())), std::strlen(name),
            size_t(value.size()), NGHTTP2_NV_FLAG_NONE};
}

} // namespace

struct Http2Connection::Stream
{
    Operation operation;
    bool mayRetry = false;
    int32_t id = 0;
    QByteArray request; // the framed request message
    qsizetype sent = 0;
    bool answered = false; // response headers received
    int httpStatus = 0;
    bool hasStatus = false;
    QByteArray grpcStatus;
    QByteArray grpcMessage;
    QByteArray body;
    bool tooLarge = false;
};

namespace {

Http2Connection::Stream *streamOf(nghttp2_session *session, int32_t id)
{
    return static_cast<Http2Connection::Stream *>(
        nghttp2_session_get_stream_user_data(session, id));
}

int onHeaderCallback(nghttp2_session *session, const nghttp2_frame *frame, const uint8_t *name,
                     size_t nameLength, const uint8_t *value, size_t valueLength, uint8_t,
                     void *user)
{
    if (frame->hd.type != NGHTTP2_HEADERS)
        return 0;
    if (auto *stream = streamOf(session, frame->hd.stream_id)) {
        static_cast<Http2Connection *>(user)->onHeader(
            stream, frame->headers.cat, (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0,
            QByteArrayView(name, qsizetype(nameLength)),
            QByteArrayView(value, qsizetype(valueLength)));
    }
    return 0;
}

int onDataCallback(nghttp2_session *session, uint8_t, int32_t id, const uint8_t *data,
                   size_t length, void *user)
{
    if (auto *stream = streamOf(session, id))
        static_cast<Http2Connection *>(user)->onData(stream,
                                                     QByteArrayView(data, qsizetype(length)));
    return 0;
}

int onStreamCloseCallback(nghttp2_session *session, int32_t id, uint32_t errorCode, void *user)
{
    if (auto *stream = streamOf(session, id))
        static_cast<Http2Connection *>(user)->onStreamClose(stream, errorCode);
    return 0;
}

int onFrameCallback(nghttp2_session *, const nghttp2_frame *frame, void *user)
{
    if (frame->hd.type == NGHTTP2_GOAWAY)
        static_cast<Http2Connection *>(user)->onGoAway();
    return 0;
}

ssize_t readRequest(nghttp2_session *, int32_t, uint8_t *buffer, size_t length, uint32_t *flags,
                    nghttp2_data_source *source, void *)
{
    auto *stream = static_cast<Http2Connection::Stream *>(source->ptr);
    const size_t count = std::min(length, size_t(stream->request.size() - stream->sent));
    std::memcpy(buffer, stream->request.constData() + stream->sent, count);
    stream->sent += qsizetype(count);
    if (stream->sent == stream->request.size())
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return ssize_t(count);
}

} // namespace

Http2Connection::Http2Connection(const QUrl &host, const QSslConfiguration &configuration,
                                 QObject *parent)
    : QObject(parent), host(host), configuration(configuration)
{
}

Http2Connection::~Http2Connection()
{
    abandon();
}

QString Http2Connection::peer() const
{
    return QStringLiteral("%1:%2").arg(host.host()).arg(host.port(443));
}

void Http2Connection::start(const Operation &operation, bool mayRetry)
{
    auto stream = std::make_unique<Stream>();
    stream->operation = operation;
    stream->mayRetry = mayRetry;
    const QByteArrayView message = operation->argument();
    stream->request.resize(headerSize + message.size());
    stream->request[0] = 0; // not compressed
    qToBigEndian(quint32(message.size()), stream->request.data() + 1);
    std::memcpy(stream->request.data() + headerSize, message.data(), size_t(message.size()));

    switch (state) {
    case State::Idle:
        state = State::Connecting;
        // Connect from the event loop, so that even an immediate failure reaches the caller
        // after it has connected to the reply.
        QMetaObject::invokeMethod(this, &Http2Connection::connectSocket, Qt::QueuedConnection);
        Q_FALLTHROUGH();
    case State::Connecting:
        waiting.push_back(std::move(stream));
        break;
    case State::Connected:
        // Whatever fails here reaches the caller from the event loop, after it has connected.
        starting = true;
        submit(std::move(stream));
        flush();
        starting = false;
        if (!outcomes.empty() || !refused.empty() || state == State::Closed)
            QMetaObject::invokeMethod(this, &Http2Connection::deliver, Qt::QueuedConnection);
        break;
    case State::Closed:
        // The channel sends calls to live connections only; should one come, it still ends.
        outcomes.push_back({operation,
                            {QGrpcStatus::Unavailable,
                             QStringLiteral("The connection to %1 is closed").arg(peer())},
                            {}});
        QMetaObject::invokeMethod(this, &Http2Connection::deliver, Qt::QueuedConnection);
        break;
    }
}

void Http2Connection::connectSocket()
{
    if (state != State::Connecting)
        return;
    if (host.scheme() != QLatin1String("https")) {
        fail(QStringLiteral("Cannot connect to %1: the channel speaks HTTPS only, not \"%2\"")
                 .arg(peer(), host.scheme()));
        deliver();
        return;
    }
    socket = new QSslSocket(this);
    socket->setSslConfiguration(configuration);
    connect(socket, &QSslSocket::encrypted, this, &Http2Connection::onEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &Http2Connection::onReadyRead);
    connect(socket, &QSslSocket::errorOccurred, this, &Http2Connection::onSocketError);
    connect(socket, &QSslSocket::disconnected, this, &Http2Connection::onSocketError);
    connect(socket, &QSslSocket::sslErrors, this,
            [this](const QList<QSslError> &errors) { sslErrors = errors; });
    socket->connectToHostEncrypted(host.host(), quint16(host.port(443)));
}

void Http2Connection::onEncrypted()
{
    // A TLS server may accept a client without agreeing on ALPN; gRPC needs HTTP/2.
    if (socket->sslConfiguration().nextNegotiatedProtocol() != QByteArrayLiteral("h2")) {
        fail(QStringLiteral(
                 "Connection to %1 failed: the server did not agree to HTTP/2 (ALPN \"h2\")")
                 .arg(peer()));
        deliver();
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    nghttp2_session_callbacks *callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeaderCallback);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onDataCallback);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamCloseCallback);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameCallback);
    const int created = nghttp2_session_client_new(&session, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        session = nullptr;
        fail(QStringLiteral("Cannot start HTTP/2 with %1: %2")
                 .arg(peer(), QLatin1String(nghttp2_strerror(created))),
             QGrpcStatus::Internal);
        deliver();
        return;
    }
    // The server closes a connection that does not begin with SETTINGS.
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    state = State::Connected;

    auto held = std::move(waiting);
    waiting.clear();
    for (auto &stream : held)
        submit(std::move(stream));
    flush();
    if (state == State::Connected && socket->bytesAvailable() > 0)
        onReadyRead();
    else
        deliver();
}

void Http2Connection::submit(std::unique_ptr<Stream> stream)
{
    const QByteArray path =
        '/' + QByteArray(stream->operation->service().data(), stream->operation->service().size()) +
        '/' + QByteArray(stream->operation->method().data(), stream->operation->method().size());
    const QByteArray authority = host.authority(QUrl::FullyEncoded).toLatin1();
    static const QByteArray post("POST"), https("https"), grpc("application/grpc"),
        trailers("trailers"), identity("identity");
    const nghttp2_nv headers[] = {header(":method", post),
                                  header(":scheme", https),
                                  header(":path", path),
                                  header(":authority", authority),
                                  header("content-type", grpc),
                                  header("te", trailers),
                                  header("grpc-accept-encoding", identity)};
    nghttp2_data_provider provider;
    provider.source.ptr = stream.get();
    provider.read_callback = readRequest;
    const int32_t id = nghttp2_submit_request(session, nullptr, headers, std::size(headers),
                                              &provider, stream.get());
    if (id < 0) {
        outcomes.push_back(
            {stream->operation,
             {QGrpcStatus::Internal,
              QStringLiteral("Cannot start the call: %1").arg(QLatin1String(nghttp2_strerror(id)))},
             {}});
        return;
    }
    stream->id = id;
    streams.emplace(id, std::move(stream));
}

void Http2Connection::flush()
{
    // Everything nghttp2 has to send goes out in one write, at once rather than on the next
    // turn of the event loop.
    QByteArray out;
    while (session) {
        const uint8_t *data = nullptr;
        const ssize_t size = nghttp2_session_mem_send(session, &data);
        if (size < 0) {
            fail(QStringLiteral("HTTP/2 failure on the connection to %1: %2")
                     .arg(peer(), QLatin1String(nghttp2_strerror(int(size)))),
                 QGrpcStatus::Internal);
            return;
        }
        if (size == 0)
            break;
        out.append(reinterpret_cast<const char *>(data), size);
    }
    if (!out.isEmpty()) {
        socket->write(out);
        socket->flush();
    }
    if (session && !nghttp2_session_want_read(session) && !nghttp2_session_want_write(session))
        fail(QStringLiteral("Connection to %1 was closed").arg(peer()));
}

void Http2Connection::onReadyRead()
{
    if (state != State::Connected)
        return;
    const QByteArray data = socket->readAll();
    const ssize_t read = nghttp2_session_mem_recv(
        session, reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
    if (read < 0) {
        fail(QStringLiteral("HTTP/2 failure on the connection to %1: %2")
                 .arg(peer(), QLatin1String(nghttp2_strerror(int(read)))),
             QGrpcStatus::Internal);
    } else {
        flush();
    }
    deliver();
}

void Http2Connection::onSocketError()
{
    if (state == State::Closed)
        return;
    QString reason;
    if (state != State::Connected) {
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
    fail(reason);
    deliver();
}

void Http2Connection::onHeader(Stream *stream, int category, bool endsStream, QByteArrayView name,
                               QByteArrayView value)
{
    if (state == State::Closed)
        return;
    if (category == NGHTTP2_HCAT_RESPONSE)
        stream->answered = true;
    if (name == ":status") {
        stream->httpStatus = value.toInt();
    } else if (!endsStream) {
        // A status counts only in the trailers or in a trailers-only answer.
    } else if (name == "grpc-status") {
        stream->hasStatus = true;
        stream->grpcStatus = value.toByteArray();
    } else if (name == "grpc-message") {
        stream->grpcMessage = value.toByteArray();
    }
}

void Http2Connection::onData(Stream *stream, QByteArrayView data)
{
    if (state == State::Closed)
        return;
    if (stream->body.size() + data.size() > maxReplySize + headerSize) {
        stream->tooLarge = true;
        stream->body.clear();
    }
    if (!stream->tooLarge)
        stream->body.append(data);
}

void Http2Connection::onStreamClose(Stream *stream, uint32_t errorCode)
{
    if (state == State::Closed)
        return;
    auto node = streams.extract(stream->id);
    if (node.empty())
        return;
    const std::unique_ptr<Stream> ended = std::move(node.mapped());

    // Refused before the server looked at it: the one case gRPC lets a client send again.
    if (!ended->answered && errorCode == NGHTTP2_REFUSED_STREAM && ended->mayRetry) {
        refused.push_back(ended->operation);
        return;
    }

    Outcome outcome{ended->operation, {}, {}};
    if (!ended->answered) {
        outcome.status = {
            fromHttp2Error(errorCode),
            QStringLiteral("The server reset the call without answering (HTTP/2 error %1)")
                .arg(errorCode)};
    } else if (ended->httpStatus != 200) {
        outcome.status = {
            fromHttpStatus(ended->httpStatus),
            QStringLiteral("The server answered with HTTP status %1").arg(ended->httpStatus)};
    } else if (!ended->hasStatus) {
        outcome.status =
            errorCode != NGHTTP2_NO_ERROR
                ? QGrpcStatus(
                      fromHttp2Error(errorCode),
                      QStringLiteral("The server reset the call (HTTP/2 error %1)").arg(errorCode))
                : QGrpcStatus(QGrpcStatus::Unknown,
                              QStringLiteral("The server sent no gRPC status"));
    } else {
        bool valid = false;
        const int code = ended->grpcStatus.toInt(&valid);
        const QString message =
            QString::fromUtf8(QByteArray::fromPercentEncoding(ended->grpcMessage));
        if (!valid || code < QGrpcStatus::Ok || code > QGrpcStatus::Unauthenticated) {
            outcome.status = {QGrpcStatus::Unknown,
                              QStringLiteral("Invalid gRPC status \"%1\": %2")
                                  .arg(QString::fromLatin1(ended->grpcStatus), message)};
        } else if (code != QGrpcStatus::Ok) {
            outcome.status = {QGrpcStatus::StatusCode(code), message};
        } else if (ended->tooLarge) {
            outcome.status = {
                QGrpcStatus::ResourceExhausted,
                QStringLiteral("The reply is larger than %1 bytes").arg(maxReplySize)};
        } else {
            // A unary reply is exactly one uncompressed message.
            const QByteArray &body = ended->body;
            qsizetype position = 0;
            int messages = 0;
            while (position < body.size() && outcome.status.code() == QGrpcStatus::Ok) {
                const quint32 length =
                    body.size() - position >= headerSize
                        ? qFromBigEndian<quint32>(body.constData() + position + 1)
                        : 0;
                if (body.size() - position < headerSize ||
                    body.size() - position - headerSize < qsizetype(length)) {
                    outcome.status = {QGrpcStatus::Internal,
                                      QStringLiteral("The reply ends inside a message")};
                } else if (body.at(position) != 0) {
                    outcome.status = {
                        QGrpcStatus::Internal,
                        QStringLiteral("The reply is compressed, but no compression was agreed")};
                } else {
                    outcome.data = body.mid(position + headerSize, length);
                    ++messages;
                    position += headerSize + length;
                }
            }
            if (outcome.status.code() == QGrpcStatus::Ok && messages != 1) {
                outcome.status = {
                    QGrpcStatus::Unimplemented,
                    QStringLiteral("Expected one reply message, received %1").arg(messages)};
            }
        }
    }
    if (outcome.status.code() != QGrpcStatus::Ok)
        outcome.data.clear();
    outcomes.push_back(std::move(outcome));
}

void Http2Connection::onGoAway()
{
    // Streams above the server's last one come back refused; the others still finish here.
    goingAway = true;
}

void Http2Connection::fail(const QString &message, QGrpcStatus::StatusCode code)
{
    if (state == State::Closed)
        return;
    state = State::Closed;
    auto running = std::move(streams);
    streams.clear();
    if (session) {
        nghttp2_session_del(session);
        session = nullptr;
    }
    for (auto &stream : waiting)
        outcomes.push_back({stream->operation, {code, message}, {}});
    for (auto &[id, stream] : running)
        outcomes.push_back({stream->operation, {code, message}, {}});
    waiting.clear();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
}

void Http2Connection::deliver()
{
    if (delivering || starting)
        return;
    delivering = true;
    QPointer<Http2Connection> self(this);
    while (!refused.empty() || !outcomes.empty()) {
        const auto again = std::move(refused);
        refused.clear();
        for (const Operation &operation : again) {
            if (retry)
                retry(operation);
        }
        const auto ended = std::move(outcomes);
        outcomes.clear();
        for (const Outcome &outcome : ended) {
            // A handler may delete the client and with it the channel; then nothing more is told.
            if (!self || abandoned)
                return;
            if (outcome.status.code() == QGrpcStatus::Ok)
                emit outcome.operation->dataReady(outcome.data);
            else
                emit outcome.operation->errorOccurred(outcome.status);
            emit outcome.operation->finished();
        }
    }
    delivering = false;
    if (!abandoned && done && (state == State::Closed || (goingAway && idle())))
        done();
}

void Http2Connection::abandon()
{
    if (abandoned)
        return;
    abandoned = true;
    retry = nullptr;
    done = nullptr;
    std::vector<Operation> operations;
    for (auto &stream : waiting)
        operations.push_back(stream->operation);
    for (auto &[id, stream] : streams)
        operations.push_back(stream->operation);
    for (auto &outcome : outcomes)
        operations.push_back(outcome.operation);
    operations.insert(operations.end(), refused.begin(), refused.end());
    state = State::Closed;
    if (session) {
        nghttp2_session_del(session);
        session = nullptr;
    }
    streams.clear();
    waiting.clear();
    outcomes.clear();
    refused.clear();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
    // Let go of the replies that the call kept alive.
    for (const Operation &operation : operations)
        QObject::disconnect(operation.get(), &QGrpcChannelOperation::finished, nullptr, nullptr);
}

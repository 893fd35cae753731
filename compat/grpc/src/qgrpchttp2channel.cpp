/*
 * Sends calls over HTTP/2 connections, only one of which takes new calls at a time. When there is
 * none, or it no longer accepts calls, the private part opens another to the configured host with
 * the TLS settings and makes it current. Older connections stay in the list until they report
 * finished, and are then removed and deleted later. A call that a connection refuses comes back
 * and is started once more, without leave to retry again, and every reply shares one protobuf
 * serializer.
 */
#include "qgrpchttp2channel.h"

#include "http2connection.h"
#include "qgrpcchanneloperation.h"

#include <QProtobufSerializer>

#include <algorithm>
#include <vector>

class QGrpcHttp2ChannelPrivate
{
public:
    explicit QGrpcHttp2ChannelPrivate(const QGrpcChannelOptions &options);
    ~QGrpcHttp2ChannelPrivate();

    void call(const Http2Connection::Operation &operation, bool mayRetry);

    QUrl host;
    QSslConfiguration ssl;
    Http2Connection *current = nullptr;         // takes the new calls
    std::vector<Http2Connection *> connections; // current and those still finishing calls
    // Made once and handed to every reply, so all calls decode with the same serializer.
    std::shared_ptr<QAbstractProtobufSerializer> serializer;
};

QGrpcHttp2ChannelPrivate::QGrpcHttp2ChannelPrivate(const QGrpcChannelOptions &options)
    : host(options.host()),
      ssl(options.sslConfiguration().value_or(QSslConfiguration::defaultConfiguration())),
      serializer(std::make_shared<QProtobufSerializer>())
{
    // gRPC needs HTTP/2: offer it when the configuration offers nothing.
    if (ssl.allowedNextProtocols().isEmpty())
        ssl.setAllowedNextProtocols({QByteArrayLiteral("h2")});
}

QGrpcHttp2ChannelPrivate::~QGrpcHttp2ChannelPrivate()
{
    // A connection may be telling a handler that is destroying the channel: it goes later.
    for (Http2Connection *connection : connections) {
        connection->abandon();
        connection->deleteLater();
    }
}

void QGrpcHttp2ChannelPrivate::call(const Http2Connection::Operation &operation, bool mayRetry)
{
    // For example, once the current connection stops accepting, the next call opens a new one
    // while the old one finishes its calls.
    if (!current || !current->acceptsCalls()) {
        auto *connection = new Http2Connection(host, ssl);
        // A refused operation goes round once more with mayRetry false, on the current connection
        // or a new one; the connection is the context object, so the link is dropped when the
        // connection is deleted.
        QObject::connect(
            connection, &Http2Connection::refused, connection,
            [this](const Http2Connection::Operation &refused) { call(refused, false); });
        QObject::connect(
            connection, &Http2Connection::finished, connection,
            [this, connection] {
                // Drop the finished connection from the list and stop using it as current so that
                // the next call opens a fresh one; it is deleted later because its own signal is
                // still running.
                connections.erase(std::remove(connections.begin(), connections.end(), connection),
                                  connections.end());
                if (current == connection)
                    current = nullptr;
                connection->deleteLater();
            },
            Qt::SingleShotConnection);
        connections.push_back(connection);
        current = connection;
    }
    current->start(operation, mayRetry);
}

QGrpcHttp2Channel::QGrpcHttp2Channel(const QGrpcChannelOptions &channelOptions)
    : QAbstractGrpcChannel(channelOptions),
      d(std::make_unique<QGrpcHttp2ChannelPrivate>(channelOptions))
{
}

QGrpcHttp2Channel::~QGrpcHttp2Channel() = default;

std::shared_ptr<QAbstractProtobufSerializer> QGrpcHttp2Channel::serializer() const
{
    return d->serializer;
}

void QGrpcHttp2Channel::call(std::shared_ptr<QGrpcChannelOperation> operation)
{
    // A first attempt may be retried; a refused operation comes back through the private call with
    // false.
    d->call(operation, true);
}

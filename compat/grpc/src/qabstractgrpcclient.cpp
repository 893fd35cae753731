/*
 * Sends unary calls through a shared channel attached to the client, and only from the thread the
 * client lives in. call wraps the method, service name, argument and options in a channel
 * operation and builds a reply around it. It keeps both in a map keyed by the operation until the
 * operation reports it has finished, and the caller gets the reply. A failure with no reply to
 * report on, such as a wrong thread or no channel, goes out on the client's errorOccurred signal,
 * and replies forward their errors there too.
 */
#include "qabstractgrpcclient.h"

#include "qabstractgrpcchannel.h"
#include "qgrpcchanneloperation.h"

#include <QAbstractProtobufSerializer>
#include <QThread>

QAbstractGrpcClient::QAbstractGrpcClient(QLatin1StringView serviceName, QObject *parent)
    : QObject(parent), service(serviceName.data(), serviceName.size())
{
}

QAbstractGrpcClient::~QAbstractGrpcClient() = default;

void QAbstractGrpcClient::attachChannel(std::shared_ptr<QAbstractGrpcChannel> channel)
{
    // Attaching from another thread is refused with an error, and the channel already attached
    // stays as it was.
    if (thread() != QThread::currentThread()) {
        emit errorOccurred(
            {QGrpcStatus::Unknown,
             QStringLiteral(
                 "QAbstractGrpcClient::attachChannel was called from a different thread.")});
        return;
    }
    // The client shares ownership of the channel; each call already made keeps its own weak link
    // to the channel it went out on.
    attached = std::move(channel);
    // A channel that has gone ends its calls silently: nobody will report them.
    for (auto it = running.begin(); it != running.end();)
        it = it->second.channel.expired() ? running.erase(it) : std::next(it);
}

std::shared_ptr<QAbstractProtobufSerializer> QAbstractGrpcClient::serializer() const
{
    // Null while no channel is attached; trySerialize turns that into an error signal instead of a
    // result.
    return attached ? attached->serializer() : nullptr;
}

std::optional<QByteArray> QAbstractGrpcClient::trySerialize(const QProtobufMessage &arg)
{
    const std::shared_ptr<QAbstractProtobufSerializer> channelSerializer = serializer();
    if (!channelSerializer) {
        emit errorOccurred(
            {QGrpcStatus::Unknown, QStringLiteral("Serializing failed. Serializer is not ready.")});
        return std::nullopt;
    }
    return channelSerializer->serialize(&arg);
}

std::shared_ptr<QGrpcCallReply> QAbstractGrpcClient::call(QLatin1StringView method,
                                                          QByteArrayView arg,
                                                          const QGrpcCallOptions &options)
{
    // The channel and its replies belong to the client's thread.
    if (thread() != QThread::currentThread()) {
        emit errorOccurred(
            {QGrpcStatus::Unknown,
             QStringLiteral("QAbstractGrpcClient::call was called from a different thread.")});
        // An empty pointer: no reply exists, so the error can only go out on the client.
        return {};
    }
    if (!attached) {
        emit errorOccurred(
            {QGrpcStatus::Unknown, QStringLiteral("No channel is attached to the client.")});
        return {};
    }
    auto operation =
        std::make_shared<QGrpcChannelOperation>(method, QLatin1StringView(service), arg, options);
    auto reply = std::make_shared<QGrpcCallReply>(operation, attached->serializer());
    connect(reply.get(), &QGrpcCallReply::errorOccurred, this, &QAbstractGrpcClient::errorOccurred);
    // The reply lives until the channel reports its end. This connection comes after the reply's
    // own, so the caller's handlers have run when the reply is let go.
    running.emplace(operation.get(), Running{reply, attached});
    // Single-shot and keyed by the raw operation pointer, which stays valid while the entry holds
    // the reply that shares ownership of the operation.
    connect(
        operation.get(), &QGrpcChannelOperation::finished, this,
        [this, key = operation.get()] { running.erase(key); }, Qt::SingleShotConnection);
    // The entry and its erasing connection are in place before the channel starts, so an end
    // reported during this call still clears the entry; the local reply keeps the returned object
    // alive.
    attached->call(operation);
    return reply;
}

/*
 * Base class for generated gRPC clients. A client names its service and has a channel attached,
 * and its generated methods call the template call. That call serializes the argument with the
 * channel's serializer and hands the bytes to the byte-level call, which returns a QGrpcCallReply.
 * Each running call is kept in a map keyed by its channel operation, together with its reply and
 * the channel it went out on.
 */
#pragma once

#include <QtGrpc/qgrpccalloptions.h>
#include <QtGrpc/qgrpccallreply.h>
#include <QtGrpc/qgrpcstatus.h>

#include <QObject>

#include <map>
#include <memory>
#include <optional>

class QAbstractGrpcChannel;
class QAbstractProtobufSerializer;
class QGrpcChannelOperation;
class QProtobufMessage;

class QAbstractGrpcClient : public QObject
{
    Q_OBJECT
public:
    ~QAbstractGrpcClient() override;

    void attachChannel(std::shared_ptr<QAbstractGrpcChannel> channel);
    std::shared_ptr<QAbstractGrpcChannel> channel() const { return attached; }

signals:
    void errorOccurred(const QGrpcStatus &status);

protected:
    explicit QAbstractGrpcClient(QLatin1StringView service, QObject *parent = nullptr);

    // The unary call of the generated methods: serializes arg with the channel's serializer.
    template <typename ParamType>
    std::shared_ptr<QGrpcCallReply> call(QLatin1StringView method, const QProtobufMessage &arg,
                                         const QGrpcCallOptions &options)
    {
        const std::optional<QByteArray> argData = trySerialize(arg);
        // If serialization fails, a null reply is returned and no call is started, so callers must
        // check the pointer before connecting to it.
        if (!argData)
            return {};
        return call(method, *argData, options);
    }

    std::shared_ptr<QGrpcCallReply> call(QLatin1StringView method, QByteArrayView arg,
                                         const QGrpcCallOptions &options);
    std::shared_ptr<QAbstractProtobufSerializer> serializer() const;

private:
    struct Running
    {
        std::shared_ptr<QGrpcCallReply> reply;
        // Weak, so a running call does not keep its channel alive, and the entry can tell when
        // that channel is gone.
        std::weak_ptr<QAbstractGrpcChannel> channel;
    };

    std::optional<QByteArray> trySerialize(const QProtobufMessage &arg);

    QByteArray service;
    std::shared_ptr<QAbstractGrpcChannel> attached;
    // The replies of the calls still running, kept until their channel reports the end or goes.
    std::map<const QGrpcChannelOperation *, Running> running;
};

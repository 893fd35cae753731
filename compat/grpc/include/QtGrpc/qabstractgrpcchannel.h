#pragma once

#include <QtGrpc/qgrpcchanneloptions.h>

#include <memory>

class QAbstractProtobufSerializer;
class QGrpcChannelOperation;

class QAbstractGrpcChannel
{
public:
    virtual ~QAbstractGrpcChannel();

    virtual std::shared_ptr<QAbstractProtobufSerializer> serializer() const = 0;
    const QGrpcChannelOptions &channelOptions() const noexcept { return options; }

protected:
    explicit QAbstractGrpcChannel(const QGrpcChannelOptions &options);

    // Starts a unary call. The channel reports its end through the operation's signals: dataReady
    // and finished, or errorOccurred and finished.
    virtual void call(std::shared_ptr<QGrpcChannelOperation> operation) = 0;

private:
    friend class QAbstractGrpcClient;
    Q_DISABLE_COPY_MOVE(QAbstractGrpcChannel)
    QGrpcChannelOptions options;
};

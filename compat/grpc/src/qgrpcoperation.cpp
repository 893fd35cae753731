#include "qgrpcoperation.h"

#include "qgrpcchanneloperation.h"

QGrpcOperation::QGrpcOperation(std::shared_ptr<QGrpcChannelOperation> channelOperation,
                               std::shared_ptr<QAbstractProtobufSerializer> serializer)
    : channelOperation(std::move(channelOperation)), serializer(std::move(serializer))
{
    QGrpcChannelOperation *operation = this->channelOperation.get();
    connect(operation, &QGrpcChannelOperation::dataReady, this,
            [this](const QByteArray &data) { replyData = data; });
    connect(operation, &QGrpcChannelOperation::errorOccurred, this, &QGrpcOperation::errorOccurred);
    connect(operation, &QGrpcChannelOperation::finished, this, &QGrpcOperation::finished);
}

QGrpcOperation::~QGrpcOperation() = default;

void QGrpcOperation::deserializeInto(QProtobufMessage *message) const
{
    Q_UNUSED(message);
}

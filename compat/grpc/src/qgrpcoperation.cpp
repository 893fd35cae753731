/*
 * Binds an operation to its channel operation: it keeps the last data the channel reports and
 * forwards the channel's errors and its end as its own signals. deserializeInto decodes the kept
 * bytes into a message with the serializer it was given. On failure it turns the serializer's
 * error kind into a gRPC status on errorOccurred.
 */
#include "qgrpcoperation.h"

#include "qgrpcchanneloperation.h"

#include <QAbstractProtobufSerializer>

QGrpcOperation::QGrpcOperation(std::shared_ptr<QGrpcChannelOperation> source,
                               std::shared_ptr<QAbstractProtobufSerializer> replySerializer)
    : channelOperation(std::move(source)), serializer(std::move(replySerializer))
{
    QGrpcChannelOperation *operation = this->channelOperation.get();
    // Each dataReady replaces what was kept, so only the latest bytes are ever decoded.
    connect(operation, &QGrpcChannelOperation::dataReady, this,
            [this](const QByteArray &data) { replyData = data; });
    connect(operation, &QGrpcChannelOperation::errorOccurred, this, &QGrpcOperation::errorOccurred);
    connect(operation, &QGrpcChannelOperation::finished, this, &QGrpcOperation::finished);
}

QGrpcOperation::~QGrpcOperation() = default;

void QGrpcOperation::deserializeInto(QProtobufMessage *message) const
{
    // Without a serializer nothing is decoded and no error is emitted; a successful decode also
    // returns quietly.
    if (!serializer || serializer->deserialize(message, replyData))
        return;
    using Error = QAbstractProtobufSerializer::DeserializationError;
    switch (serializer->deserializationError()) {
    case Error::InvalidHeaderError:
        emit errorOccurred(
            {QGrpcStatus::InvalidArgument,
             QStringLiteral("Response deserialization failed: invalid field found.")});
        break;
    case Error::UnexpectedEndOfStreamError:
        emit errorOccurred(
            {QGrpcStatus::OutOfRange, QStringLiteral("Invalid size of received buffer.")});
        break;
    case Error::NoDeserializerError:
        emit errorOccurred({QGrpcStatus::InvalidArgument,
                            QStringLiteral("No deserializer was found for a given type.")});
        break;
    default:
        emit errorOccurred(
            {QGrpcStatus::InvalidArgument, serializer->deserializationErrorString()});
        break;
    }
}

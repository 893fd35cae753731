/*
 * The reply of a unary call: an operation bound to its channel operation and to the serializer it
 * decodes with.
 */
#include "qgrpccallreply.h"

QGrpcCallReply::QGrpcCallReply(std::shared_ptr<QGrpcChannelOperation> operation,
                               std::shared_ptr<QAbstractProtobufSerializer> replySerializer)
    : QGrpcOperation(std::move(operation), std::move(replySerializer))
{
}

QGrpcCallReply::~QGrpcCallReply() = default;

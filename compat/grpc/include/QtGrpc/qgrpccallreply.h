/*
 * The reply to one unary call: a QGrpcOperation built from the channel's operation and the
 * serializer that reads its answer.
 */
#pragma once

#include <QtGrpc/qgrpcoperation.h>

class QGrpcCallReply final : public QGrpcOperation
{
    Q_OBJECT
public:
    QGrpcCallReply(std::shared_ptr<QGrpcChannelOperation> channelOperation,
                   std::shared_ptr<QAbstractProtobufSerializer> serializer);
    ~QGrpcCallReply() override;
};

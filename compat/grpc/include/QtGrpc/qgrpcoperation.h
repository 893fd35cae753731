#pragma once

#include <QtGrpc/qgrpcstatus.h>

#include <QByteArray>
#include <QObject>

#include <memory>

class QAbstractProtobufSerializer;
class QGrpcChannelOperation;
class QProtobufMessage;

class QGrpcOperation : public QObject
{
    Q_OBJECT
public:
    ~QGrpcOperation() override;

    // The reply as T. A parse failure is reported on errorOccurred before the fields read so far
    // are returned; without a serializer the message keeps its defaults.
    template <typename T> T read() const
    {
        T value;
        deserializeInto(&value);
        return value;
    }

    QByteArray data() const { return replyData; }

signals:
    void finished();
    void errorOccurred(const QGrpcStatus &status) const;

protected:
    QGrpcOperation(std::shared_ptr<QGrpcChannelOperation> source,
                   std::shared_ptr<QAbstractProtobufSerializer> replySerializer);

private:
    void deserializeInto(QProtobufMessage *message) const;

    std::shared_ptr<QGrpcChannelOperation> channelOperation;
    std::shared_ptr<QAbstractProtobufSerializer> serializer;
    QByteArray replyData;
};

/*
 * Declares the binary-format serializer, whose private part keeps the error of the last
 * deserialization for the two accessors; copying and moving are disabled, so each instance keeps
 * its own error state.
 */
#ifndef QPROTOBUFSERIALIZER_H
#define QPROTOBUFSERIALIZER_H

#include <QtProtobuf/qabstractprotobufserializer.h>
#include <QtProtobuf/qprotobufregistration.h>

#include <memory>

class QProtobufSerializerPrivate;

// The protobuf binary wire format. Unknown fields are skipped on reading.
class QProtobufSerializer : public QAbstractProtobufSerializer
{
public:
    QProtobufSerializer();
    ~QProtobufSerializer() override;

    DeserializationError deserializationError() const override;
    QString deserializationErrorString() const override;

protected:
    QByteArray serializeMessage(const QProtobufMessage *message) const override;
    bool deserializeMessage(QProtobufMessage *message, QByteArrayView data) const override;

private:
    Q_DISABLE_COPY_MOVE(QProtobufSerializer)
    std::unique_ptr<QProtobufSerializerPrivate> d_ptr;
};

#endif

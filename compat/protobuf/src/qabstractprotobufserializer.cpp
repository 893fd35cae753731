/*
 * The public serialize and deserialize calls forward unchanged to the virtual methods each format
 * implements.
 */
#include <QtProtobuf/qabstractprotobufserializer.h>

QAbstractProtobufSerializer::~QAbstractProtobufSerializer() = default;

QByteArray QAbstractProtobufSerializer::serialize(const QProtobufMessage *message) const
{
    return serializeMessage(message);
}

bool QAbstractProtobufSerializer::deserialize(QProtobufMessage *message, QByteArrayView data) const
{
    return deserializeMessage(message, data);
}

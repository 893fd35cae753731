/*
 * Declares the serializer interface: the public serialize and deserialize calls forward to the
 * protected serializeMessage and deserializeMessage that a format implements, and the two error
 * accessors report on the last deserialization.
 */
#ifndef QABSTRACTPROTOBUFSERIALIZER_H
#define QABSTRACTPROTOBUFSERIALIZER_H

#include <QtCore/qbytearray.h>
#include <QtCore/qbytearrayview.h>
#include <QtCore/qstring.h>

class QProtobufMessage;

class QAbstractProtobufSerializer
{
public:
    /* Kinds of failure a deserialization reports; NoError after a successful one. */
    enum class DeserializationError {
        NoError,
        InvalidHeaderError,
        NoDeserializerError,
        UnexpectedEndOfStreamError,
        InvalidFormatError,
    };

    virtual ~QAbstractProtobufSerializer();

    QByteArray serialize(const QProtobufMessage *message) const;
    bool deserialize(QProtobufMessage *message, QByteArrayView data) const;

    virtual DeserializationError deserializationError() const = 0;
    virtual QString deserializationErrorString() const = 0;

protected:
    virtual QByteArray serializeMessage(const QProtobufMessage *message) const = 0;
    virtual bool deserializeMessage(QProtobufMessage *message, QByteArrayView data) const = 0;
};

#endif

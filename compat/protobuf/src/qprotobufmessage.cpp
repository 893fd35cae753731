/*
 * Implements message copying and comparison on the shared private data: copies share it, and a
 * move assignment swaps it.
 */
#include "qprotobufmessage_p.h"

QProtobufMessage::QProtobufMessage(const QMetaObject *metaObject)
    : d_ptr(new QProtobufMessagePrivate(metaObject))
{
}

QProtobufMessage::QProtobufMessage(const QProtobufMessage &other) = default;

QProtobufMessage::QProtobufMessage(QProtobufMessage &&other) noexcept = default;

QProtobufMessage &QProtobufMessage::operator=(const QProtobufMessage &other) = default;

QProtobufMessage &QProtobufMessage::operator=(QProtobufMessage &&other) noexcept
{
    d_ptr.swap(other.d_ptr);
    return *this;
}

QProtobufMessage::~QProtobufMessage() = default;

bool QProtobufMessage::isEqual(const QProtobufMessage &lhs, const QProtobufMessage &rhs) noexcept
{
    // The same private data, two null pointers included, is equal; otherwise both must hold data
    // bound to the same meta-object.
    if (lhs.d_ptr == rhs.d_ptr)
        return true;
    return lhs.d_ptr && rhs.d_ptr && lhs.d_ptr->metaObject == rhs.d_ptr->metaObject;
}

/*
 * Private data of a message: the meta-object of its class, shared between copies; metaObjectOf
 * needs a message whose data pointer is set.
 */
#ifndef QPROTOBUFMESSAGE_P_H
#define QPROTOBUFMESSAGE_P_H

#include <QtProtobuf/qprotobufmessage.h>

class QProtobufMessagePrivate : public QSharedData
{
public:
    explicit QProtobufMessagePrivate(const QMetaObject *type) : metaObject(type) {}

    static const QMetaObject *metaObjectOf(const QProtobufMessage *message) noexcept
    {
        return message->d_ptr->metaObject;
    }

    const QMetaObject *metaObject;
};

#endif

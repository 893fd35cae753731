/*
 * Holds only an explicitly shared pointer to private data with the message class's meta-object;
 * copies share that data, and the serializer finds each message's field plan through it.
 */
#ifndef QPROTOBUFMESSAGE_H
#define QPROTOBUFMESSAGE_H

#include <QtCore/qobjectdefs.h>
#include <QtCore/qshareddata.h>

class QProtobufMessagePrivate;

// Base of every generated message: binds the message to its class's meta-object.
class QProtobufMessage
{
    Q_GADGET

public:
    QProtobufMessage(const QProtobufMessage &other);
    QProtobufMessage(QProtobufMessage &&other) noexcept;
    QProtobufMessage &operator=(const QProtobufMessage &other);
    QProtobufMessage &operator=(QProtobufMessage &&other) noexcept;
    ~QProtobufMessage();

protected:
    explicit QProtobufMessage(const QMetaObject *metaObject);

    // Compares the shared data only, not field values.
    static bool isEqual(const QProtobufMessage &lhs, const QProtobufMessage &rhs) noexcept;

private:
    friend class QProtobufMessagePrivate;
    QExplicitlySharedDataPointer<QProtobufMessagePrivate> d_ptr;
};

#endif

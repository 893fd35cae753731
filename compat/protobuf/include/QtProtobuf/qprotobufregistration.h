#ifndef QPROTOBUFREGISTRATION_H
#define QPROTOBUFREGISTRATION_H

#include <QtProtobuf/qprotobufpropertyordering.h>
#include <QtProtobuf/qtprotobuftypes.h>

#include <QtCore/qbytearray.h>
#include <QtCore/qbytearrayview.h>
#include <QtCore/qlist.h>
#include <QtCore/qmetatype.h>
#include <QtCore/qobjectdefs.h>

#include <type_traits>
#include <utility>

class QProtobufMessage;

namespace QtProtobufPrivate {

// One property of a message, read and written by index in place, without a QVariant.
class QProtobufPropertyAccess
{
public:
    // `index` counts from the message class's first own property.
    QProtobufPropertyAccess(const QMetaObject *type, void *message, int index) noexcept
        : metaObject(type), gadget(message), propertyIndex(index)
    {
    }

    // `value` points to a constructed object of the property's type.
    void read(void *value) const { metacall(QMetaObject::ReadProperty, value); }
    void write(void *value) const { metacall(QMetaObject::WriteProperty, value); }

private:
    // The one place that reaches moc's code: the gadget's static meta-call reads or writes the
    // property in place, as QMetaProperty::readOnGadget and writeOnGadget do with a QVariant
    // around it. It relies on moc's arguments for these two calls: the value at argv[0], and for
    // a write a status and flags at argv[2] and argv[3]. tst_protocol_access holds it to
    // QMetaProperty for every field of every message.
    void metacall(QMetaObject::Call call, void *value) const
    {
        int status = -1;
        int flags = 0;
        void *argv[] = {value, nullptr, &status, &flags};
        metaObject->d.static_metacall(static_cast<QObject *>(gadget), call, propertyIndex, argv);
    }

    const QMetaObject *metaObject;
    void *gadget;
    int propertyIndex;
};

// Appends the binary encoding of fields to a buffer.
class QProtobufFieldWriter
{
public:
    void writeVarint(uint fieldNumber, quint64 value);
    void writeString(uint fieldNumber, QStringView text);
    void writeMessage(uint fieldNumber, const QProtobufMessage *message);
    void writeFields(const QProtobufMessage *message);

    // A length-delimited record whose content is appended in between.
    qsizetype beginLengthDelimited(uint fieldNumber);
    void endLengthDelimited(qsizetype contentStart);
    void appendVarint(quint64 value);

    QByteArray take();

private:
    char *reserve(qsizetype count)
    {
        if (used + count > capacity)
            grow(used + count);
        return data + used;
    }
    void grow(qsizetype needed);
    void writeKey(uint fieldNumber, uint wireType);

    QByteArray buffer;
    char *data = nullptr; // buffer's bytes, kept apart to spare QByteArray's checks
    qsizetype capacity = 0;
    qsizetype used = 0;
};

// Reads fields from the binary encoding. Malformed input throws inside the serializer, which
// turns it into its deserialization error; nothing escapes QProtobufSerializer::deserialize.
class QProtobufFieldReader
{
public:
    quint64 readVarint();
    QByteArrayView readLengthDelimited();
    // All values of a repeated varint field record, packed or not.
    QList<quint64> readVarints();
    void parseMessage(QProtobufMessage *message, QByteArrayView data);

    const char *messageName() const noexcept { return fullName; }
    uint fieldNumber() const noexcept { return number; }

private:
    void readKey();
    quint32 readLongKey();
    quint32 readLength();
    void skipField();
    void skipGroup();
    void enterLevel();

    const char *cursor = nullptr;
    const char *limit = nullptr;
    const char *fullName = ""; // of the message read, for the errors
    uint number = 0;           // number and wireType: of the key read last
    uint wireType = 0;
    int depth = -1; // of sub-messages and groups; the message read is at depth 0
};

namespace WireTypes {
enum WireType : uint {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5
};
} // namespace WireTypes

// Wire types as bits of a set.
enum WireTypeBits : quint8 {
    VarintBit = 1 << WireTypes::Varint,
    LengthDelimitedBit = 1 << WireTypes::LengthDelimited
};

struct SerializationHandler
{
    using Serializer = void (*)(QProtobufFieldWriter &, const QProtobufPropertyAccess &, uint);
    using Deserializer = void (*)(QProtobufFieldReader &, const QProtobufPropertyAccess &);

    Serializer serializer = nullptr;
    Deserializer deserializer = nullptr;
    // The wire types the deserializer reads; a field that comes with another is unknown.
    quint8 wireTypes = 0;
};

void registerHandler(QMetaType type, const SerializationHandler &handler);
SerializationHandler findHandler(QMetaType type);
void registerOrdering(QMetaType type, const QProtobufPropertyOrdering &ordering);

template <typename T>
void serializeObject(QProtobufFieldWriter &writer, const QProtobufPropertyAccess &property,
                     uint fieldNumber)
{
    T *value = nullptr;
    property.read(&value);
    if (value)
        writer.writeMessage(fieldNumber, value);
}

template <typename T>
void deserializeObject(QProtobufFieldReader &reader, const QProtobufPropertyAccess &property)
{
    const QByteArrayView data = reader.readLengthDelimited();
    T *held = nullptr;
    property.read(&held);
    // A held sub-message may be shared with copies of the message: merge into an own copy.
    T *target = held ? new T(*held) : new T;
    property.write(&target);
    reader.parseMessage(target, data);
}

template <typename T>
void serializeList(QProtobufFieldWriter &writer, const QProtobufPropertyAccess &property,
                   uint fieldNumber)
{
    QList<T> list;
    property.read(&list);
    for (const T &value : std::as_const(list))
        writer.writeMessage(fieldNumber, &value);
}

// Appends to a list property without copying the list: the stored list is emptied first so
// that `list` holds the only reference while it grows.
template <typename T, typename Append>
void appendToListProperty(const QProtobufPropertyAccess &property, Append append)
{
    QList<T> list;
    property.read(&list);
    QList<T> empty;
    property.write(&empty);
    append(list);
    property.write(&list);
}

template <typename T>
void deserializeList(QProtobufFieldReader &reader, const QProtobufPropertyAccess &property)
{
    const QByteArrayView data = reader.readLengthDelimited();
    T value;
    reader.parseMessage(&value, data);
    appendToListProperty<T>(property, [&value](QList<T> &list) { list.append(std::move(value)); });
}

template <typename E> constexpr quint64 enumToWire(E value) noexcept
{
    // Enums travel as 64-bit two's complement of their 32-bit value.
    return quint64(qint64(qint32(value)));
}

template <typename E> constexpr E enumFromWire(quint64 value) noexcept
{
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(qint32(quint32(value))));
}

template <typename E>
void serializeEnum(QProtobufFieldWriter &writer, const QProtobufPropertyAccess &property,
                   uint fieldNumber)
{
    E value{};
    property.read(&value);
    if (qint32(value) != 0)
        writer.writeVarint(fieldNumber, enumToWire(value));
}

template <typename E>
void deserializeEnum(QProtobufFieldReader &reader, const QProtobufPropertyAccess &property)
{
    E value = enumFromWire<E>(reader.readVarint());
    property.write(&value);
}

template <typename E>
void serializeEnumList(QProtobufFieldWriter &writer, const QProtobufPropertyAccess &property,
                       uint fieldNumber)
{
    QList<E> list;
    property.read(&list);
    if (list.isEmpty())
        return;
    const qsizetype start = writer.beginLengthDelimited(fieldNumber);
    for (E value : std::as_const(list))
        writer.appendVarint(enumToWire(value));
    writer.endLengthDelimited(start);
}

template <typename E>
void deserializeEnumList(QProtobufFieldReader &reader, const QProtobufPropertyAccess &property)
{
    const QList<quint64> values = reader.readVarints();
    appendToListProperty<E>(property, [&values](QList<E> &list) {
        for (quint64 value : values)
            list.append(enumFromWire<E>(value));
    });
}

} // namespace QtProtobufPrivate

template <typename T> inline void qRegisterProtobufType()
{
    T::registerTypes();
    QtProtobufPrivate::registerOrdering(QMetaType::fromType<T>(), T::propertyOrdering);
    QtProtobufPrivate::registerHandler(QMetaType::fromType<T *>(),
                                       {QtProtobufPrivate::serializeObject<T>,
                                        QtProtobufPrivate::deserializeObject<T>,
                                        QtProtobufPrivate::LengthDelimitedBit});
    QtProtobufPrivate::registerHandler(QMetaType::fromType<QList<T>>(),
                                       {QtProtobufPrivate::serializeList<T>,
                                        QtProtobufPrivate::deserializeList<T>,
                                        QtProtobufPrivate::LengthDelimitedBit});
}

template <typename E, std::enable_if_t<std::is_enum_v<E>, bool> = true>
inline void qRegisterProtobufEnumType()
{
    QtProtobufPrivate::registerHandler(QMetaType::fromType<E>(),
                                       {QtProtobufPrivate::serializeEnum<E>,
                                        QtProtobufPrivate::deserializeEnum<E>,
                                        QtProtobufPrivate::VarintBit});
    // Packed or one value per record.
    QtProtobufPrivate::registerHandler(
        QMetaType::fromType<QList<E>>(),
        {QtProtobufPrivate::serializeEnumList<E>, QtProtobufPrivate::deserializeEnumList<E>,
         quint8(QtProtobufPrivate::VarintBit | QtProtobufPrivate::LengthDelimitedBit)});
}

#endif

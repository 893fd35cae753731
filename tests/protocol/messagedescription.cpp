/*
 * Turns a protobuf gadget into text by walking the properties its meta-object declares itself,
 * from propertyOffset on, and describing each value by type. Strings are quoted and the protobuf
 * integer wrappers printed as numbers. Enums appear by key, nested messages recursively, null
 * message pointers as "absent", and lists in brackets. describeMessage and describeValue call each
 * other to handle nesting.
 */
#include "messagedescription.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>
#include <QtCore/QSequentialIterable>
#include <QtCore/QStringList>

namespace {

QString describeValue(const QVariant &value)
{
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QString>())
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (type == QMetaType::fromType<QtProtobuf::int64>())
        return QString::number(qint64(value.value<QtProtobuf::int64>()));
    if (type == QMetaType::fromType<QtProtobuf::int32>())
        return QString::number(qint32(value.value<QtProtobuf::int32>()));
    if (type.flags() & QMetaType::IsEnumeration) {
        // The enum's value is read as an int. Its name comes from the first enumerator the scope
        // declares itself, and a number with no key in that enumerator is printed as the bare
        // number.
        const int number = *static_cast<const int *>(value.constData());
        const QMetaObject *scope = type.metaObject();
        const char *key = nullptr;
        if (scope && scope->enumeratorCount() > 0)
            key = scope->enumerator(scope->enumeratorOffset()).valueToKey(number);
        return key ? QString::fromLatin1(key) : QString::number(number);
    }
    if (type.flags() & QMetaType::PointerToGadget) {
        // A pointer gadget is dereferenced once to reach the message. A null one means the field
        // is not set.
        const void *gadget = *static_cast<const void *const *>(value.constData());
        return gadget ? describeMessage(type.metaObject(), gadget) : QStringLiteral("absent");
    }
    if (type.flags() & QMetaType::IsGadget)
        return describeMessage(type.metaObject(), value.constData());
    // Lists are handled after every message case, and each element goes through describeValue
    // again.
    if (value.canConvert<QSequentialIterable>()) {
        QStringList elements;
        for (const QVariant &element : value.value<QSequentialIterable>())
            elements << describeValue(element);
        return QLatin1Char('[') + elements.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    // Any other type falls back to QVariant's own text conversion.
    return value.toString();
}

} // namespace

QString describeMessage(const QMetaObject *metaObject, const void *gadget)
{
    QStringList fields;
    for (int i = metaObject->propertyOffset(); i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        fields << QString::fromLatin1(property.name()) + QLatin1String(": ") +
                      describeValue(property.readOnGadget(gadget));
    }
    return QString::fromLatin1(metaObject->className()) + QLatin1String(" { ") +
           fields.join(QLatin1String(", ")) + QLatin1String(" }");
}

QString describeMessage(const QVariant &message)
{
    return describeMessage(message.metaType().metaObject(), message.constData());
}

#ifndef QPROTOBUFREGISTRY_P_H
#define QPROTOBUFREGISTRY_P_H

#include <QtProtobuf/qprotobufregistration.h>

#include <vector>

namespace QtProtobufPrivate {

// How the serializer handles one field, worked out once per message type from its field table
// and its meta-object.
struct FieldPlan
{
    enum class Kind : quint8 { String, Bool, Int64, Int32, Handled };

    uint number;
    int propertyIndex;
    Kind kind;
    QMetaType type;
    SerializationHandler handler; // for Handled; empty until a handler is registered
};

struct MessagePlan
{
    const QMetaObject *metaObject = nullptr;
    const char *fullName = "";
    std::vector<FieldPlan> fields;        // in field-number order
    std::vector<qint16> positionByNumber; // field number -> index into fields, -1 if undeclared

    const FieldPlan *find(uint number) const noexcept;
};

// Null when no field table is registered for the message's type.
const MessagePlan *planFor(const QMetaObject *metaObject);

// The handler of a field, looked up again when none was registered as the plan was made.
SerializationHandler handlerOf(const FieldPlan &field);

} // namespace QtProtobufPrivate

#endif

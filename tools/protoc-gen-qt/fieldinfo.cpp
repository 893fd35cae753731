/*
 * Turns protobuf field descriptors into the FieldInfo records the message generator works from.
 * Each record holds the C++ type, the property name and type, the default initialiser and whether
 * the field is scriptable. fromDescriptor handles one field and fails with an error naming it for
 * oneof and optional fields, maps, repeated non-message fields and unlisted scalar types.
 * ofMessage runs it over a message's fields, stopping at the first failure, rejects messages with
 * nested types or enums, and sorts the result by field number.
 */
#include "fieldinfo.h"

#include "names.h"

#include <algorithm>

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

bool FieldInfo::fromDescriptor(const FieldDescriptor *field, FieldInfo *info, std::string *error)
{
    // Sets the error and returns false, so each rejected case is a single return.
    const auto unsupported = [&](const std::string &what) {
        *error = field->full_name() + ": " + what + " is not supported by protoc-gen-qt";
        return false;
    };
    // proto3 optional fields sit in synthetic oneofs, so this one check catches both.
    if (field->containing_oneof())
        return unsupported("a oneof or optional field");
    // Map fields are repeated message fields in the descriptor, so this check must come before
    // is_repeated(), or they would pass as RepeatedMessage.
    if (field->is_map())
        return unsupported("a map field");

    info->descriptor = field;
    info->name = field->name();
    info->upperName = names::capitalized(field->name());
    info->propertyName = field->name();
    info->scriptable = true;

    if (field->is_repeated()) {
        if (field->type() != FieldDescriptor::TYPE_MESSAGE)
            return unsupported("a repeated field of a type other than a message");
        info->kind = Kind::RepeatedMessage;
        info->messageType = names::qualifiedName(field->message_type());
        info->cppType = info->messageType + "Repeated";
        // A repeated field "players" becomes the property playersData, of type <Message>Repeated.
        info->propertyName = field->name() + "Data";
        info->propertyType = info->cppType;
        return true;
    }

    switch (field->type()) {
    case FieldDescriptor::TYPE_STRING:
        info->kind = Kind::String;
        info->cppType = "QString";
        break;
    case FieldDescriptor::TYPE_BOOL:
        info->kind = Kind::Bool;
        info->cppType = "bool";
        info->defaultValue = "false";
        break;
    case FieldDescriptor::TYPE_INT64:
        info->kind = Kind::Int64;
        info->cppType = "QtProtobuf::int64";
        // 64-bit integers are held as QtProtobuf::int64 and are not marked scriptable.
        info->scriptable = false;
        break;
    case FieldDescriptor::TYPE_INT32:
        info->kind = Kind::Int32;
        info->cppType = "QtProtobuf::int32";
        break;
    case FieldDescriptor::TYPE_ENUM:
        info->kind = Kind::Enum;
        info->cppType = names::qualifiedName(field->enum_type());
        // proto3 enums start with their zero value.
        info->defaultValue =
            names::enumGadget(field->enum_type()) + "::" + field->enum_type()->value(0)->name();
        break;
    case FieldDescriptor::TYPE_MESSAGE:
        info->kind = Kind::Message;
        info->messageType = names::qualifiedName(field->message_type());
        info->cppType = info->messageType;
        // Sub-messages are exposed by pointer under a name ending in _p, and are not scriptable.
        info->propertyName = field->name() + "_p";
        info->propertyType = info->messageType + " *";
        info->scriptable = false;
        break;
    default:
        return unsupported(std::string("a field of type ") + field->type_name());
    }
    // Only the message case has set propertyType by now; scalar and enum fields use their cppType.
    if (info->propertyType.empty())
        info->propertyType = info->cppType;
    return true;
}

bool FieldInfo::ofMessage(const Descriptor *message, std::vector<FieldInfo> *fields,
                          std::string *error)
{
    if (message->nested_type_count() > 0 || message->enum_type_count() > 0) {
        *error = message->full_name() + ": nested types are not supported by protoc-gen-qt";
        return false;
    }
    // If a later field fails, fields keeps the entries already pushed.
    for (int i = 0; i < message->field_count(); ++i) {
        FieldInfo info;
        if (!fromDescriptor(message->field(i), &info, error))
            return false;
        fields->push_back(info);
    }
    // Properties, the field table and comparisons all go in field-number order.
    std::stable_sort(fields->begin(), fields->end(), [](const FieldInfo &a, const FieldInfo &b) {
        return a.descriptor->number() < b.descriptor->number();
    });
    return true;
}

#ifndef QPROTOBUFPROPERTYORDERING_H
#define QPROTOBUFPROPERTYORDERING_H

#include <QtCore/qglobal.h>
#include <QtCore/qstringview.h>
#include <QtCore/qutf8stringview.h>

namespace QtProtobufPrivate {

// The field table of one message: its full protobuf name and, in field-number order, each
// field's number, the index of its property, its JSON name and its flags.
struct QProtobufPropertyOrdering
{
    struct Field
    {
        uint fieldNumber;
        uint propertyIndex;
        const char *jsonName;
        uint flags;
    };

    const char *messageFullName;
    const Field *fields;
    uint fieldCount;

    QUtf8StringView fullName() const noexcept { return QUtf8StringView(messageFullName); }
};

} // namespace QtProtobufPrivate

#endif

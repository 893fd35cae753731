#include "messagefile.h"

#include "fieldinfo.h"
#include "names.h"

#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <map>
#include <memory>
#include <vector>

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::compiler::GeneratorContext;
using google::protobuf::io::Printer;
using Vars = std::map<std::string, std::string>;
using Kind = FieldInfo::Kind;

namespace {

struct Message
{
    const Descriptor *descriptor;
    std::vector<FieldInfo> fields;
};

Vars messageVars(const Descriptor *message)
{
    return {{"class", message->name()},
            {"qualified", names::qualifiedName(message)},
            {"full_name", message->full_name()}};
}

Vars fieldVars(const Message &message, const FieldInfo &field, size_t index)
{
    Vars vars = messageVars(message.descriptor);
    vars["name"] = field.name;
    vars["upper"] = field.upperName;
    vars["type"] = field.cppType;
    vars["sub"] = field.messageType;
    vars["property"] = field.propertyName;
    vars["property_type"] = field.propertyType;
    vars["scriptable"] = field.scriptable ? "true" : "false";
    vars["number"] = std::to_string(field.descriptor->number());
    vars["index"] = std::to_string(index);
    vars["json"] = field.descriptor->json_name();
    return vars;
}

void openNamespace(Printer &p, const FileDescriptor *file)
{
    p.Print("namespace $ns$ {\n\n", "ns", names::cppNamespace(file));
}

void closeNamespace(Printer &p, const FileDescriptor *file)
{
    p.Print("} // namespace $ns$\n", "ns", names::cppNamespace(file));
}

void writeEnumDeclaration(Printer &p, const EnumDescriptor *enumType)
{
    p.Print("namespace $gadget$ {\n"
            "Q_NAMESPACE\n\n"
            "enum $name$ : int32_t {\n",
            "gadget", enumType->name() + "Gadget", "name", enumType->name());
    for (int i = 0; i < enumType->value_count(); ++i)
        p.Print("    $value$ = $number$,\n", "value", enumType->value(i)->name(), "number",
                std::to_string(enumType->value(i)->number()));
    p.Print("};\n"
            "Q_ENUM_NS($name$)\n\n"
            "void registerTypes();\n"
            "} // namespace $gadget$\n\n",
            "gadget", enumType->name() + "Gadget", "name", enumType->name());
}

void writeClassDeclaration(Printer &p, const Message &message)
{
    const Vars vars = messageVars(message.descriptor);
    p.Print(vars, "namespace $class$_QtProtobufNested {\n"
                  "Q_NAMESPACE\n\n"
                  "enum class QtProtobufFieldEnum {\n");
    for (const FieldInfo &field : message.fields)
        p.Print(fieldVars(message, field, 0), "    $upper$ProtoFieldNumber = $number$,\n");
    p.Print(vars, "};\n"
                  "Q_ENUM_NS(QtProtobufFieldEnum)\n"
                  "} // namespace $class$_QtProtobufNested\n\n"
                  "class $class$_QtProtobufData;\n"
                  "class $class$ : public QProtobufMessage\n"
                  "{\n"
                  "    Q_GADGET\n");
    for (const FieldInfo &field : message.fields) {
        const Vars f = fieldVars(message, field, 0);
        switch (field.kind) {
        case Kind::Message:
            p.Print(f,
                    "    Q_PROPERTY($property_type$$property$ READ $property$ WRITE set$upper$_p "
                    "SCRIPTABLE $scriptable$)\n");
            break;
        case Kind::RepeatedMessage:
            p.Print(
                f, "    Q_PROPERTY($property_type$ $property$ READ mutable$upper$ WRITE set$upper$ "
                   "SCRIPTABLE $scriptable$)\n");
            break;
        default:
            p.Print(f, "    Q_PROPERTY($property_type$ $property$ READ $name$ WRITE set$upper$ "
                       "SCRIPTABLE $scriptable$)\n");
        }
    }
    p.Print(vars,
            "\n"
            "public:\n"
            "    static const QtProtobufPrivate::QProtobufPropertyOrdering propertyOrdering;\n\n"
            "    $class$();\n"
            "    ~$class$();\n"
            "    $class$(const $class$ &other);\n"
            "    $class$ &operator=(const $class$ &other);\n"
            "    $class$($class$ &&other) noexcept;\n"
            "    $class$ &operator=($class$ &&other) noexcept;\n"
            "    bool operator==(const $class$ &other) const;\n"
            "    bool operator!=(const $class$ &other) const;\n\n");
    for (const FieldInfo &field : message.fields) {
        const Vars f = fieldVars(message, field, 0);
        if (field.kind == Kind::Message || field.kind == Kind::RepeatedMessage)
            p.Print(f, "    const $type$ &$name$() const;\n");
        else
            p.Print(f, "    $type$ $name$() const;\n");
    }
    p.Print("\n");
    for (const FieldInfo &field : message.fields)
        p.Print(fieldVars(message, field, 0), "    void set$upper$(const $type$ &$name$);\n");
    p.Print(vars, "\n"
                  "    static void registerTypes();\n\n"
                  "private:\n"
                  "    void detach();\n");
    for (const FieldInfo &field : message.fields) {
        const Vars f = fieldVars(message, field, 0);
        if (field.kind == Kind::Message)
            p.Print(f, "    $sub$ *$property$() const;\n"
                       "    void set$upper$_p($sub$ *$name$);\n");
        else if (field.kind == Kind::RepeatedMessage)
            p.Print(f, "    $type$ &mutable$upper$();\n");
    }
    p.Print(vars, "\n"
                  "    $class$_QtProtobufData *dptr;\n"
                  "};\n\n");
}

void writeHeader(Printer &p, const FileDescriptor *file, const std::vector<Message> &messages)
{
    const std::string header = names::headerName(file);
    p.Print("// Generated by protoc-gen-qt from $file$. Do not edit.\n"
            "#ifndef $guard$\n"
            "#define $guard$\n\n"
            "#include <QtProtobuf/qprotobufmessage.h>\n"
            "#include <QtProtobuf/qprotobufpropertyordering.h>\n"
            "#include <QtProtobuf/qtprotobuftypes.h>\n\n"
            "#include <QtCore/qlist.h>\n"
            "#include <QtCore/qmetatype.h>\n"
            "#include <QtCore/qobjectdefs.h>\n"
            "#include <QtCore/qstring.h>\n\n"
            "#include <cstdint>\n\n",
            "file", file->name(), "guard", names::includeGuard(header));
    for (int i = 0; i < file->dependency_count(); ++i)
        p.Print("#include \"$header$\"\n", "header", names::headerName(file->dependency(i)));
    if (file->dependency_count() > 0)
        p.Print("\n");
    openNamespace(p, file);
    for (int i = 0; i < file->enum_type_count(); ++i)
        writeEnumDeclaration(p, file->enum_type(i));
    for (const Message &message : messages)
        p.Print(messageVars(message.descriptor), "class $class$;\n"
                                                 "using $class$Repeated = QList<$class$>;\n");
    p.Print("\n");
    for (const Message &message : messages)
        writeClassDeclaration(p, message);
    closeNamespace(p, file);
    // Declared meta-types let moc give invokable methods taking messages (the gRPC client's) the
    // meta-type of those arguments.
    p.Print("\n");
    for (const Message &message : messages)
        p.Print(messageVars(message.descriptor), "Q_DECLARE_METATYPE($qualified$)\n");
    p.Print("\n#endif\n");
}

void writeEnumDefinition(Printer &p, const EnumDescriptor *enumType)
{
    p.Print("void $gadget$::registerTypes()\n"
            "{\n"
            "    qRegisterMetaType<$name$>();\n"
            "    qRegisterProtobufEnumType<$name$>();\n"
            "}\n\n",
            "gadget", enumType->name() + "Gadget", "name", enumType->name());
}

void writeFieldData(Printer &p, const Message &message)
{
    const Vars vars = messageVars(message.descriptor);
    p.Print(vars, "class $class$_QtProtobufData\n"
                  "{\n"
                  "public:\n"
                  "    $class$_QtProtobufData() = default;\n"
                  "    $class$_QtProtobufData(const $class$_QtProtobufData &other)");
    const char *separator = "\n        : ";
    for (const FieldInfo &field : message.fields) {
        p.Print(fieldVars(message, field, 0), separator);
        if (field.kind == Kind::Message)
            p.Print(fieldVars(message, field, 0),
                    "m_$name$(other.m_$name$ ? new $sub$(*other.m_$name$) : nullptr)");
        else
            p.Print(fieldVars(message, field, 0), "m_$name$(other.m_$name$)");
        separator = ",\n          ";
    }
    p.Print(vars,
            "\n"
            "    {\n"
            "    }\n"
            "    $class$_QtProtobufData &operator=(const $class$_QtProtobufData &) = delete;\n"
            "    ~$class$_QtProtobufData()\n"
            "    {\n");
    for (const FieldInfo &field : message.fields)
        if (field.kind == Kind::Message)
            p.Print(fieldVars(message, field, 0),
                    "        if (m_$name$)\n"
                    "            QMetaType::fromType<$sub$>().destroy(m_$name$);\n");
    p.Print("    }\n\n"
            "    QAtomicInt ref{1};\n");
    for (const FieldInfo &field : message.fields) {
        Vars f = fieldVars(message, field, 0);
        if (field.kind == Kind::Message)
            p.Print(f, "    $sub$ *m_$name$ = nullptr;\n");
        else if (!field.defaultValue.empty()) {
            f["default"] = field.defaultValue;
            p.Print(f, "    $type$ m_$name$ = $default$;\n");
        } else
            p.Print(f, "    $type$ m_$name$;\n");
    }
    p.Print("};\n\n");
}

void writeFieldTable(Printer &p, const Message &message)
{
    Vars vars = messageVars(message.descriptor);
    vars["count"] = std::to_string(message.fields.size());
    if (message.fields.empty()) {
        p.Print(vars,
                "const QtProtobufPrivate::QProtobufPropertyOrdering $class$::propertyOrdering = "
                "{\"$full_name$\", nullptr, 0};\n\n");
        return;
    }
    p.Print(vars, "static constexpr QtProtobufPrivate::QProtobufPropertyOrdering::Field "
                  "$class$_fields[] = {\n");
    for (size_t i = 0; i < message.fields.size(); ++i)
        p.Print(fieldVars(message, message.fields[i], i),
                "    {$number$, $index$, \"$json$\", 0},\n");
    p.Print(vars,
            "};\n\n"
            "const QtProtobufPrivate::QProtobufPropertyOrdering $class$::propertyOrdering = {\n"
            "    \"$full_name$\", $class$_fields, $count$};\n\n");
}

void writeLifecycle(Printer &p, const Message &message)
{
    p.Print(messageVars(message.descriptor),
            "$class$::$class$()\n"
            "    : QProtobufMessage(&$class$::staticMetaObject), dptr(new $class$_QtProtobufData)\n"
            "{\n"
            "}\n\n"
            "$class$::~$class$()\n"
            "{\n"
            "    if (dptr && !dptr->ref.deref())\n"
            "        delete dptr;\n"
            "}\n\n"
            "$class$::$class$(const $class$ &other) : QProtobufMessage(other), dptr(other.dptr)\n"
            "{\n"
            "    dptr->ref.ref();\n"
            "}\n\n"
            "$class$ &$class$::operator=(const $class$ &other)\n"
            "{\n"
            "    QProtobufMessage::operator=(other);\n"
            "    if (dptr != other.dptr) {\n"
            "        other.dptr->ref.ref();\n"
            "        if (dptr && !dptr->ref.deref())\n"
            "            delete dptr;\n"
            "        dptr = other.dptr;\n"
            "    }\n"
            "    return *this;\n"
            "}\n\n"
            "$class$::$class$($class$ &&other) noexcept\n"
            "    : QProtobufMessage(std::move(other)), dptr(std::exchange(other.dptr, nullptr))\n"
            "{\n"
            "}\n\n"
            "$class$ &$class$::operator=($class$ &&other) noexcept\n"
            "{\n"
            "    QProtobufMessage::operator=(std::move(other));\n"
            "    std::swap(dptr, other.dptr);\n"
            "    return *this;\n"
            "}\n\n"
            "void $class$::detach()\n"
            "{\n"
            "    if (dptr->ref.loadRelaxed() == 1)\n"
            "        return;\n"
            "    auto *copy = new $class$_QtProtobufData(*dptr);\n"
            "    if (!dptr->ref.deref())\n"
            "        delete dptr;\n"
            "    dptr = copy;\n"
            "}\n\n");
}

void writeEquality(Printer &p, const Message &message)
{
    p.Print(messageVars(message.descriptor),
            "bool $class$::operator==(const $class$ &other) const\n"
            "{\n"
            "    if (!QProtobufMessage::isEqual(*this, other))\n"
            "        return false;\n"
            "    if (dptr == other.dptr)\n"
            "        return true;\n"
            "    return ");
    if (message.fields.empty())
        p.Print("true");
    const char *separator = "";
    for (const FieldInfo &field : message.fields) {
        p.Print(separator);
        separator = "\n        && ";
        // An absent sub-message equals a present empty one: the getters create what is missing.
        if (field.kind == Kind::Message)
            p.Print(fieldVars(message, field, 0),
                    "((!dptr->m_$name$ && !other.dptr->m_$name$) || $name$() == other.$name$())");
        else
            p.Print(fieldVars(message, field, 0), "dptr->m_$name$ == other.dptr->m_$name$");
    }
    p.Print(messageVars(message.descriptor),
            ";\n"
            "}\n\n"
            "bool $class$::operator!=(const $class$ &other) const\n"
            "{\n"
            "    return !operator==(other);\n"
            "}\n\n");
}

// Compare first, so that storing the held value leaves the field data shared.
const char *const plainSetter = "void $class$::set$upper$(const $type$ &$name$)\n"
                                "{\n"
                                "    if (dptr->m_$name$ == $name$)\n"
                                "        return;\n"
                                "    detach();\n"
                                "    dptr->m_$name$ = $name$;\n"
                                "}\n\n";

void writeAccessors(Printer &p, const Message &message)
{
    for (const FieldInfo &field : message.fields) {
        const Vars f = fieldVars(message, field, 0);
        switch (field.kind) {
        case Kind::Message:
            // Created on first access inside the shared block, so copies see it too.
            p.Print(
                f,
                "const $type$ &$class$::$name$() const\n"
                "{\n"
                "    if (!dptr->m_$name$)\n"
                "        dptr->m_$name$ = new $sub$;\n"
                "    return *dptr->m_$name$;\n"
                "}\n\n"
                "void $class$::set$upper$(const $type$ &$name$)\n"
                "{\n"
                "    if (dptr->m_$name$ && *dptr->m_$name$ == $name$)\n"
                "        return;\n"
                "    detach();\n"
                "    if (dptr->m_$name$)\n"
                "        *dptr->m_$name$ = $name$;\n"
                "    else\n"
                "        dptr->m_$name$ = new $sub$($name$);\n"
                "}\n\n"
                "$sub$ *$class$::$property$() const\n"
                "{\n"
                "    return dptr->m_$name$;\n"
                "}\n\n"
                "void $class$::set$upper$_p($sub$ *$name$)\n"
                "{\n"
                "    // A write first creates the sub-message in the shared block, as the getter\n"
                "    // would; unshared, that empty object would be replaced at once.\n"
                "    if (!dptr->m_$name$ && dptr->ref.loadRelaxed() != 1)\n"
                "        dptr->m_$name$ = new $sub$;\n"
                "    if (dptr->m_$name$ == $name$)\n"
                "        return;\n"
                "    detach();\n"
                "    if ($sub$ *old = std::exchange(dptr->m_$name$, $name$))\n"
                "        QMetaType::fromType<$sub$>().destroy(old);\n"
                "}\n\n");
            break;
        case Kind::RepeatedMessage:
            p.Print(f, "const $type$ &$class$::$name$() const\n"
                       "{\n"
                       "    return dptr->m_$name$;\n"
                       "}\n\n"
                       "$type$ &$class$::mutable$upper$()\n"
                       "{\n"
                       "    detach();\n"
                       "    return dptr->m_$name$;\n"
                       "}\n\n");
            p.Print(f, plainSetter);
            break;
        default:
            p.Print(f, "$type$ $class$::$name$() const\n"
                       "{\n"
                       "    return dptr->m_$name$;\n"
                       "}\n\n");
            p.Print(f, plainSetter);
        }
    }
}

void writeSource(Printer &p, const FileDescriptor *file, const std::vector<Message> &messages)
{
    p.Print("// Generated by protoc-gen-qt from $file$. Do not edit.\n"
            "#include \"$header$\"\n\n"
            "#include <QtProtobuf/qprotobufregistration.h>\n\n"
            "#include <QtCore/qatomic.h>\n\n"
            "#include <utility>\n\n",
            "file", file->name(), "header", names::headerName(file));
    openNamespace(p, file);
    for (int i = 0; i < file->enum_type_count(); ++i)
        writeEnumDefinition(p, file->enum_type(i));
    for (const Message &message : messages) {
        writeFieldData(p, message);
        writeFieldTable(p, message);
        writeLifecycle(p, message);
        writeEquality(p, message);
        writeAccessors(p, message);
        p.Print(messageVars(message.descriptor), "void $class$::registerTypes()\n"
                                                 "{\n"
                                                 "    qRegisterMetaType<$class$>();\n"
                                                 "    qRegisterMetaType<$class$Repeated>();\n"
                                                 "}\n\n");
    }
    closeNamespace(p, file);
    // The meta-object code in the same unit lets the compiler inline the accessors into the
    // property reads and writes through which the serializer works.
    p.Print("\n#include \"moc_$stem$.qpb.cpp\"\n", "stem", names::fileStem(file));
}

} // namespace

MessageFile::MessageFile(const FileDescriptor *schema) : file(schema) {}

bool MessageFile::generate(GeneratorContext *context, std::string *error) const
{
    if (file->package().empty()) {
        *error = file->name() + ": protoc-gen-qt needs a package";
        return false;
    }
    std::vector<Message> messages;
    for (int i = 0; i < file->message_type_count(); ++i) {
        Message message{file->message_type(i), {}};
        if (!FieldInfo::ofMessage(message.descriptor, &message.fields, error))
            return false;
        messages.push_back(std::move(message));
    }
    {
        std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> out(
            context->Open(names::headerName(file)));
        Printer printer(out.get(), '$');
        writeHeader(printer, file, messages);
    }
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> out(
        context->Open(names::fileBase(file) + ".qpb.cpp"));
    Printer printer(out.get(), '$');
    writeSource(printer, file, messages);
    return true;
}

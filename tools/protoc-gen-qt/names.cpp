/*
 * Turns dotted schema names into C++ scopes and gadget namespaces, and schema file names into
 * output paths and include guards. Every dotted name goes through replaceDots, and the file-name
 * functions build on fileBase.
 */
#include "names.h"

#include <cctype>

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;

namespace names {

namespace {

std::string replaceDots(const std::string &name)
{
    std::string result;
    for (char c : name) {
        if (c == '.')
            result += "::";
        else
            result += c;
    }
    return result;
}

} // namespace

std::string cppNamespace(const FileDescriptor *file)
{
    return replaceDots(file->package());
}

std::string qualifiedName(const Descriptor *message)
{
    return replaceDots(message->full_name());
}

std::string enumGadget(const EnumDescriptor *enumType)
{
    return replaceDots(enumType->full_name()) + "Gadget";
}

std::string qualifiedName(const EnumDescriptor *enumType)
{
    // Enums sit inside their own gadget namespace, so the short enum name is repeated after it:
    // a.B gives a::BGadget::B.
    return enumGadget(enumType) + "::" + enumType->name();
}

std::string capitalized(const std::string &name)
{
    std::string result = name;
    if (!result.empty())
        result[0] = char(std::toupper(static_cast<unsigned char>(result[0])));
    return result;
}

std::string fileBase(const FileDescriptor *file)
{
    const std::string &name = file->name();
    const std::string suffix = ".proto";
    // The strict greater-than keeps a name that is exactly ".proto" whole, just as a name without
    // that suffix comes back unchanged.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.substr(0, name.size() - suffix.size());
    return name;
}

std::string fileStem(const FileDescriptor *file)
{
    const std::string base = fileBase(file);
    const auto slash = base.rfind('/');
    return slash == std::string::npos ? base : base.substr(slash + 1);
}

std::string headerName(const FileDescriptor *file)
{
    return fileBase(file) + ".qpb.h";
}

std::string includeGuard(const std::string &fileName)
{
    std::string guard;
    // Each character that is not a letter or digit becomes an underscore, so "a/b.qpb.h" gives
    // "A_B_QPB_H".
    for (char c : fileName)
        guard += std::isalnum(static_cast<unsigned char>(c)) ? char(std::toupper(c)) : '_';
    return guard;
}

} // namespace names

/*
 * Dispatches the protoc plugin: the parameter picks an output kind from a fixed table, and that
 * kind's function generates for every file of the request together. For messages, every file first
 * gets its message sources, then each gets a registration source. Only the last file's
 * registration receives the enums of all requested files, in import order. Generation stops at the
 * first failing step, which sets the error.
 */
#include "generator.h"

#include "messagefile.h"
#include "outputkinds.h"
#include "registrationfile.h"

#include <map>
#include <set>

using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::compiler::GeneratorContext;

namespace {

// A file's imports come before it.
void collectInImportOrder(const FileDescriptor *file,
                          const std::set<const FileDescriptor *> &wanted,
                          std::set<const FileDescriptor *> *seen,
                          std::vector<const FileDescriptor *> *ordered)
{
    // A file already visited returns at once, so shared imports are walked once and each wanted
    // file is added once.
    if (!seen->insert(file).second)
        return;
    // Dependencies are collected before the file itself, giving import order.
    for (int i = 0; i < file->dependency_count(); ++i)
        collectInImportOrder(file->dependency(i), wanted, seen, ordered);
    // Imports outside the request are walked through but not output.
    if (wanted.count(file))
        ordered->push_back(file);
}

} // namespace

bool generateMessages(const std::vector<const FileDescriptor *> &files, GeneratorContext *context,
                      std::string *error)
{
    for (const FileDescriptor *file : files)
        if (!MessageFile(file).generate(context, error))
            return false;

    // The enums of every file are registered together, in import order, with the batch of the
    // request's last file, ahead of that file's messages.
    const std::set<const FileDescriptor *> wanted(files.begin(), files.end());
    std::set<const FileDescriptor *> seen;
    std::vector<const FileDescriptor *> importOrder;
    for (const FileDescriptor *file : files)
        collectInImportOrder(file, wanted, &seen, &importOrder);
    std::vector<const EnumDescriptor *> enums;
    for (const FileDescriptor *file : importOrder)
        for (int i = 0; i < file->enum_type_count(); ++i)
            enums.push_back(file->enum_type(i));

    for (const FileDescriptor *file : files) {
        // Compared by pointer with the final entry, so only that file's registration receives the
        // enums.
        const bool last = file == files.back();
        if (!RegistrationFile(file, last ? enums : std::vector<const EnumDescriptor *>())
                 .generate(context, error))
            return false;
    }
    return true;
}

bool Generator::Generate(const FileDescriptor *file, const std::string &parameter,
                         GeneratorContext *context, std::string *error) const
{
    // Single-file requests take the same path as batches.
    return GenerateAll({file}, parameter, context, error);
}

bool Generator::GenerateAll(const std::vector<const FileDescriptor *> &files,
                            const std::string &parameter, GeneratorContext *context,
                            std::string *error) const
{
    // An empty parameter means messages, so no option is needed for them.
    const std::string kind = parameter.empty() ? "messages" : parameter;
    const auto &kinds = outputKinds();
    const auto it = kinds.find(kind);
    if (it == kinds.end()) {
        *error = "protoc-gen-qt: unknown output kind \"" + kind + "\"";
        return false;
    }
    return it->second(files, context, error);
}

const std::map<std::string, OutputKind> &outputKinds()
{
    // A function-local static, built once on first use.
    static const std::map<std::string, OutputKind> kinds = {
        {"messages", generateMessages},
        {"client", generateClients},
    };
    return kinds;
}

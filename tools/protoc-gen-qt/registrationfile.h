#ifndef REGISTRATIONFILE_H
#define REGISTRATIONFILE_H

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

// Writes <base>_protobuftyperegistrations.cpp for one schema file: a static registrar per type,
// then one call that runs everything queued so far. Each file's registrations therefore run as
// one batch, in the order in which the files are linked.
class RegistrationFile
{
public:
    RegistrationFile(const google::protobuf::FileDescriptor *schema,
                     std::vector<const google::protobuf::EnumDescriptor *> batchEnums);

    bool generate(google::protobuf::compiler::GeneratorContext *context, std::string *error) const;

private:
    const google::protobuf::FileDescriptor *file;
    std::vector<const google::protobuf::EnumDescriptor *> enums;
};

#endif

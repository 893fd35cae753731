#ifndef MESSAGEFILE_H
#define MESSAGEFILE_H

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>

#include <string>

// Writes the message classes and enum namespaces of one schema file: <base>.qpb.h and
// <base>.qpb.cpp.
class MessageFile
{
public:
    explicit MessageFile(const google::protobuf::FileDescriptor *schema);

    bool generate(google::protobuf::compiler::GeneratorContext *context, std::string *error) const;

private:
    const google::protobuf::FileDescriptor *file;
};

#endif

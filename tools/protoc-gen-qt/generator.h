#ifndef GENERATOR_H
#define GENERATOR_H

#include <google/protobuf/compiler/code_generator.h>

// The protoc plugin. Its parameter names what to generate (--qt_opt=<kind>), one entry of
// outputKinds() each:
//   messages  the message classes, enum namespaces, field tables and registration sources
//   client    the gRPC client classes of the services (clientfile.cpp)
class Generator : public google::protobuf::compiler::CodeGenerator
{
public:
    bool Generate(const google::protobuf::FileDescriptor *file, const std::string &parameter,
                  google::protobuf::compiler::GeneratorContext *context,
                  std::string *error) const override;
    bool GenerateAll(const std::vector<const google::protobuf::FileDescriptor *> &files,
                     const std::string &parameter,
                     google::protobuf::compiler::GeneratorContext *context,
                     std::string *error) const override;
    bool HasGenerateAll() const override { return true; }
};

#endif

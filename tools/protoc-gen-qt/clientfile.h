#ifndef CLIENTFILE_H
#define CLIENTFILE_H

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>

#include <string>

// Writes the gRPC clients of the services of one schema file, one class <Service>::Client each
// deriving from QAbstractGrpcClient: <base>_client.grpc.qpb.h and <base>_client.grpc.qpb.cpp.
// Files without services produce nothing.
class ClientFile
{
public:
    explicit ClientFile(const google::protobuf::FileDescriptor *schema);

    bool generate(google::protobuf::compiler::GeneratorContext *context, std::string *error) const;

private:
    const google::protobuf::FileDescriptor *file;
};

#endif

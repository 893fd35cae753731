/*
 * Declares the table that maps each output-kind name from the plugin parameter to a function
 * writing that kind's files for all schema files of one request, and the two such functions for
 * messages and clients. Each reports failure by returning false with a message in error.
 */
#ifndef OUTPUTKINDS_H
#define OUTPUTKINDS_H

#include <google/protobuf/compiler/code_generator.h>

#include <map>
#include <string>
#include <vector>

// One kind of output of the plugin, selected by its name in the plugin's parameter.
using OutputKind = bool (*)(const std::vector<const google::protobuf::FileDescriptor *> &files,
                            google::protobuf::compiler::GeneratorContext *context,
                            std::string *error);

const std::map<std::string, OutputKind> &outputKinds();

bool generateMessages(const std::vector<const google::protobuf::FileDescriptor *> &files,
                      google::protobuf::compiler::GeneratorContext *context, std::string *error);
bool generateClients(const std::vector<const google::protobuf::FileDescriptor *> &files,
                     google::protobuf::compiler::GeneratorContext *context, std::string *error);

#endif

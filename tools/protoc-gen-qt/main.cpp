/*
 * Runs the generator as a protoc plugin through the library's PluginMain.
 */
#include "generator.h"

#include <google/protobuf/compiler/plugin.h>

int main(int argc, char *argv[])
{
    Generator generator;
    return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}

#ifndef NAMES_H
#define NAMES_H

#include <google/protobuf/descriptor.h>

#include <string>

// How schema names become C++ names and file names in the generated code.
namespace names {

// "google.protobuf" -> "google::protobuf"
std::string cppNamespace(const google::protobuf::FileDescriptor *file);
// "commons.Mqtt" -> "commons::Mqtt"
std::string qualifiedName(const google::protobuf::Descriptor *message);
// "commons.UserLevel" -> "commons::UserLevelGadget"
std::string enumGadget(const google::protobuf::EnumDescriptor *enumType);
// "commons.UserLevel" -> "commons::UserLevelGadget::UserLevel"
std::string qualifiedName(const google::protobuf::EnumDescriptor *enumType);
// "steamId" -> "SteamId"
std::string capitalized(const std::string &name);
// "google/protobuf/timestamp.proto" -> "google/protobuf/timestamp"
std::string fileBase(const google::protobuf::FileDescriptor *file);
// "google/protobuf/timestamp.proto" -> "timestamp"
std::string fileStem(const google::protobuf::FileDescriptor *file);
std::string headerName(const google::protobuf::FileDescriptor *file);
// "google/protobuf/timestamp.proto" -> "GOOGLE_PROTOBUF_TIMESTAMP_QPB_H"
std::string includeGuard(const std::string &fileName);

} // namespace names

#endif

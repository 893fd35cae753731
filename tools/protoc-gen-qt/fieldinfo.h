#ifndef FIELDINFO_H
#define FIELDINFO_H

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

// One field of a message as the generated class holds it.
struct FieldInfo
{
    enum class Kind { String, Bool, Int64, Int32, Enum, Message, RepeatedMessage };

    const google::protobuf::FieldDescriptor *descriptor = nullptr;
    Kind kind = Kind::String;
    std::string name;         // steamId
    std::string upperName;    // SteamId
    std::string cppType;      // the type held and taken by the setter
    std::string messageType;  // for message fields: the sub-message class
    std::string propertyName; // steamId, mqtt_p, playersData
    std::string propertyType; // QString, commons::Mqtt *, commons::InGamePlayerRepeated
    std::string defaultValue; // initialiser in the field data, empty for class types
    bool scriptable = true;

    // Fails with a message for the field kinds that the generator does not support.
    static bool fromDescriptor(const google::protobuf::FieldDescriptor *field, FieldInfo *info,
                               std::string *error);
    static bool ofMessage(const google::protobuf::Descriptor *message,
                          std::vector<FieldInfo> *fields, std::string *error);
};

#endif

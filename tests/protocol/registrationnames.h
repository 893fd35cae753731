/*
 * A table of each schema type's Qt meta-type name, the name of its QList, and the name of its
 * pointer type, in registration order; the two enums have no pointer name. The table is a
 * function-local static, built on the first call and shared by every caller. Keeping this order
 * lets a test compare registrations entry by entry.
 */
#ifndef REGISTRATIONNAMES_H
#define REGISTRATIONNAMES_H

#include <QtCore/QList>

// The meta-type names of the schema's types, in the order in which they are registered.
namespace registrationnames {

struct RegisteredType
{
    const char *name;
    const char *listName;
    const char *pointerName; // null for enums
};

inline const QList<RegisteredType> &inOrder()
{
    // A function-local static is built once, on first use, so every call returns the same list.
    static const QList<RegisteredType> types = {
        {"google::protobuf::Timestamp", "QList<google::protobuf::Timestamp>",
         "google::protobuf::Timestamp*"},
        {"google::protobuf::Duration", "QList<google::protobuf::Duration>",
         "google::protobuf::Duration*"},
        {"app::LoginRequest", "QList<app::LoginRequest>", "app::LoginRequest*"},
        {"app::LoginResponse", "QList<app::LoginResponse>", "app::LoginResponse*"},
        {"app::PutQueueRequest", "QList<app::PutQueueRequest>", "app::PutQueueRequest*"},
        {"app::PutQueueResponse", "QList<app::PutQueueResponse>", "app::PutQueueResponse*"},
        {"commons::UserLevelGadget::UserLevel", "QList<commons::UserLevelGadget::UserLevel>",
         nullptr},
        {"app::AppStatusGadget::AppStatus", "QList<app::AppStatusGadget::AppStatus>", nullptr},
        {"commons::Settings", "QList<commons::Settings>", "commons::Settings*"},
        {"commons::User", "QList<commons::User>", "commons::User*"},
        {"commons::InGamePlayer", "QList<commons::InGamePlayer>", "commons::InGamePlayer*"},
        {"commons::Mqtt", "QList<commons::Mqtt>", "commons::Mqtt*"},
        {"commons::ApplicationSettings", "QList<commons::ApplicationSettings>",
         "commons::ApplicationSettings*"},
        {"commons::ApplicationUid", "QList<commons::ApplicationUid>", "commons::ApplicationUid*"},
    };
    return types;
}

} // namespace registrationnames

#endif

#ifndef MESSAGEDESCRIPTION_H
#define MESSAGEDESCRIPTION_H

#include "app.qpb.h"
#include "commons.qpb.h"
#include "google/protobuf/duration.qpb.h"
#include "google/protobuf/timestamp.qpb.h"

#include <QtCore/QString>
#include <QtCore/QVariant>

// The fields of a message as text, so that a failed comparison shows what differs.
QString describeMessage(const QMetaObject *metaObject, const void *gadget);
QString describeMessage(const QVariant &message);

template <typename T> QString describeMessage(const T &message)
{
    return describeMessage(&T::staticMetaObject, &message);
}

// The serializer takes the message base; a QVariant holds the generated class itself.
inline QProtobufMessage *messageIn(QVariant &variant)
{
    return reinterpret_cast<QProtobufMessage *>(variant.data());
}

#define MESSAGE_TO_STRING(T)                                                                       \
    inline char *toString(const T &message)                                                        \
    {                                                                                              \
        return qstrdup(describeMessage(message).toUtf8().constData());                             \
    }

namespace google::protobuf {
MESSAGE_TO_STRING(Timestamp)
MESSAGE_TO_STRING(Duration)
} // namespace google::protobuf

namespace app {
MESSAGE_TO_STRING(LoginRequest)
MESSAGE_TO_STRING(LoginResponse)
MESSAGE_TO_STRING(PutQueueRequest)
MESSAGE_TO_STRING(PutQueueResponse)
} // namespace app

namespace commons {
MESSAGE_TO_STRING(Settings)
MESSAGE_TO_STRING(User)
MESSAGE_TO_STRING(InGamePlayer)
MESSAGE_TO_STRING(Mqtt)
MESSAGE_TO_STRING(ApplicationSettings)
MESSAGE_TO_STRING(ApplicationUid)
} // namespace commons

#undef MESSAGE_TO_STRING

#endif

#ifndef SAMPLES_H
#define SAMPLES_H

#include "app.qpb.h"
#include "commons.qpb.h"

#include <QtCore/QList>
#include <QtCore/QVariant>

// Messages with every field set to a value other than its default.
namespace samples {

google::protobuf::Timestamp timestamp();
google::protobuf::Duration duration(qint64 seconds, qint32 nanos);
commons::Mqtt mqtt();
commons::InGamePlayer inGamePlayer();
commons::Settings settings();
commons::User user();
commons::ApplicationSettings applicationSettings();
commons::ApplicationUid applicationUid();
app::LoginRequest loginRequest();
app::LoginResponse loginResponse();
app::PutQueueRequest putQueueRequest();
app::PutQueueResponse putQueueResponse();

struct Named
{
    const char *name;
    QVariant message;
};

// One fully set message of every type of the schema.
QList<Named> everyType();

} // namespace samples

#endif

// Feeds arbitrary bytes to the deserializer of every message type. The first byte picks the
// type. Besides crashes and sanitizer reports, it stops on any input after which what was read
// (all of it, or the fields before an error) does not survive a round trip of its own.
#include "app.qpb.h"
#include "commons.qpb.h"
#include "google/protobuf/duration.qpb.h"
#include "google/protobuf/timestamp.qpb.h"

#include <QProtobufSerializer>

#include <cstdint>
#include <cstdlib>

namespace {

template <typename T> void fuzzOne(QByteArrayView data)
{
    const QProtobufSerializer serializer;
    T message;
    serializer.deserialize(&message, data);

    const QByteArray written = serializer.serialize(&message);
    T reparsed;
    if (!serializer.deserialize(&reparsed, written))
        std::abort(); // our own encoding must always parse
    if (!(reparsed == message))
        std::abort();
    if (serializer.serialize(&reparsed) != written)
        std::abort();
}

using Fuzzer = void (*)(QByteArrayView);

const Fuzzer fuzzers[] = {
    fuzzOne<google::protobuf::Timestamp>,
    fuzzOne<google::protobuf::Duration>,
    fuzzOne<app::LoginRequest>,
    fuzzOne<app::LoginResponse>,
    fuzzOne<app::PutQueueRequest>,
    fuzzOne<app::PutQueueResponse>,
    fuzzOne<commons::Settings>,
    fuzzOne<commons::User>,
    fuzzOne<commons::InGamePlayer>,
    fuzzOne<commons::Mqtt>,
    fuzzOne<commons::ApplicationSettings>,
    fuzzOne<commons::ApplicationUid>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t choice = data[0] % (sizeof(fuzzers) / sizeof(fuzzers[0]));
    fuzzers[choice](QByteArrayView(data + 1, qsizetype(size - 1)));
    return 0;
}

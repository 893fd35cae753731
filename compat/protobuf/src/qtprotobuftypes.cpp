/*
 * Collects the registration functions queued by ProtoTypeRegistrar objects and runs them when
 * qRegisterProtobufTypes is called. The int64 and int32 scalars are registered only on the first
 * call. The queue is emptied under its mutex, and the functions run after the lock is released.
 */
#include <QtProtobuf/qtprotobuftypes.h>

#include <QtCore/qmutex.h>

#include <vector>

namespace {

struct RegistrationQueue
{
    QMutex mutex;
    std::vector<QtProtobuf::RegisterFunction> pending;
    bool scalarsRegistered = false;
};

// Registrars run during static initialisation, before any other global of this library is
// guaranteed to exist.
RegistrationQueue &registrationQueue()
{
    static RegistrationQueue queue;
    return queue;
}

} // namespace

QtProtobuf::ProtoTypeRegistrar::ProtoTypeRegistrar(RegisterFunction initializer)
{
    RegistrationQueue &queue = registrationQueue();
    QMutexLocker locker(&queue.mutex);
    queue.pending.push_back(initializer);
}

void qRegisterProtobufTypes()
{
    RegistrationQueue &queue = registrationQueue();
    std::vector<QtProtobuf::RegisterFunction> pending;
    bool registerScalars = false;
    {
        QMutexLocker locker(&queue.mutex);
        // The swap empties the queue, so each queued function runs once. Registrars added later
        // wait for the next call.
        pending.swap(queue.pending);
        registerScalars = !std::exchange(queue.scalarsRegistered, true);
    }
    if (registerScalars) {
        qRegisterMetaType<QtProtobuf::int64>();
        qRegisterMetaType<QtProtobuf::int32>();
    }
    for (QtProtobuf::RegisterFunction function : pending)
        function();
}

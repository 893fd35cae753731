#ifndef QTPROTOBUFTYPES_H
#define QTPROTOBUFTYPES_H

#include <QtCore/qglobal.h>
#include <QtCore/qmetatype.h>

#include <cstdint>

namespace QtProtobufPrivate {

template <typename T> class TransparentWrapper
{
public:
    constexpr TransparentWrapper(T value = T()) noexcept : wrapped(value) {}
    constexpr operator T() const noexcept { return wrapped; }

private:
    T wrapped;
};

} // namespace QtProtobufPrivate

namespace QtProtobuf {

// Distinct scalar types, so that the serializer can tell a protobuf int64 field from a plain
// qint64.
class int32 : public QtProtobufPrivate::TransparentWrapper<int32_t>
{
public:
    using TransparentWrapper::TransparentWrapper;
};

class int64 : public QtProtobufPrivate::TransparentWrapper<int64_t>
{
public:
    using TransparentWrapper::TransparentWrapper;
};

using RegisterFunction = void (*)();

// Queues a registration function; qRegisterProtobufTypes() runs the queue.
struct ProtoTypeRegistrar
{
    explicit ProtoTypeRegistrar(RegisterFunction initializer);
};

} // namespace QtProtobuf

// Runs every queued registration function once, in queue order, and empties the queue.
void qRegisterProtobufTypes();

#endif

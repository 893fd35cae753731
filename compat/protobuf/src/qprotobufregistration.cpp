/*
 * Keeps the process-wide registry of serialization handlers by meta-type and field tables by
 * meta-object, and turns each table into a cached MessagePlan that the serializer uses for every
 * message of that type. Registrations take the mutex, drop the cached plans and bump a generation
 * counter; planFor first tries a per-thread cache that is emptied when the counter has moved, and
 * takes the lock only on a miss. Plans are never deleted, so a pointer handed out stays valid
 * after later registrations.
 */
#include "qprotobufregistry_p.h"

#include <QtCore/qatomic.h>
#include <QtCore/qhash.h>
#include <QtCore/qmetaobject.h>
#include <QtCore/qmutex.h>
#include <QtCore/qstring.h>

#include <algorithm>
#include <memory>

namespace QtProtobufPrivate {

namespace {

// Numbers up to this are found through a direct table, larger ones by binary search.
constexpr uint DirectLookupLimit = 128;

// One instance, from registry(); every member is read and written only under mutex.
struct Registry
{
    QMutex mutex;
    QHash<int, SerializationHandler> handlers; // by meta-type id
    QHash<const QMetaObject *, const QProtobufPropertyOrdering *> orderings;
    // Current plan per meta-object; emptied by every registration so that the next lookup builds a
    // plan with the handlers known by then.
    QHash<const QMetaObject *, const MessagePlan *> plans;
    // Plans are handed out as plain pointers, so a plan made stale by a later registration is
    // kept until exit instead of being deleted.
    std::vector<std::unique_ptr<MessagePlan>> allPlans;
};

// Counts registrations, so that plans cached per thread are known to be stale.
Q_CONSTINIT QBasicAtomicInteger<uint> generation = Q_BASIC_ATOMIC_INITIALIZER(1);

Registry &registry()
{
    static Registry instance;
    return instance;
}

// Four scalar types are handled inline by the serializer; any other type needs a registered
// handler.
FieldPlan::Kind kindOf(QMetaType type)
{
    if (type == QMetaType::fromType<QString>())
        return FieldPlan::Kind::String;
    if (type == QMetaType::fromType<bool>())
        return FieldPlan::Kind::Bool;
    if (type == QMetaType::fromType<QtProtobuf::int64>())
        return FieldPlan::Kind::Int64;
    if (type == QMetaType::fromType<QtProtobuf::int32>())
        return FieldPlan::Kind::Int32;
    return FieldPlan::Kind::Handled;
}

std::unique_ptr<MessagePlan> makePlan(const Registry &r, const QMetaObject *metaObject,
                                      const QProtobufPropertyOrdering &ordering)
{
    auto plan = std::make_unique<MessagePlan>();
    plan->metaObject = metaObject;
    plan->fullName = ordering.messageFullName;
    // Property indexes in the field table count from the class's own first property, so the
    // inherited ones are skipped.
    const int offset = metaObject->propertyOffset();
    uint largest = 0;
    for (uint i = 0; i < ordering.fieldCount; ++i) {
        const QProtobufPropertyOrdering::Field &field = ordering.fields[i];
        const int index = int(field.propertyIndex);
        const QMetaType type = metaObject->property(offset + index).metaType();
        FieldPlan fieldPlan{field.fieldNumber, index, kindOf(type), type, {}};
        // The handler is copied into the plan; if none is registered yet it stays empty and
        // handlerOf looks again at use.
        if (fieldPlan.kind == FieldPlan::Kind::Handled)
            fieldPlan.handler = r.handlers.value(type.id());
        plan->fields.push_back(fieldPlan);
        largest = std::max(largest, field.fieldNumber);
    }
    // Example: fields 1, 3 and 5 give the table {-1, 0, -1, 1, -1, 2}; a field numbered 128 or
    // more leaves it empty, and find then uses binary search, which relies on fields being in
    // field-number order.
    if (largest < DirectLookupLimit) {
        plan->positionByNumber.assign(largest + 1, -1);
        for (size_t i = 0; i < plan->fields.size(); ++i)
            plan->positionByNumber[plan->fields[i].number] = qint16(i);
    }
    return plan;
}

} // namespace

const FieldPlan *MessagePlan::find(uint number) const noexcept
{
    // A message with no fields still gets a one-entry table from makePlan, so every number misses
    // here.
    if (!positionByNumber.empty() || fields.empty()) {
        if (number >= positionByNumber.size())
            return nullptr;
        const qint16 position = positionByNumber[number];
        return position < 0 ? nullptr : &fields[size_t(position)];
    }
    const auto it = std::lower_bound(fields.begin(), fields.end(), number,
                                     [](const FieldPlan &f, uint n) { return f.number < n; });
    return it != fields.end() && it->number == number ? &*it : nullptr;
}

namespace {

const MessagePlan *planUnderLock(Registry &r, const QMetaObject *metaObject)
{
    QMutexLocker locker(&r.mutex);
    if (const MessagePlan *plan = r.plans.value(metaObject))
        return plan;
    // No field table for this meta-object: no plan, and nothing is cached.
    const QProtobufPropertyOrdering *ordering = r.orderings.value(metaObject);
    if (!ordering)
        return nullptr;
    r.allPlans.push_back(makePlan(r, metaObject, *ordering));
    const MessagePlan *plan = r.allPlans.back().get();
    r.plans.insert(metaObject, plan);
    return plan;
}

} // namespace

const MessagePlan *planFor(const QMetaObject *metaObject)
{
    // Every message and sub-message looks up its plan: a small per-thread table spares the lock.
    // It is dropped whenever a registration has come since it was filled.
    struct Entry
    {
        const QMetaObject *metaObject = nullptr;
        const MessagePlan *plan = nullptr;
    };
    constexpr size_t CacheSize = 64;
    thread_local Entry cache[CacheSize];
    thread_local uint cacheGeneration = 0;

    // The acquire pairs with the release in each registration: a changed count clears the whole
    // cache before any entry is trusted, and since the count starts at 1 each thread clears on its
    // first call.
    const uint current = generation.loadAcquire();
    if (cacheGeneration != current) {
        std::fill(std::begin(cache), std::end(cache), Entry());
        cacheGeneration = current;
    }
    // The slot comes from the pointer's address; a colliding meta-object replaces the entry, and
    // the next lookup of the first one takes the lock again.
    Entry &entry = cache[(quintptr(metaObject) / alignof(QMetaObject)) % CacheSize];
    if (entry.metaObject == metaObject)
        return entry.plan;
    const MessagePlan *plan = planUnderLock(registry(), metaObject);
    if (plan)
        entry = {metaObject, plan};
    return plan;
}

SerializationHandler handlerOf(const FieldPlan &field)
{
    // A plan's handler counts only when it has a serializer; otherwise the registry is asked again
    // under its lock, each time.
    if (field.handler.serializer)
        return field.handler;
    return findHandler(field.type);
}

void registerHandler(QMetaType type, const SerializationHandler &handler)
{
    const int id = type.id(); // registers the type when it has no id yet
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    r.handlers.insert(id, handler);
    // Replaces any handler already registered for the type; resetting plans and generation makes
    // new plans pick it up.
    r.plans.clear();
    generation.fetchAndAddRelease(1);
}

SerializationHandler findHandler(QMetaType type)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    // An empty handler, with null functions, when none is registered.
    return r.handlers.value(type.id());
}

void registerOrdering(QMetaType type, const QProtobufPropertyOrdering &ordering)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    // Keyed by the type's meta-object, the same key planFor is called with.
    r.orderings.insert(type.metaObject(), &ordering);
    r.plans.clear();
    generation.fetchAndAddRelease(1);
}

} // namespace QtProtobufPrivate

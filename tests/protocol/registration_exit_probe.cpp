// Reports how many of the schema's list types can be iterated and changed through QVariant,
// while main runs and again after the static destructors of the registration have run.
#include "registrationnames.h"

#include <QtCore/QMetaType>
#include <QtCore/QSequentialIterable>

#include <cstdio>

namespace {

// What Qt converts a list to for sequential access inside a QVariant.
const QMetaType iterable = QMetaType::fromType<QIterable<QMetaSequence>>();

int listsWithConversions(const QList<QMetaType> &lists)
{
    int count = 0;
    for (const QMetaType &list : lists)
        if (QMetaType::hasRegisteredConverterFunction(list, iterable) &&
            QMetaType::hasRegisteredMutableViewFunction(list, iterable))
            ++count;
    return count;
}

// Constructed before the registrars of the protocol library, so destroyed after all that
// they left for static destruction: by its priority, since the order of objects linked apart
// differs by platform. Qt's conversion registries are created first, so that they outlive it.
struct AtExit
{
    AtExit() { listsWithConversions({QMetaType::fromType<QList<int>>()}); }
    ~AtExit() { std::printf("after exit: %d\n", listsWithConversions(lists)); }

    QList<QMetaType> lists;
};
AtExit atExit __attribute__((init_priority(101)));

} // namespace

int main()
{
    for (const registrationnames::RegisteredType &type : registrationnames::inOrder())
        atExit.lists.append(QMetaType::fromName(type.listName));
    std::printf("while running: %d\n", listsWithConversions(atExit.lists));
    std::fflush(stdout);
    return 0;
}

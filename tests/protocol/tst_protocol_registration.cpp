/*
 * Checks how the protocol's generated types are registered with Qt's meta-type system. It covers
 * the order of their ids, names that must stay unregistered, the value operations message types
 * expose, the queue behind qRegisterProtobufTypes, and QSequentialIterable access to their lists.
 * Expected names come from registrationnames::inOrder(), where each entry gives a type name, a
 * list name and, for some types, a pointer name. A file-level string list records calls from two
 * queued functions. A separate probe process reports what is left after exit.
 */
#include "registrationnames.h"
#include "samples.h"

#include <QProtobufSerializer>
#include <QtCore/QProcess>
#include <QtCore/QSequentialIterable>
#include <QtTest/QtTest>

namespace {

// Shared by the two queued functions below. queueRunsEachFunctionOnceInOrder clears it first, so
// each call leaves one entry, in call order.
QStringList calls;

void firstQueued()
{
    calls << QStringLiteral("first");
}

void secondQueued()
{
    calls << QStringLiteral("second");
}

} // namespace

class TestProtocolRegistration : public QObject
{
    Q_OBJECT

private slots:
    void namesResolveInRegistrationOrder();
    void aliasAndFieldEnumNamesAreNotRegistered_data();
    void aliasAndFieldEnumNamesAreNotRegistered();
    void messageTypesOfferValueOperationsOnly_data();
    void messageTypesOfferValueOperationsOnly();
    void handlersAreReadyWhenMainStarts();
    void queueRunsEachFunctionOnceInOrder();
    void listsAreIterableAndChangeableThroughQVariant_data();
    void listsAreIterableAndChangeableThroughQVariant();
    void listConversionsAreRemovedAtExit();
};

void TestProtocolRegistration::namesResolveInRegistrationOrder()
{
    // Meta-type ids are handed out in registration order.
    QStringList names = {QStringLiteral("QtProtobuf::int64"), QStringLiteral("QtProtobuf::int32")};
    // The two QtProtobuf integer names come first. Each entry then adds its name, its list name
    // and, when present, its pointer name, in the order in which their ids must rise.
    for (const registrationnames::RegisteredType &type : registrationnames::inOrder()) {
        names << QString::fromLatin1(type.name) << QString::fromLatin1(type.listName);
        if (type.pointerName)
            names << QString::fromLatin1(type.pointerName);
    }
    // Starts at zero, below any valid id, so the first name only has to be registered.
    int previous = 0;
    QString previousName;
    for (const QString &name : std::as_const(names)) {
        const QMetaType type = QMetaType::fromName(name.toLatin1());
        QVERIFY2(type.isValid(), qPrintable(name + QLatin1String(" is not registered")));
        // Comparing name() with the requested name rejects a lookup that resolved through an alias
        // to a differently named type.
        QCOMPARE(QString::fromLatin1(type.name()), name);
        // Ids must strictly increase. With ids 1040, 1041 and 1039 for three consecutive names,
        // the third fails and the message names both it and its predecessor.
        QVERIFY2(type.id() > previous,
                 qPrintable(QStringLiteral("%1 (%2) was registered before %3 (%4)")
                                .arg(name)
                                .arg(type.id())
                                .arg(previousName)
                                .arg(previous)));
        previous = type.id();
        previousName = name;
    }
}

void TestProtocolRegistration::aliasAndFieldEnumNamesAreNotRegistered_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each row names a type that registration must not make resolvable by name, whether as an
    // alias or by registering it before its first use.
    QTest::newRow("the declared type of rebootAtData")
        << QByteArray("google::protobuf::DurationRepeated");
    QTest::newRow("the declared type of playersData")
        << QByteArray("commons::InGamePlayerRepeated");
    QTest::newRow("the list alias of a message nothing repeats")
        << QByteArray("app::LoginResponseRepeated");
    QTest::newRow("a field-number enum before its first use")
        << QByteArray("app::LoginRequest_QtProtobufNested::QtProtobufFieldEnum");
}

void TestProtocolRegistration::aliasAndFieldEnumNamesAreNotRegistered()
{
    QFETCH(QByteArray, name);
    QVERIFY(!QMetaType::fromName(name).isValid());
}

void TestProtocolRegistration::messageTypesOfferValueOperationsOnly_data()
{
    QTest::addColumn<QByteArray>("name");
    // Only entries with a pointer name get a row, so these checks apply to those types alone.
    for (const registrationnames::RegisteredType &type : registrationnames::inOrder()) {
        if (type.pointerName)
            QTest::newRow(type.name) << QByteArray(type.name);
    }
}

void TestProtocolRegistration::messageTypesOfferValueOperationsOnly()
{
    QFETCH(QByteArray, name);
    const QMetaType type = QMetaType::fromName(name);
    const QVariant made(type); // default construction
    QVariant copy = made;
    QVariant moved = std::move(copy);
    // Equality after a copy and a move shows that both keep the default-constructed value.
    QVERIFY(moved == made);
    QVERIFY(type.isEqualityComparable());
    QVERIFY(!type.isOrdered());
    QVERIFY(!type.hasRegisteredDebugStreamOperator());
    QVERIFY(!type.hasRegisteredDataStreamOperators());
    // Without RelocatableType, Qt may not move instances by copying their bytes. IsGadget requires
    // static meta-object data for the type.
    QVERIFY(!(type.flags() & QMetaType::RelocatableType));
    QVERIFY(type.flags() & QMetaType::IsGadget);

    // The list is looked up by its spelled-out QList name, so the list must be registered under
    // exactly this spelling.
    const QMetaType list = QMetaType::fromName("QList<" + name + ">");
    QVERIFY(list.isEqualityComparable());
    QVERIFY(!list.isOrdered());
}

void TestProtocolRegistration::handlersAreReadyWhenMainStarts()
{
    // Sub-messages, enums and lists all go through the registered handlers.
    QProtobufSerializer serializer;
    // No qRegisterProtobufTypes call precedes this slot, because QtTest runs slots in declaration
    // order and the queue test comes later. The round trips therefore rely on registration done
    // before main.
    const app::LoginResponse response = samples::loginResponse();
    app::LoginResponse parsed;
    QVERIFY(serializer.deserialize(&parsed, serializer.serialize(&response)));
    QCOMPARE(parsed.mqtt().username(), samples::mqtt().username());
    QCOMPARE(parsed.status(), app::AppStatusGadget::SUCCESS);

    const commons::User user = samples::user();
    commons::User parsedUser;
    QVERIFY(serializer.deserialize(&parsedUser, serializer.serialize(&user)));
    // Two players survive the round trip only if the repeated sub-message list has a working
    // handler.
    QCOMPARE(parsedUser.players().size(), 2);
    QCOMPARE(parsedUser == user, true);
}

void TestProtocolRegistration::queueRunsEachFunctionOnceInOrder()
{
    calls.clear();
    // Run before the test's registrars exist, so any call recorded here would come from something
    // else still queued.
    qRegisterProtobufTypes();
    QCOMPARE(calls, QStringList()); // the start-up batches left nothing behind

    // Constructing a registrar only queues its function, and calls stays empty until the queue
    // runs.
    const QtProtobuf::ProtoTypeRegistrar first(firstQueued);
    const QtProtobuf::ProtoTypeRegistrar second(secondQueued);
    QCOMPARE(calls, QStringList());
    qRegisterProtobufTypes();
    QCOMPARE(calls, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    // The second run finds the queue empty, so neither function is called again.
    qRegisterProtobufTypes();
    QCOMPARE(calls, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
}

void TestProtocolRegistration::listsAreIterableAndChangeableThroughQVariant_data()
{
    QTest::addColumn<QByteArray>("listName");
    QTest::addColumn<QByteArray>("elementName");
    // One row per entry, tagged by its list name and pairing that name with its element type's
    // name.
    for (const registrationnames::RegisteredType &type : registrationnames::inOrder())
        QTest::newRow(type.listName) << QByteArray(type.listName) << QByteArray(type.name);
}

void TestProtocolRegistration::listsAreIterableAndChangeableThroughQVariant()
{
    QFETCH(QByteArray, listName);
    QFETCH(QByteArray, elementName);
    const QMetaType elementType = QMetaType::fromName(elementName);
    // A QVariant built from the list meta-type holds an empty list. It is valid only if the list
    // name resolves.
    QVariant list(QMetaType::fromName(listName));
    QVERIFY(list.isValid());

    QVERIFY(list.canView<QSequentialIterable>());
    // The view writes through to the list stored in the variant, so the two default elements
    // appended here are what the later read sees.
    QSequentialIterable view = list.view<QSequentialIterable>();
    view.addValue(QVariant(elementType));
    view.addValue(QVariant(elementType));

    QVERIFY(list.canConvert<QSequentialIterable>());
    // Reading back by conversion rather than through the view checks that the conversion sees the
    // same two elements.
    const QSequentialIterable iterable = list.value<QSequentialIterable>();
    QCOMPARE(iterable.size(), 2);
    for (const QVariant &element : iterable) {
        QCOMPARE(element.metaType(), elementType);
        // Each element must equal a default-constructed value, because that is what was appended.
        QCOMPARE(element, QVariant(elementType));
    }
}

void TestProtocolRegistration::listConversionsAreRemovedAtExit()
{
    // Runs in a separate process because what happens at exit cannot be observed from inside the
    // running test.
    QProcess probe;
    probe.start(QStringLiteral(MORVZARN_REGISTRATION_EXIT_PROBE), {});
    // Waits at most 30000 ms, so a probe that hangs fails here instead of blocking the run.
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // Windows writes its standard output's line ends as CR LF.
    QCOMPARE(probe.readAllStandardOutput().replace("\r\n", "\n"),
             QByteArray("while running: 14\nafter exit: 0\n"));
}

QTEST_GUILESS_MAIN(TestProtocolRegistration)
#include "tst_protocol_registration.moc"

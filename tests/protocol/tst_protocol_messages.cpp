/*
 * Checks the generated message classes against QProtobufSerializer: the shape of their
 * meta-objects, field tables and enums, round trips and exact wire bytes, and how copies share
 * field data. Fully set messages come from samples; messageIn is what the serializer is given for
 * a message held in a QVariant, and describeMessage prints one for failures. The sharing tests
 * watch the address of a sub-message, which lives in the shared field data: equal addresses mean
 * two messages still share, different ones that a setter detached. One serializer member serves
 * every test.
 */
#include "messagedescription.h"
#include "samples.h"

#include <QProtobufSerializer>
#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>
#include <QtTest/QtTest>

namespace {

// Looks a property of T up by name; the name must exist.
template <typename T> QMetaProperty propertyOf(const char *name)
{
    const QMetaObject &metaObject = T::staticMetaObject;
    return metaObject.property(metaObject.indexOfProperty(name));
}

// Reads the raw sub-message pointer behind mqtt_p; the tests expect it to be null while no
// sub-message is held, and reading it not to create one.
commons::Mqtt *heldMqtt(const app::LoginResponse &response)
{
    return propertyOf<app::LoginResponse>("mqtt_p")
        .readOnGadget(&response)
        .value<commons::Mqtt *>();
}

} // namespace

class TestProtocolMessages : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectShape_data();
    void metaObjectShape();
    void fieldTables_data();
    void fieldTables();
    void fieldNumberEnums();
    void enumNamespaces();
    void roundTrip_data();
    void roundTrip();
    void defaultsTravelAsNothing_data();
    void defaultsTravelAsNothing();
    void encodingDetails_data();
    void encodingDetails();

    void copySharesUntilOneChanges();
    void setterWithTheHeldValueKeepsSharing_data();
    void setterWithTheHeldValueKeepsSharing();
    void lazySubMessageIsSeenByEarlierCopies();
    void assignmentToItselfChangesNothing();
    void moveTakesOverAndMoveAssignmentExchanges();
    void subMessagePointerProperty();
    void absentSubMessageEqualsEmptyOne();
    void readingListPropertyDetaches();

private:
    // Shared by every test; roundTrip reads its error state after each deserialize.
    QProtobufSerializer serializer;
};

// Each row tag is the class name, which metaObjectShape compares with className().
void TestProtocolMessages::metaObjectShape_data()
{
    QTest::addColumn<const QMetaObject *>("metaObject");
    // Name, type (Qt names a list alias by its list type) and whether scriptable.
    QTest::addColumn<QStringList>("properties");

    // The 64-bit integer and sub-message pointer properties are the ones expected not to be
    // scriptable.
    QTest::newRow("app::LoginResponse")
        << &app::LoginResponse::staticMetaObject
        << QStringList{"status app::AppStatusGadget::AppStatus scriptable",
                       "mqtt_p commons::Mqtt* -", "fivemServer QString scriptable",
                       "tsServer QString scriptable"};
    QTest::newRow("commons::Settings")
        << &commons::Settings::staticMetaObject
        << QStringList{"appVersion QString scriptable",
                       "closedAccess commons::UserLevelGadget::UserLevel scriptable",
                       "isOpen bool scriptable",
                       "maxSlot QtProtobuf::int64 -",
                       "reservedPlace commons::UserLevelGadget::UserLevel scriptable",
                       "whitelistLimit QtProtobuf::int64 -",
                       "fivemServer QString scriptable",
                       "teamspeakServer QString scriptable",
                       "rebootAtData QList<google::protobuf::Duration> scriptable",
                       "durationBeforeReboot_p google::protobuf::Duration* -",
                       "durationAfterReboot_p google::protobuf::Duration* -",
                       "waitConnect QtProtobuf::int64 -",
                       "waitSpawn QtProtobuf::int64 -",
                       "waitDisconnect QtProtobuf::int64 -"};
    QTest::newRow("commons::User")
        << &commons::User::staticMetaObject
        << QStringList{"discordId QString scriptable",
                       "steamId QString scriptable",
                       "registerAt_p google::protobuf::Timestamp* -",
                       "loginAt_p google::protobuf::Timestamp* -",
                       "isWhitelist bool scriptable",
                       "adminLevel commons::UserLevelGadget::UserLevel scriptable",
                       "banned bool scriptable",
                       "twitchId QString scriptable",
                       "twitchName QString scriptable",
                       "playersData QList<commons::InGamePlayer> scriptable"};
    QTest::newRow("google::protobuf::Timestamp")
        << &google::protobuf::Timestamp::staticMetaObject
        << QStringList{"seconds QtProtobuf::int64 -", "nanos QtProtobuf::int32 scriptable"};
    QTest::newRow("google::protobuf::Duration")
        << &google::protobuf::Duration::staticMetaObject
        << QStringList{"seconds QtProtobuf::int64 -", "nanos QtProtobuf::int32 scriptable"};
}

// Only the class's own properties, from propertyOffset on, are listed, in declaration order; each
// must be readable, writable, designable, stored and without a notify signal, and the class may
// declare no methods of its own.
void TestProtocolMessages::metaObjectShape()
{
    QFETCH(const QMetaObject *, metaObject);
    QCOMPARE(metaObject->className(), QTest::currentDataTag());
    QCOMPARE(metaObject->superClass(), &QProtobufMessage::staticMetaObject);
    QCOMPARE(metaObject->methodCount() - metaObject->methodOffset(), 0);

    QStringList actual;
    for (int i = metaObject->propertyOffset(); i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        QVERIFY(property.isReadable() && property.isWritable());
        QVERIFY(property.isDesignable() && property.isStored());
        QVERIFY(!property.hasNotifySignal());
        actual << QStringLiteral("%1 %2 %3")
                      .arg(QLatin1String(property.name()), QLatin1String(property.typeName()),
                           property.isScriptable() ? QLatin1String("scriptable")
                                                   : QLatin1String("-"));
    }
    QFETCH(QStringList, properties);
    QCOMPARE(actual, properties);
}

void TestProtocolMessages::fieldTables_data()
{
    QTest::addColumn<const QtProtobufPrivate::QProtobufPropertyOrdering *>("table");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QStringList>("fields"); // number, property index, JSON name, flags

    // Property indices run 0 to 5 with no gap while field numbers skip 2 and 3, so the table, not
    // the number, links a field to its property.
    QTest::newRow("the numbers of ApplicationSettings jump from 1 to 4")
        << &commons::ApplicationSettings::propertyOrdering << "commons.ApplicationSettings"
        << QStringList{"1 0 uid 0",    "4 1 product 0", "5 2 uuid 0",
                       "6 3 kernel 0", "7 4 alert 0",   "8 5 error 0"};
    // The JSON name is the field's, mqtt, while the property is mqtt_p.
    QTest::newRow("LoginResponse")
        << &app::LoginResponse::propertyOrdering << "app.LoginResponse"
        << QStringList{"1 0 status 0", "2 1 mqtt 0", "3 2 fivemServer 0", "4 3 tsServer 0"};
    QTest::newRow("Duration") << &google::protobuf::Duration::propertyOrdering
                              << "google.protobuf.Duration"
                              << QStringList{"1 0 seconds 0", "2 1 nanos 0"};
}

void TestProtocolMessages::fieldTables()
{
    QFETCH(const QtProtobufPrivate::QProtobufPropertyOrdering *, table);
    QFETCH(QString, fullName);
    QFETCH(QStringList, fields);
    // The full name is the dotted protobuf name, not the C++ class name metaObjectShape checks.
    QCOMPARE(table->fullName().toString(), fullName);
    QStringList actual;
    for (uint i = 0; i < table->fieldCount; ++i) {
        const auto &field = table->fields[i];
        actual << QStringLiteral("%1 %2 %3 %4")
                      .arg(field.fieldNumber)
                      .arg(field.propertyIndex)
                      .arg(QLatin1String(field.jsonName))
                      .arg(field.flags);
    }
    QCOMPARE(actual, fields);
}

void TestProtocolMessages::fieldNumberEnums()
{
    const QMetaEnum login =
        QMetaEnum::fromType<app::LoginRequest_QtProtobufNested::QtProtobufFieldEnum>();
    QCOMPARE(login.scope(), "app::LoginRequest_QtProtobufNested");
    QVERIFY(login.isScoped());
    // The field-number enum is scoped, has one key per field and gives each key its field's
    // number.
    QCOMPARE(login.keyCount(), 3);
    QCOMPARE(login.keyToValue("SteamIdProtoFieldNumber"), 1);
    QCOMPARE(login.keyToValue("SteamNameProtoFieldNumber"), 2);
    QCOMPARE(login.keyToValue("VersionProtoFieldNumber"), 3);

    const QMetaEnum settings =
        QMetaEnum::fromType<commons::ApplicationSettings_QtProtobufNested::QtProtobufFieldEnum>();
    QStringList keys;
    for (int i = 0; i < settings.keyCount(); ++i)
        keys << QStringLiteral("%1=%2").arg(QLatin1String(settings.key(i))).arg(settings.value(i));
    // A list is compared, so key order matters as well as values.
    QCOMPARE(keys, QStringList({"UidProtoFieldNumber=1", "ProductProtoFieldNumber=4",
                                "UuidProtoFieldNumber=5", "KernelProtoFieldNumber=6",
                                "AlertProtoFieldNumber=7", "ErrorProtoFieldNumber=8"}));
}

// AppStatus is unscoped inside its gadget, its numbers jump from 2 to 10, and it must be as wide
// as qint32; a fresh Settings shows UserLevel's default is NOBODY.
void TestProtocolMessages::enumNamespaces()
{
    QCOMPARE(app::AppStatusGadget::staticMetaObject.className(), "app::AppStatusGadget");
    const QMetaEnum status = QMetaEnum::fromType<app::AppStatusGadget::AppStatus>();
    QVERIFY(!status.isScoped());
    QStringList keys;
    for (int i = 0; i < status.keyCount(); ++i)
        keys << QStringLiteral("%1=%2").arg(QLatin1String(status.key(i))).arg(status.value(i));
    QCOMPARE(keys, QStringList({"UNKNOWN=0", "SUCCESS=1", "APP_ALREADY_OPEN=2", "OUT_OF_DATE=10",
                                "INVALID_VERSION=11", "NOT_WHITELIST=12", "BANNED=13"}));
    QCOMPARE(sizeof(app::AppStatusGadget::AppStatus), sizeof(qint32));

    QCOMPARE(commons::UserLevelGadget::staticMetaObject.className(), "commons::UserLevelGadget");
    const QMetaEnum level = QMetaEnum::fromType<commons::UserLevelGadget::UserLevel>();
    QCOMPARE(level.keyCount(), 9);
    QCOMPARE(level.keyToValue("VIP_PLUS"), 55);
    QCOMPARE(level.keyToValue("ADMIN"), 100);
    QCOMPARE(commons::Settings().closedAccess(), commons::UserLevelGadget::NOBODY);
}

// Every type appears twice, fully set and at its defaults; the rows after the loop cover values
// the samples do not hold.
void TestProtocolMessages::roundTrip_data()
{
    QTest::addColumn<QVariant>("message");
    for (const samples::Named &sample : samples::everyType()) {
        QTest::addRow("%s with every field set comes back equal", sample.name) << sample.message;
        QTest::addRow("%s with its defaults comes back equal", sample.name)
            << QVariant(sample.message.metaType());
    }

    // Present but empty: equality cannot tell it from absent, see absentSubMessageEqualsEmptyOne,
    // so roundTrip's byte comparison is what keeps it present.
    app::LoginResponse emptyMqtt = samples::loginResponse();
    emptyMqtt.setMqtt(commons::Mqtt());
    QTest::newRow("a present empty sub-message stays present") << QVariant::fromValue(emptyMqtt);

    commons::Settings repeated = samples::settings();
    repeated.setRebootAt({google::protobuf::Duration(), samples::duration(1, 1)});
    QTest::newRow("an empty element of a repeated field keeps its place")
        << QVariant::fromValue(repeated);

    app::PutQueueResponse undeclared;
    // 5 lies in the gap between APP_ALREADY_OPEN=2 and OUT_OF_DATE=10 that enumNamespaces checks,
    // and must come back as 5.
    undeclared.setStatus(static_cast<app::AppStatusGadget::AppStatus>(5));
    QTest::newRow("an undeclared enum number comes back as that number")
        << QVariant::fromValue(undeclared);

    commons::Settings negativeLevels;
    negativeLevels.setClosedAccess(static_cast<commons::UserLevelGadget::UserLevel>(-3));
    negativeLevels.setMaxSlot(-1);
    QTest::newRow("negative enum and int64 values come back")
        << QVariant::fromValue(negativeLevels);

    // Kept as given: -2000000000 nanos are more than a second and of the other sign from 5
    // seconds.
    google::protobuf::Duration outOfRange = samples::duration(5, -2000000000);
    QTest::newRow("nanos out of range and of the other sign are kept")
        << QVariant::fromValue(outOfRange);
}

// Parses into a fresh default message, then compares by equality and by re-serialized bytes; the
// second catches what equality treats as equal, such as an absent and an empty sub-message.
void TestProtocolMessages::roundTrip()
{
    QFETCH(QVariant, message);
    const QByteArray bytes = serializer.serialize(messageIn(message));

    QVariant parsed(message.metaType());
    QVERIFY2(serializer.deserialize(messageIn(parsed), bytes),
             qPrintable(serializer.deserializationErrorString()));
    // A successful deserialize must also leave the error at NoError.
    QCOMPARE(serializer.deserializationError(),
             QAbstractProtobufSerializer::DeserializationError::NoError);
    // Both sides are compared as serialized bytes; an input we could not read leaves ours empty.
    QVERIFY2(parsed == message,
             qPrintable(QStringLiteral("\n   parsed: %1\n expected: %2")
                            .arg(describeMessage(parsed), describeMessage(message))));
    QCOMPARE(serializer.serialize(messageIn(parsed)).toHex(' '), bytes.toHex(' '));
}

void TestProtocolMessages::defaultsTravelAsNothing_data()
{
    QTest::addColumn<QVariant>("message");
    for (const samples::Named &sample : samples::everyType())
        QTest::addRow("%s", sample.name) << QVariant(sample.message.metaType());
}

// A message at its defaults writes no bytes, and reading empty input must succeed and leave a
// message equal to a fresh default.
void TestProtocolMessages::defaultsTravelAsNothing()
{
    QFETCH(QVariant, message);
    QCOMPARE(serializer.serialize(messageIn(message)), QByteArray());

    QVariant parsed(message.metaType());
    QVERIFY(serializer.deserialize(messageIn(parsed), QByteArrayView()));
    QVERIFY2(parsed == message, qPrintable(describeMessage(parsed)));
    QVERIFY(parsed == QVariant(message.metaType()));
}

void TestProtocolMessages::encodingDetails_data()
{
    QTest::addColumn<QVariant>("message");
    QTest::addColumn<QByteArray>("hex");

    commons::InGamePlayer negative;
    // Key 08 is field 1 as a varint; -1 as 64 bits needs ten groups of seven bits: nine ff and a
    // final 01.
    negative.setPlayerId(-1);
    QTest::newRow("a negative int64 takes ten bytes")
        << QVariant::fromValue(negative) << QByteArray("08 ff ff ff ff ff ff ff ff ff 01");

    app::PutQueueResponse negativeStatus;
    // The 32-bit -2 is widened to 64 bits before encoding, giving fe, eight ff and 01 as an int64
    // would.
    negativeStatus.setStatus(static_cast<app::AppStatusGadget::AppStatus>(-2));
    QTest::newRow("a negative enum value is sign-extended to ten bytes")
        << QVariant::fromValue(negativeStatus) << QByteArray("08 fe ff ff ff ff ff ff ff ff 01");

    app::LoginResponse emptyMqtt;
    emptyMqtt.setMqtt(commons::Mqtt());
    // Key 12 is field 2, length-delimited, then length 00.
    QTest::newRow("a present empty sub-message is a record of length zero")
        << QVariant::fromValue(emptyMqtt) << QByteArray("12 00");

    app::PutQueueResponse defaults;
    // A field set to its default, even explicitly, is still not written.
    defaults.setStatus(app::AppStatusGadget::UNKNOWN);
    defaults.setOnQueue(false);
    QTest::newRow("fields holding their defaults are not written")
        << QVariant::fromValue(defaults) << QByteArray();

    app::LoginRequest utf8;
    // é takes two bytes and 🎮 four, hence length 06.
    utf8.setSteamName(QStringLiteral("é🎮"));
    QTest::newRow("strings travel as UTF-8")
        << QVariant::fromValue(utf8) << QByteArray("12 06 c3 a9 f0 9f 8e ae");

    commons::ApplicationUid bom;
    // Three bytes ef bb bf for U+FEFF plus one for a give length 04; the mark is not dropped.
    bom.setUid(QString(QChar(0xfeff)) + QLatin1Char('a'));
    QTest::newRow("a leading U+FEFF is written as the text's first character")
        << QVariant::fromValue(bom) << QByteArray("0a 04 ef bb bf 61");

    commons::ApplicationUid halfPair;
    // The lone high surrogate at the end becomes U+FFFD, ef bf bd, after the a, so the length is
    // 04.
    halfPair.setUid(QLatin1Char('a') + QString(QChar(0xd83c)));
    QTest::newRow("half a surrogate pair at the end is written as a replacement character")
        << QVariant::fromValue(halfPair) << QByteArray("0a 04 61 ef bf bd");

    commons::ApplicationUid longText;
    // 200 is 0xc8: its low seven bits with the continuation bit give c8, and 200 >> 7 gives 01.
    longText.setUid(QString(200, QLatin1Char('a')));
    QTest::newRow("a string of 200 bytes has a two-byte length")
        << QVariant::fromValue(longText)
        << QByteArray("0a c8 01 " + QByteArray(200, 'a').toHex(' '));

    commons::Settings reboots;
    // Key 4a is field 9, length-delimited; Duration(1, 0) is 08 01 with its zero nanos left out,
    // and the default element is kept as 4a 00.
    reboots.setRebootAt(
        {samples::duration(1, 0), google::protobuf::Duration(), samples::duration(2, 0)});
    QTest::newRow("repeated messages are one record each, in list order")
        << QVariant::fromValue(reboots) << QByteArray("4a 02 08 01 4a 00 4a 02 08 02");

    app::LoginResponse longMqtt;
    commons::Mqtt mqtt;
    // The password is field 3, key 1a, with length 82 01 for 130 bytes; key, length and text make
    // 1 + 2 + 130 = 133, written 85 01 after the outer key 12.
    mqtt.setPassword(QString(130, QLatin1Char('p')));
    longMqtt.setMqtt(mqtt);
    QTest::newRow("a sub-message of 133 bytes has a two-byte length")
        << QVariant::fromValue(longMqtt)
        << QByteArray("12 85 01 1a 82 01 " + QByteArray(130, 'p').toHex(' '));
}

void TestProtocolMessages::encodingDetails()
{
    QFETCH(QVariant, message);
    QFETCH(QByteArray, hex);
    QCOMPARE(serializer.serialize(messageIn(message)).toHex(' '), hex);
}

void TestProtocolMessages::copySharesUntilOneChanges()
{
    const app::LoginResponse original = samples::loginResponse();
    app::LoginResponse copy = original;
    // Sub-messages live in the shared field data: one object while the copies share it.
    QCOMPARE(&copy.mqtt(), &original.mqtt());

    // A setter on the copy detaches it: afterwards each has its own sub-message object, equal in
    // value, and the original keeps its text.
    copy.setFivemServer(QStringLiteral("connect 198.51.100.1:30120"));
    QVERIFY(&copy.mqtt() != &original.mqtt());
    QCOMPARE(original.fivemServer(), samples::loginResponse().fivemServer());
    QCOMPARE(copy.fivemServer(), QStringLiteral("connect 198.51.100.1:30120"));
    QCOMPARE(copy.mqtt(), original.mqtt());

    // The same for a message without sub-messages, checked by value.
    app::LoginRequest request = samples::loginRequest();
    const app::LoginRequest before = request;
    request.setSteamId(QStringLiteral("1100001deadbeef"));
    QCOMPARE(before.steamId(), samples::loginRequest().steamId());
    QCOMPARE(request.steamId(), QStringLiteral("1100001deadbeef"));
}

// The row value selects a case of the switch in the test; the tags only name it.
void TestProtocolMessages::setterWithTheHeldValueKeepsSharing_data()
{
    QTest::addColumn<int>("field");
    QTest::newRow("status") << 1;
    QTest::newRow("mqtt") << 2;
    QTest::newRow("fivemServer") << 3;
    QTest::newRow("mqtt_p property with the held object") << 4;
    QTest::newRow("tsServer property") << 5;
}

// Each case gives the copy a value equal to what it already holds; the test expects no detach,
// seen as the sub-message address still shared.
void TestProtocolMessages::setterWithTheHeldValueKeepsSharing()
{
    QFETCH(int, field);
    const app::LoginResponse original = samples::loginResponse();
    app::LoginResponse copy = original;
    switch (field) {
    case 1:
        copy.setStatus(original.status());
        break;
    case 2:
        // A fresh Mqtt equal to the held one, not the same object.
        copy.setMqtt(samples::mqtt());
        break;
    case 3:
        // Text equal in content but in another buffer must still count as unchanged.
        copy.setFivemServer(QString(original.fivemServer().data())); // equal text, other buffer
        break;
    case 4:
        // Writes the very object that original holds through the pointer property.
        QVERIFY(propertyOf<app::LoginResponse>("mqtt_p").writeOnGadget(
            &copy, QVariant::fromValue(heldMqtt(original))));
        break;
    case 5:
        QVERIFY(
            propertyOf<app::LoginResponse>("tsServer").writeOnGadget(&copy, original.tsServer()));
        break;
    }
    QCOMPARE(&copy.mqtt(), &original.mqtt());
}

void TestProtocolMessages::lazySubMessageIsSeenByEarlierCopies()
{
    app::LoginResponse response;
    // The input sets field 1 to 1 and field 3 to a two-byte string and has no field 2, so no
    // sub-message is held yet.
    QVERIFY(serializer.deserialize(&response, QByteArray::fromHex("0801 1a02 6162")));
    const app::LoginResponse earlier = response;
    QCOMPARE(heldMqtt(earlier), nullptr);

    // Asking for mqtt() creates a default sub-message in the data still shared with earlier, which
    // then sees the same object through the pointer property and through its own accessor.
    const commons::Mqtt &mqtt = response.mqtt();
    QCOMPARE(mqtt.clientId(), QString());
    QCOMPARE(mqtt.username(), QString());
    QCOMPARE(mqtt.password(), QString());
    QCOMPARE(mqtt.isLogin(), false);
    QCOMPARE(heldMqtt(earlier), &mqtt);
    QCOMPARE(&earlier.mqtt(), &mqtt);
}

void TestProtocolMessages::assignmentToItselfChangesNothing()
{
    // Assigning a message to itself, or from a copy that shares its data, must keep the held
    // sub-message object and every value.
    app::LoginResponse response = samples::loginResponse();
    const commons::Mqtt *held = &response.mqtt();
    app::LoginResponse &alias = response;
    response = alias;
    QCOMPARE(&response.mqtt(), held);
    QCOMPARE(response, samples::loginResponse());

    const app::LoginResponse copy = response;
    response = copy;
    QCOMPARE(&response.mqtt(), held);
    QCOMPARE(response, samples::loginResponse());
}

void TestProtocolMessages::moveTakesOverAndMoveAssignmentExchanges()
{
    app::LoginResponse source = samples::loginResponse();
    const commons::Mqtt *held = &source.mqtt();
    // Move construction takes over the data, sub-message object included.
    app::LoginResponse taken(std::move(source));
    QCOMPARE(&taken.mqtt(), held);
    source = samples::loginResponse(); // a moved-from message may be assigned to
    QCOMPARE(source, taken);

    app::LoginResponse other;
    other.setTsServer(QStringLiteral("other"));
    // After the exchange other holds what taken held, down to the sub-message object first held by
    // source.
    taken = std::move(other);
    QCOMPARE(taken.tsServer(), QStringLiteral("other"));
    // The move assignment exchanged: what the moved-from message holds now is defined.
    QCOMPARE(other, samples::loginResponse()); // NOLINT(bugprone-use-after-move)
    QCOMPARE(&other.mqtt(), held);
}

void TestProtocolMessages::subMessagePointerProperty()
{
    // The pointer property is typed commons::Mqtt* and not scriptable; two reads of a fresh
    // message show that reading creates nothing and the message still writes no bytes.
    const QMetaProperty property = propertyOf<app::LoginResponse>("mqtt_p");
    QCOMPARE(property.metaType(), QMetaType::fromType<commons::Mqtt *>());
    QVERIFY(!property.isScriptable());

    app::LoginResponse response;
    QCOMPARE(heldMqtt(response), nullptr);
    QCOMPARE(heldMqtt(response), nullptr); // reading created nothing
    QCOMPARE(serializer.serialize(&response), QByteArray());

    // given is not deleted here: the message is expected to hold that very object, reached both by
    // the property and by mqtt().
    auto *given = new commons::Mqtt(samples::mqtt());
    QVERIFY(property.writeOnGadget(&response, QVariant::fromValue(given)));
    QCOMPARE(heldMqtt(response), given);
    QCOMPARE(&response.mqtt(), given);
    QCOMPARE(response.mqtt(), samples::mqtt());

    // Writing null drops the sub-message, and the message writes nothing again.
    QVERIFY(property.writeOnGadget(&response, QVariant::fromValue<commons::Mqtt *>(nullptr)));
    QCOMPARE(heldMqtt(response), nullptr);
    QCOMPARE(serializer.serialize(&response), QByteArray());
}

void TestProtocolMessages::absentSubMessageEqualsEmptyOne()
{
    const app::LoginResponse absent;
    app::LoginResponse empty;
    empty.setMqtt(commons::Mqtt());
    QCOMPARE(heldMqtt(absent), nullptr);
    QVERIFY(heldMqtt(empty) != nullptr);

    // The comparison makes absent create its sub-message, as the next check shows, so an absent
    // sub-message compares as a present empty one.
    QCOMPARE(absent, empty);
    QVERIFY(heldMqtt(absent) != nullptr);

    app::LoginResponse withCredentials;
    withCredentials.setMqtt(samples::mqtt());
    // A sub-message with values set still makes the messages differ.
    QVERIFY(absent != withCredentials);
    QCOMPARE(app::LoginResponse(), app::LoginResponse());
}

void TestProtocolMessages::readingListPropertyDetaches()
{
    // Reading the list property on the non-const copy detaches it though no value changes, seen in
    // the sub-message addresses; setting the list the copy already holds keeps sharing.
    const commons::Settings original = samples::settings();
    commons::Settings copy = original;
    QCOMPARE(&copy.durationBeforeReboot(), &original.durationBeforeReboot());

    const QVariant list = propertyOf<commons::Settings>("rebootAtData").readOnGadget(&copy);
    QCOMPARE(list.metaType(), QMetaType::fromType<QList<google::protobuf::Duration>>());
    QVERIFY(&copy.durationBeforeReboot() != &original.durationBeforeReboot());
    QCOMPARE(copy, original);

    commons::Settings again = copy;
    again.setRebootAt(copy.rebootAt());
    QCOMPARE(&again.durationBeforeReboot(), &copy.durationBeforeReboot());
}

QTEST_GUILESS_MAIN(TestProtocolMessages)
#include "tst_protocol_messages.moc"

/*
 * Tests how QProtobufSerializer reads and writes this protocol's wire bytes, using Google's
 * protobuf implementation as the reference through askGoogle. initTestCase runs a golden-vector
 * tool once and stores its named byte strings in goldenByName, which goldenVectors looks up by
 * data tag. Malformed inputs are read from files and must be rejected by both sides, with a given
 * error and a given partial result. Lenient inputs are inline hex that both must accept, and after
 * each read our output is compared with Google's re-encoding. Messages travel as QVariants built
 * from meta-type names, so every type used must resolve by name.
 */
#include "googleparser.h"
#include "messagedescription.h"
#include "peerprocess.h"
#include "samples.h"

#include <QProtobufSerializer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtTest/QtTest>

using Error = QAbstractProtobufSerializer::DeserializationError;
using namespace Qt::StringLiterals;

namespace {

// Default-constructs the message named by typeName inside a QVariant. The assertion catches a name
// that does not resolve.
QVariant emptyMessage(const char *typeName)
{
    const QMetaType type = QMetaType::fromName(typeName);
    Q_ASSERT(type.isValid());
    return QVariant(type);
}

// Failure text for QVERIFY2: one line per message, built with describeMessage.
QString messageMismatch(const QVariant &actual, const QVariant &expected)
{
    return QStringLiteral("\n   actual: %1\n expected: %2")
        .arg(describeMessage(actual), describeMessage(expected));
}

// One line of the golden-vector tool's output: the type name to pass on to Google, and the decoded
// bytes.
struct GoldenVector
{
    QByteArray messageType;
    QByteArray bytes;
};

} // namespace

class TestProtocolWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void malformedInputEndsInItsError_data();
    void malformedInputEndsInItsError();
    void lenientReading_data();
    void lenientReading();
    void mergingIntoASharedMessageLeavesItsCopyAlone();
    void goldenVectors_data();
    void goldenVectors();

private:
    QByteArray reencodeWithGoogle(const QByteArray &messageType, const QByteArray &bytes);

    QProtobufSerializer serializer;
    // Filled once by initTestCase and keyed by the same names used as data tags in
    // goldenVectors_data.
    QHash<QString, GoldenVector> goldenByName;
};

void TestProtocolWire::initTestCase()
{
    PeerProcess tool;
    // The write argument makes the tool print its vectors, one per line, as name, message type and
    // hex bytes separated by tabs.
    tool.start(QStringLiteral(MORVZARN_GOLDEN_VECTORS), {QStringLiteral("write")});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> columns = line.split('\t');
        // Lines without exactly three columns are skipped, such as the empty piece after the final
        // newline.
        if (columns.size() == 3)
            goldenByName.insert(QString::fromUtf8(columns[0]),
                                {columns[1], QByteArray::fromHex(columns[2])});
    }
    // An empty table means the tool printed nothing usable, and every golden row would then fail
    // its lookup.
    QVERIFY(!goldenByName.isEmpty());
}

void TestProtocolWire::malformedInputEndsInItsError_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("typeName");
    // keptHex is our re-serialization of whatever was read before the error, spaced as toHex(' ')
    // writes it.
    QTest::addColumn<Error>("error");
    QTest::addColumn<QByteArray>("keptHex");

    // For example, only the field 2 varint 10 01, read before the truncated varint, survives.
    QTest::newRow("a truncated varint")
        << "truncated-varint.bin" << QByteArray("app::PutQueueResponse")
        << Error::UnexpectedEndOfStreamError << QByteArray("10 01");
    QTest::newRow("a length past the end")
        << "length-past-end.bin" << QByteArray("app::LoginResponse")
        << Error::UnexpectedEndOfStreamError << QByteArray("1a 02 61 62");
    QTest::newRow("a varint of eleven bytes")
        << "overlong-varint.bin" << QByteArray("app::PutQueueResponse") << Error::InvalidFormatError
        << QByteArray("10 01");
    QTest::newRow("a huge declared length")
        << "huge-length.bin" << QByteArray("app::LoginRequest") << Error::InvalidFormatError
        << QByteArray("0a 03 61 62 63");
    QTest::newRow("a length in more than five bytes")
        << "length-over-five-bytes.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidFormatError << QByteArray("0a 01 61");
    QTest::newRow("garbage at the end of mqtt")
        << "mqtt-truncated-inside.bin" << QByteArray("app::LoginResponse")
        << Error::UnexpectedEndOfStreamError << QByteArray("08 01 12 04 0a 02 69 64");
    QTest::newRow("a group inside mqtt that does not end before mqtt does")
        << "mqtt-group-without-end.bin" << QByteArray("app::LoginResponse")
        << Error::UnexpectedEndOfStreamError << QByteArray("08 01 12 04 0a 02 69 64");
    // An end-group inside mqtt leaves mqtt present but empty, which is written as 12 00.
    QTest::newRow("an end of group inside mqtt without its start")
        << "mqtt-end-group-inside.bin" << QByteArray("app::LoginResponse")
        << Error::InvalidHeaderError << QByteArray("08 01 12 00");
    QTest::newRow("an end of group without its start")
        << "end-group-without-start.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidHeaderError << QByteArray("0a 01 61");
    QTest::newRow("a group ended by the end of another field's group")
        << "end-group-of-another-field.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidHeaderError << QByteArray("0a 01 61");
    // More than a hundred nested groups is a format error. Exactly a hundred is accepted in
    // lenientReading_data.
    QTest::newRow("groups nested more than a hundred deep")
        << "groups-too-deep.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidFormatError << QByteArray("0a 01 61");
    QTest::newRow("a string inside mqtt longer than the mqtt record")
        << "mqtt-length-past-record.bin" << QByteArray("app::LoginResponse")
        << Error::UnexpectedEndOfStreamError << QByteArray("08 01 12 00");
    QTest::newRow("field number zero")
        << "field-number-zero.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidHeaderError << QByteArray("0a 01 61");
    QTest::newRow("an unknown field of wire type seven")
        << "wire-type-seven.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidHeaderError << QByteArray("0a 01 61");
    QTest::newRow("a truncated unknown fixed32 field")
        << "unknown-fixed32-truncated.bin" << QByteArray("commons::ApplicationSettings")
        << Error::UnexpectedEndOfStreamError << QByteArray("0a 01 61");
    QTest::newRow("a field key beyond 32 bits whose low 32 bits are zero")
        << "key-over-32-bits.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidHeaderError << QByteArray("0a 01 61");
    QTest::newRow("a field key in more than five bytes")
        << "key-over-five-bytes.bin" << QByteArray("commons::ApplicationSettings")
        << Error::InvalidHeaderError << QByteArray("0a 01 61");
    // The broken element of field 9 is not appended, while the element before it, 4a 02 08 01,
    // stays.
    QTest::newRow("a broken element of a repeated field is not appended")
        << "bad-repeated-element.bin" << QByteArray("commons::Settings")
        << Error::UnexpectedEndOfStreamError << QByteArray("4a 02 08 01");
}

void TestProtocolWire::malformedInputEndsInItsError()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, typeName);
    QFETCH(Error, error);
    QFETCH(QByteArray, keptHex);

    QFile input(QStringLiteral(MORVZARN_MALFORMED_DIR "/") + file);
    QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(input.fileName()));
    const QByteArray bytes = input.readAll();

    QVariant message = emptyMessage(typeName);
    const QList<GoogleVerdict> google =
        askGoogle("judge", {{protobufName(message.metaType()), bytes}});
    // Google must reject the same bytes, so each row is malformed by the reference reader, not
    // only by this one.
    QCOMPARE(google.first().kind, GoogleVerdict::Rejected);
    QVERIFY(!serializer.deserialize(messageIn(message), bytes));
    QCOMPARE(serializer.deserializationError(), error);
    QVERIFY(!serializer.deserializationErrorString().isEmpty());
    // What was read before the error stays in the message.
    QCOMPARE(serializer.serialize(messageIn(message)).toHex(' '), keptHex);

    // A fresh read of zero bytes must succeed and clear both the error and its string, so a
    // failure does not persist into the next call.
    QVariant next = emptyMessage(typeName);
    QVERIFY(serializer.deserialize(messageIn(next), QByteArray()));
    QCOMPARE(serializer.deserializationError(), Error::NoError);
    QCOMPARE(serializer.deserializationErrorString(), QString());
}

void TestProtocolWire::lenientReading_data()
{
    QTest::addColumn<QByteArray>("typeName");
    QTest::addColumn<QByteArray>("inputHex");
    QTest::addColumn<QVariant>("expected");

    commons::ApplicationSettings settings;
    settings.setUid(QStringLiteral("a"));
    settings.setAlert(7);
    // 0a 01 61 and 38 07 are the declared uid and alert. The rest are undeclared: 10 07 and 1a 03
    // use fields 2 and 3, 49 carries eight bytes, 55 four, fa ffffff0f is a five-byte key of wire
    // type 2, and c8 3e is 72 + 62 × 128 = 8008, so field 1001.
    QTest::newRow("undeclared field numbers of every wire type are skipped")
        << QByteArray("commons::ApplicationSettings")
        << QByteArray("0a0161 1007 1a0378797a 49 0102030405060708 55 01020304 3807"
                      " fa ffffff0f 02 6162 c83e 01")
        << QVariant::fromValue(settings);

    app::PutQueueResponse undeclared;
    // The undeclared value 5 travels as the plain varint 08 05 and must come back unchanged.
    undeclared.setStatus(static_cast<app::AppStatusGadget::AppStatus>(5));
    QTest::newRow("an undeclared status reads back as its number")
        << QByteArray("app::PutQueueResponse") << QByteArray("0805")
        << QVariant::fromValue(undeclared);

    app::PutQueueResponse truncatedStatus;
    // The ten-byte varint's first four bytes give 28 one bits, and 8f adds four more at bits 28 to
    // 31. The last byte sets bit 63, so only the low 32 bits, all ones, are kept, and they read as
    // -1.
    truncatedStatus.setStatus(static_cast<app::AppStatusGadget::AppStatus>(-1));
    QTest::newRow("an enum keeps the low 32 bits of its varint")
        << QByteArray("app::PutQueueResponse") << QByteArray("08 ffffffff8f808080 8001")
        << QVariant::fromValue(truncatedStatus);

    app::LoginResponse merged;
    commons::Mqtt mqtt;
    mqtt.setClientId(QStringLiteral("a"));
    mqtt.setUsername(QStringLiteral("b"));
    merged.setMqtt(mqtt);
    // The first record sets clientId to "a" and the second sets username to "b". Merging keeps
    // both instead of letting the second replace the first.
    QTest::newRow("a sub-message that occurs twice is merged")
        << QByteArray("app::LoginResponse") << QByteArray("12030a0161 1203120162")
        << QVariant::fromValue(merged);

    app::PutQueueResponse last;
    last.setStatus(app::AppStatusGadget::APP_ALREADY_OPEN);
    last.setOnQueue(true);
    // 10 01 sets onQueue first. Status then arrives twice, 1 and then 2, and 2 stays.
    QTest::newRow("fields out of order, the last value of a repeated scalar wins")
        << QByteArray("app::PutQueueResponse") << QByteArray("1001 0801 0802")
        << QVariant::fromValue(last);

    app::LoginResponse none;
    QTest::newRow("zero bytes are a message with its defaults")
        << QByteArray("app::LoginResponse") << QByteArray() << QVariant::fromValue(none);

    app::LoginResponse status;
    status.setStatus(app::AppStatusGadget::APP_ALREADY_OPEN);
    // 1d is field 3 with wire type 5, which does not fit the string field, so its four bytes are
    // skipped as unknown.
    QTest::newRow("a string field with the wire type of fixed32 is an unknown field")
        << QByteArray("app::LoginResponse") << QByteArray("0802 1d01020304")
        << QVariant::fromValue(status);
    // 1b and 1c open and close a group numbered 3.
    QTest::newRow("a string field as a group is an unknown field")
        << QByteArray("app::LoginResponse") << QByteArray("0802 1b 0a0161 1c")
        << QVariant::fromValue(status);
    app::PutQueueResponse onQueue;
    onQueue.setOnQueue(true);
    QTest::newRow("a bool field with the wire type of a record is an unknown field")
        << QByteArray("app::PutQueueResponse") << QByteArray("1001 120101")
        << QVariant::fromValue(onQueue);
    app::LoginResponse success;
    success.setStatus(app::AppStatusGadget::SUCCESS);
    QTest::newRow("mqtt with the wire type of a varint is an unknown field")
        << QByteArray("app::LoginResponse") << QByteArray("0801 1005")
        << QVariant::fromValue(success);
    QTest::newRow("mqtt as a group is an unknown field")
        << QByteArray("app::LoginResponse") << QByteArray("0801 13 0a0161 14")
        << QVariant::fromValue(success);
    // 48 is field 9 with wire type 0, so the list stays empty.
    QTest::newRow("an element of a repeated field with the wire type of a varint is unknown")
        << QByteArray("commons::Settings") << QByteArray("4807")
        << QVariant::fromValue(commons::Settings());

    // 13 … 14 is group 2, holding fields of wire types 0, 1, 2 and 5 plus nested groups 5 and 1.
    // The five-byte keys fb … and fc … wrap 38 01, which would set alert to 1 if it were not
    // skipped, so alert keeps the 7 set by 38 07.
    QTest::newRow("unknown groups with fields of every wire type inside, nested, are skipped")
        << QByteArray("commons::ApplicationSettings")
        << QByteArray("0a0161 13 0801 110102030405060708 1a02ffff 2501020304"
                      " 2b 0b 0c 2c 0b0c 14 3807 fb ffffff0f 3801 fc ffffff0f")
        << QVariant::fromValue(settings);
    commons::ApplicationSettings uidOnly;
    uidOnly.setUid(QStringLiteral("a"));
    // A hundred 0b starts and a hundred 0c ends of field 1: the deepest nesting that must be
    // accepted.
    QTest::newRow("groups nested a hundred deep are skipped")
        << QByteArray("commons::ApplicationSettings")
        << QByteArray("0a0161" + QByteArray("0b").repeated(100) + QByteArray("0c").repeated(100))
        << QVariant::fromValue(uidOnly);
    app::LoginResponse deepInMqtt;
    deepInMqtt.setMqtt(commons::Mqtt());
    // c6 01 is the varint 0x46 + 1 × 128 = 198, the length of 99 starts and 99 ends.
    QTest::newRow("groups nested ninety-nine deep inside mqtt are skipped")
        << QByteArray("app::LoginResponse")
        << QByteArray("12c601" + QByteArray("0b").repeated(99) + QByteArray("0c").repeated(99))
        << QVariant::fromValue(deepInMqtt);

    commons::ApplicationSettings alert;
    alert.setAlert(5);
    // The key b8 80 80 80 10 is 0x38 plus bit 32. Its low 32 bits, 0x38, make field 7 with wire
    // type 0, so 05 sets alert to 5.
    QTest::newRow("a field key beyond 32 bits counts by its low 32 bits")
        << QByteArray("commons::ApplicationSettings") << QByteArray("b88080801005")
        << QVariant::fromValue(alert);
    // 8a 80 80 80 00 is key 0x0a, field 1 with wire type 2, padded to five bytes. 81 80 80 80 00
    // is length 1, so 61 becomes uid "a".
    QTest::newRow("a field key and a length in five bytes each")
        << QByteArray("commons::ApplicationSettings") << QByteArray("8a80808000 8180808000 61")
        << QVariant::fromValue(uidOnly);

    const auto loginRequest = [](const QString &steamName) {
        app::LoginRequest request;
        request.setSteamName(steamName);
        return QVariant::fromValue(request);
    };
    // 12 07 is field 2 with seven bytes: ef bb bf encodes U+FEFF, followed by Z, o and the
    // two-byte c3 a9. A leading byte order mark must not be stripped.
    QTest::newRow("a string that starts with U+FEFF keeps it")
        << QByteArray("app::LoginRequest") << QByteArray("1207 efbbbf 5a6fc3a9")
        << loginRequest(u"\uFEFFZo\u00e9"_s);
    QTest::newRow("a string that is U+FEFF twice keeps both")
        << QByteArray("app::LoginRequest") << QByteArray("1206 efbbbf efbbbf")
        << loginRequest(u"\uFEFF\uFEFF"_s);
    QTest::newRow("U+FEFF after the first character stays")
        << QByteArray("app::LoginRequest") << QByteArray("1204 61 efbbbf")
        << loginRequest(u"a\uFEFF"_s);
    // Eleven bytes: one for NUL, three each for U+FFFF and U+FFFE, and four for U+10FFFF. The
    // length 5 counts UTF-16 units, since U+10FFFF takes two and a NUL-terminated read would stop
    // at the first.
    QTest::newRow("NUL, noncharacters and the last code point stay")
        << QByteArray("app::LoginRequest") << QByteArray("120b 00 efbfbf efbfbe f48fbfbf")
        << loginRequest(QString::fromUtf16(u"\0\uFFFF\uFFFE\U0010FFFF", 5));
    app::LoginResponse bomInMqtt;
    commons::Mqtt bomMqtt;
    bomMqtt.setUsername(u"\uFEFFjoueur"_s);
    bomInMqtt.setMqtt(bomMqtt);
    // The outer length 0b covers 12 09 plus nine bytes of username.
    QTest::newRow("a string in mqtt that starts with U+FEFF keeps it")
        << QByteArray("app::LoginResponse") << QByteArray("120b 1209 efbbbf6a6f75657572")
        << QVariant::fromValue(bomInMqtt);
}

void TestProtocolWire::lenientReading()
{
    QFETCH(QByteArray, typeName);
    QFETCH(QByteArray, inputHex);
    QFETCH(QVariant, expected);

    const QByteArray input = QByteArray::fromHex(inputHex);
    QVariant message = emptyMessage(typeName);
    QVERIFY2(serializer.deserialize(messageIn(message), input),
             qPrintable(serializer.deserializationErrorString()));
    QVERIFY2(message == expected, qPrintable(messageMismatch(message, expected)));

    // Google reads the same values: it writes back what we write.
    const GoogleVerdict google =
        askGoogle("judge", {{protobufName(message.metaType()), input}}).first();
    QCOMPARE(google.kind, GoogleVerdict::Accepted);
    // Google's bytes come from the raw input and ours from the parsed message, so equal hex ties
    // the two readings together field by field.
    QCOMPARE(serializer.serialize(messageIn(message)).toHex(' '), google.bytes.toHex(' '));
}

void TestProtocolWire::mergingIntoASharedMessageLeavesItsCopyAlone()
{
    const app::LoginResponse original = samples::loginResponse();
    app::LoginResponse copy = original;
    // 12 03 1a 01 78 merges password "x" into the copied mqtt, and 1a 01 79 then sets field 3 to
    // "y".
    QVERIFY(serializer.deserialize(&copy, QByteArray::fromHex("12031a0178 1a0179")));
    QCOMPARE(copy.mqtt().password(), QStringLiteral("x"));
    // clientId from the sample survives, which shows that mqtt was merged into, not replaced.
    QCOMPARE(copy.mqtt().clientId(), samples::mqtt().clientId());
    QCOMPARE(copy.fivemServer(), QStringLiteral("y"));
    // The original must still equal a fresh sample, so writing into the copy did not reach any
    // data the two shared.
    QCOMPARE(original, samples::loginResponse());
}

void TestProtocolWire::goldenVectors_data()
{
    QTest::addColumn<QVariant>("message");
    QTest::addColumn<bool>("sameBytes");

    // Row names double as keys into goldenByName, so each must match a name the tool prints.
    const auto add = [](const char *name, const QVariant &message, bool sameBytes = true) {
        QTest::newRow(name) << message << sameBytes;
    };
    add("timestamp", QVariant::fromValue(samples::timestamp()));
    add("duration with negative nanos", QVariant::fromValue(samples::duration(-5, -500)));
    add("settings with every field set", QVariant::fromValue(samples::settings()));
    commons::Settings levels;
    // 7 and -3 are outside the declared levels, and both must survive both readers unchanged.
    levels.setClosedAccess(static_cast<commons::UserLevelGadget::UserLevel>(7));
    levels.setReservedPlace(static_cast<commons::UserLevelGadget::UserLevel>(-3));
    add("settings with undeclared user levels", QVariant::fromValue(levels));
    add("user with every field set", QVariant::fromValue(samples::user()));
    add("in-game player", QVariant::fromValue(samples::inGamePlayer()));
    add("mqtt credentials", QVariant::fromValue(samples::mqtt()));
    add("application settings", QVariant::fromValue(samples::applicationSettings()));
    commons::ApplicationSettings volumes;
    volumes.setAlert(-1);
    volumes.setError(std::numeric_limits<qint64>::min());
    add("application settings with negative volumes", QVariant::fromValue(volumes));
    // Unknown fields are skipped, so only Google's bytes can carry them.
    add("application settings with unknown fields",
        QVariant::fromValue(samples::applicationSettings()), false);
    add("application uid", QVariant::fromValue(samples::applicationUid()));
    add("login request with a non-ASCII persona name",
        QVariant::fromValue(samples::loginRequest()));
    add("login response with broker credentials", QVariant::fromValue(samples::loginResponse()));
    app::LoginResponse emptyMqtt;
    emptyMqtt.setStatus(app::AppStatusGadget::OUT_OF_DATE);
    emptyMqtt.setMqtt(commons::Mqtt());
    add("login response with an empty mqtt present", QVariant::fromValue(emptyMqtt));
    add("put queue request", QVariant::fromValue(samples::putQueueRequest()));
    add("put queue response with its defaults", QVariant::fromValue(app::PutQueueResponse()));
    app::PutQueueResponse undeclared;
    undeclared.setStatus(static_cast<app::AppStatusGadget::AppStatus>(5));
    undeclared.setOnQueue(true);
    add("put queue response with an undeclared status", QVariant::fromValue(undeclared));
    app::PutQueueResponse negative;
    negative.setStatus(static_cast<app::AppStatusGadget::AppStatus>(-1));
    add("put queue response with a negative status", QVariant::fromValue(negative));
}

void TestProtocolWire::goldenVectors()
{
    QFETCH(QVariant, message);
    QFETCH(bool, sameBytes);
    const QString name = QString::fromUtf8(QTest::currentDataTag());
    QVERIFY2(goldenByName.contains(name), "the golden-vector tool has no such case");
    const GoldenVector golden = goldenByName.value(name);

    // Starts as an empty message of the row's type and is filled from the tool's bytes.
    QVariant parsed(message.metaType());
    QVERIFY2(serializer.deserialize(messageIn(parsed), golden.bytes),
             qPrintable(serializer.deserializationErrorString()));
    QVERIFY2(parsed == message, qPrintable(messageMismatch(parsed, message)));

    const QByteArray ours = serializer.serialize(messageIn(message));
    // Skipped for rows whose golden bytes carry content our writer does not reproduce.
    if (sameBytes)
        QCOMPARE(ours.toHex(' '), golden.bytes.toHex(' '));
    // Google reads our bytes and writes back exactly them: it read the same values.
    QCOMPARE(reencodeWithGoogle(golden.messageType, ours).toHex(' '), ours.toHex(' '));
}

// Returns Google's re-encoding of bytes read as messageType. If Google fails, it returns a
// readable text instead, so the comparison against our bytes prints the reason.
QByteArray TestProtocolWire::reencodeWithGoogle(const QByteArray &messageType,
                                                const QByteArray &bytes)
{
    const GoogleVerdict google = askGoogle("reencode", {{messageType, bytes}}).first();
    switch (google.kind) {
    case GoogleVerdict::Accepted:
        return google.bytes;
    case GoogleVerdict::NoAnswer:
        // A text result makes the caller's QCOMPARE fail with the reason shown in its printed
        // value.
        return "the tool gave no answer";
    default:
        return "Google could not parse it";
    }
}

QTEST_GUILESS_MAIN(TestProtocolWire)
#include "tst_protocol_wire.moc"

// Made-up inputs for every message type, near the edges of the wire format, each read by Google's
// parser and by ours. Where Google reads a message, ours reads the same values: written back,
// they are Google's bytes (unknown fields left out). Where Google refuses, ours reports an
// error. Strings that are not UTF-8 are left out of the comparison: Google refuses them, we read
// them with replacement characters.
//   MORVZARN_DIFFERENTIAL_SEED, MORVZARN_DIFFERENTIAL_INPUTS  another or a longer run
#include "googleparser.h"
#include "messagedescription.h"

#include <QProtobufSerializer>
#include <QtCore/QMetaProperty>
#include <QtTest/QtTest>

#include <limits>
#include <random>

namespace {

using QtProtobufPrivate::QProtobufPropertyOrdering;
using namespace QtProtobufPrivate::WireTypes;

// One declared field as the input maker sees it: its number, the one wire type it is written with
// when encoded as declared, and the schema index of its message type.
struct Field
{
    uint number;
    // Only Varint or LengthDelimited, as schema() picks it.
    uint wireType;
    int message; // index of a message field's type in the schema, else -1
};

// A message type and its declared fields in field-table order; schema() builds one for each type
// and InputMaker picks fields from it at random.
struct Message
{
    QMetaType type;
    QList<Field> fields;
};

// Pairs the meta type of a generated message with its static field table, so that schema() can
// walk both from one list.
template <typename T> std::pair<QMetaType, const QProtobufPropertyOrdering *> entry()
{
    return {QMetaType::fromType<T>(), &T::propertyOrdering};
}

// Every message type with its fields, as their field tables and properties give them.
QList<Message> schema()
{
    // The order of this list fixes the schema indices held in Field::message and, through i % size
    // in the test, the order in which input types take turns.
    const std::pair<QMetaType, const QProtobufPropertyOrdering *> types[] = {
        entry<google::protobuf::Timestamp>(),
        entry<google::protobuf::Duration>(),
        entry<app::LoginRequest>(),
        entry<app::LoginResponse>(),
        entry<app::PutQueueRequest>(),
        entry<app::PutQueueResponse>(),
        entry<commons::Settings>(),
        entry<commons::User>(),
        entry<commons::InGamePlayer>(),
        entry<commons::Mqtt>(),
        entry<commons::ApplicationSettings>(),
        entry<commons::ApplicationUid>(),
    };
    // Maps a meta-object back to its position in types, or -1 when the type is not listed; a field
    // of an unlisted message type then gets Varint like any field that is not a string.
    const auto indexOf = [&types](const QMetaObject *metaObject) {
        for (qsizetype i = 0; i < qsizetype(std::size(types)); ++i)
            if (types[i].first.metaObject() == metaObject)
                return int(i);
        return -1;
    };
    QList<Message> messages;
    for (const auto &[type, ordering] : types) {
        Message message{type, {}};
        const QMetaObject *metaObject = type.metaObject();
        for (uint i = 0; i < ordering->fieldCount; ++i) {
            const QProtobufPropertyOrdering::Field &field = ordering->fields[i];
            // The field table gives the property index relative to the class's own properties,
            // hence the offset added here.
            const QMetaType propertyType =
                metaObject->property(metaObject->propertyOffset() + int(field.propertyIndex))
                    .metaType();
            QByteArray name = propertyType.name();
            int nested = -1;
            // A singular sub-message property is a pointer to a gadget; a repeated one is named
            // "QList<T>", and mid(6).chopped(1) cuts it to "T", e.g.
            // "QList<google::protobuf::Duration>" to "google::protobuf::Duration".
            if (propertyType.flags() & QMetaType::PointerToGadget)
                nested = indexOf(propertyType.metaObject());
            else if (name.startsWith("QList<"))
                nested = indexOf(QMetaType::fromName(name.mid(6).chopped(1)).metaObject());
            // Only sub-messages, repeated sub-messages and strings are length-delimited; every
            // other field, bools, enums and integers alike, is written as a varint.
            const bool record = nested >= 0 || propertyType == QMetaType::fromType<QString>();
            message.fields.append({field.fieldNumber, record ? LengthDelimited : Varint, nested});
        }
        messages.append(message);
    }
    return messages;
}

// Encodings that Google's parser takes and some it refuses: keys and lengths in more bytes than
// needed, varints beyond their width, fields of the wrong wire type, unknown fields and groups,
// texts with byte-order marks, noncharacters and now and then bytes that are not UTF-8.
class InputMaker
{
public:
    // Keeps a reference to the schema, which must outlive the maker; a given seed yields the same
    // inputs on every run.
    InputMaker(const QList<Message> &schema, quint32 seed) : messages(schema), generator(seed) {}

    QByteArray input(int messageIndex)
    {
        // One input in four is damaged after being built, so that some are refused by
        // construction.
        QByteArray bytes = message(messageIndex, 0);
        if (chance(25))
            damage(bytes);
        return bytes;
    }

private:
    // n must be positive.
    int below(int n) { return int(generator() % quint32(n)); }
    bool chance(int percent) { return below(100) < percent; }

    QByteArray message(int index, int depth)
    {
        const QList<Field> &fields = messages[index].fields;
        QByteArray out;
        // At top level a message gets zero to six fields, a nested one zero to three, which keeps
        // deep inputs small.
        const int count = below(depth == 0 ? 7 : 4);
        for (int i = 0; i < count; ++i) {
            // Of each hundred rolls, 60 pick a declared field written as declared, 18 a declared
            // field under another wire type, 19 an unknown number and 3 an oddity; for a message
            // without fields, every roll below 97 gives an unknown field.
            const int roll = below(100);
            if (roll < 60 && !fields.isEmpty()) {
                const Field &field = fields[below(int(fields.size()))];
                value(out, field.number, field.wireType, field.message, depth);
            } else if (roll < 78 && !fields.isEmpty()) {
                const Field &field = fields[below(int(fields.size()))];
                // Passing -1 keeps a length-delimited value from nesting the field's own message
                // type.
                value(out, field.number, otherWireType(field.wireType), -1, depth);
            } else if (roll < 97) {
                value(out, unknownNumber(), otherWireType(99), -1, depth);
            } else {
                oddity(out);
            }
        }
        return out;
    }

    // Picks a wire type other than excluded; 99 matches none of the five, so any of them can come.
    uint otherWireType(uint excluded)
    {
        static const uint types[] = {Varint, Fixed64, LengthDelimited, StartGroup, Fixed32};
        uint type;
        do
            type = types[below(5)];
        while (type == excluded);
        return type;
    }

    uint unknownNumber()
    {
        // A third of the time a small number that may be declared, a third a wider one, and a
        // third the largest field number, 2^29 - 1, or up to two below it.
        switch (below(3)) {
        case 0:
            return uint(1 + below(20)); // declared or not
        case 1:
            return uint(1 + below(2000));
        default:
            return (1u << 29) - 1 - uint(below(3));
        }
    }

    // Keys the wire format forbids or leaves unfinished: an EndGroup with no group open, wire
    // types 6 and 7, field number zero, or a lone byte with its continuation bit set that runs
    // into whatever follows.
    void oddity(QByteArray &out)
    {
        switch (below(4)) {
        case 0:
            key(out, uint(1 + below(12)), EndGroup);
            break;
        case 1:
            key(out, uint(1 + below(12)), uint(6 + below(2)));
            break;
        case 2:
            key(out, 0, uint(below(8)));
            break;
        default:
            out.append(char(0x80 | below(128))); // a key cut short
        }
    }

    // The payload follows wireType, not the field's declared type, so a declared field may be
    // given bytes of a kind it cannot hold.
    void value(QByteArray &out, uint number, uint wireType, int messageIndex, int depth)
    {
        key(out, number, wireType);
        switch (wireType) {
        case Varint:
            varint(out, number64());
            break;
        case Fixed64:
            randomBytes(out, 8);
            break;
        case Fixed32:
            randomBytes(out, 4);
            break;
        case LengthDelimited: {
            QByteArray payload;
            // A declared sub-message nests up to depth 4; past that, or for any other record, the
            // payload is 70% text, 15% a message of a random type and 15% zero to eleven random
            // bytes.
            if (messageIndex >= 0 && depth < 4)
                payload = message(messageIndex, depth + 1);
            else if (chance(70))
                payload = text();
            else if (chance(50))
                payload = message(below(int(messages.size())), depth + 1);
            else
                randomBytes(payload, below(12));
            // The written length may be padded or off by one; see length().
            length(out, payload.size());
            out += payload;
            break;
        }
        case StartGroup:
            groupContent(out, depth);
            // Of groups, 94% close with their own number, about 4% with number + 1 and the rest
            // are left open.
            if (chance(94))
                key(out, number, EndGroup);
            else if (chance(70))
                key(out, number + 1, EndGroup);
            break;
        }
    }

    void groupContent(QByteArray &out, int depth)
    {
        if (chance(2)) { // near the nesting limit, either side of it
            // 94 to 103 nested start keys followed by as many end keys, all with one number.
            const int levels = 94 + below(10);
            const uint number = uint(1 + below(30));
            for (int i = 0; i < levels; ++i)
                key(out, number, StartGroup);
            for (int i = 0; i < levels; ++i)
                key(out, number, EndGroup);
            return;
        }
        const int count = below(4);
        for (int i = 0; i < count; ++i) {
            // Past depth six only Fixed32 values are written, so groups stop nesting there.
            const uint wireType = depth < 6 ? otherWireType(99) : Fixed32;
            value(out, unknownNumber(), wireType, -1, depth + 1);
        }
    }

    quint64 number64()
    {
        // Values at varint byte boundaries such as 127 and 128, and at the edges of the 32-bit and
        // 64-bit signed and unsigned ranges.
        static const quint64 edges[] = {0,
                                        1,
                                        127,
                                        128,
                                        16383,
                                        16384,
                                        0x7fffffff,
                                        0x80000000,
                                        0xffffffff,
                                        0x100000000,
                                        quint64(-1),
                                        quint64(-2),
                                        quint64(std::numeric_limits<qint64>::min()),
                                        quint64(std::numeric_limits<qint64>::max())};
        if (chance(60))
            return edges[below(int(std::size(edges)))];
        // Sixty-four random bits shifted right by 0 to 63, so values of every bit width turn up,
        // not only huge ones.
        return (quint64(generator()) << 32 | generator()) >> below(64);
    }

    // Length of the shortest varint at seven bits a byte: 127 takes 1, 128 takes 2, 16384 takes 3
    // and quint64(-1) takes 10.
    static int encodedLength(quint64 value)
    {
        int n = 1;
        while (value >= 0x80) {
            value >>= 7;
            ++n;
        }
        return n;
    }

    // `value` in `bytes` bytes at least, padded with empty groups of seven bits.
    static void appendVarint(QByteArray &out, quint64 value, int bytes)
    {
        // Each byte but the last carries the continuation bit; once the value runs out, padding
        // bytes are 0x80 until bytes is reached, so 1 in three bytes is 81 80 00.
        for (int i = 1; i < bytes || value >= 0x80; ++i) {
            out.append(char(0x80 | (value & 0x7f)));
            value >>= 7;
        }
        out.append(char(value));
    }

    void varint(QByteArray &out, quint64 value)
    {
        // natural is at most ten, so 12 - natural is at least two and a padded varint runs from
        // natural to eleven bytes.
        const int natural = encodedLength(value);
        // Up to ten bytes are read; eleven are refused.
        const int bytes = chance(85) ? natural : natural + below(12 - natural);
        appendVarint(out, value, bytes);
    }

    void key(QByteArray &out, uint number, uint wireType)
    {
        // Field numbers stay below 2^29, so the tag fits in 32 bits.
        const quint32 tag = quint32(number) << 3 | wireType;
        const int roll = below(100);
        // 85% shortest form, 8% padded to five bytes, 4% five bytes with some of bits 32 to 34
        // set, 3% padded to six bytes.
        if (roll < 85) {
            appendVarint(out, tag, 1);
        } else if (roll < 93) {
            appendVarint(out, tag, 5);
        } else if (roll < 97) { // bits beyond 32 in the fifth byte
            appendVarint(out, quint64(tag) | quint64(1 + below(7)) << 32, 5);
        } else {
            appendVarint(out, tag, 6);
        }
    }

    // Mostly the true length, sometimes padded to five or six bytes; 3% of the time it is off by
    // one, masked to 16 bits so that zero minus one becomes 65535 and not a ten-byte varint.
    void length(QByteArray &out, qsizetype size)
    {
        const int roll = below(100);
        if (roll < 90)
            appendVarint(out, quint64(size), 1);
        else if (roll < 95)
            appendVarint(out, quint64(size), 5);
        else if (roll < 97)
            appendVarint(out, quint64(size), 6);
        else
            appendVarint(out, quint64(size + (chance(50) ? 1 : -1)) & 0xffff, 1);
    }

    // Joins valid UTF-8 pieces, NUL bytes, runs of letters and, for one pick in a hundred, bytes
    // that are not UTF-8, with U+FEFF in front three times in ten.
    QByteArray text()
    {
        static const char *const pieces[] = {
            "\xef\xbb\xbf", // U+FEFF
            "\xc3\xa9",         "\xf0\x9f\x8e\xae", "\xef\xbf\xbf", "\xef\xbf\xbe",
            "\xf4\x8f\xbf\xbf", "\xc2\x80",         "\x7f",         "\xe2\x82\xac",
        };
        static const char *const broken[] = {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                             "\xe2\x82"};
        QByteArray out;
        if (chance(30))
            out += pieces[0];
        if (chance(10))
            out += QByteArray(120 + below(16), 'a'); // across the short-text path's limit
        const int count = below(8);
        for (int i = 0; i < count; ++i) {
            const int roll = below(100);
            // 40% a run of 1 to 17 copies of one lowercase letter, 5% a NUL, 54% a valid piece, 1%
            // a broken one.
            if (roll < 40)
                out += QByteArray(1 + below(17), char('a' + below(26)));
            else if (roll < 45)
                out += '\0';
            else if (roll < 99)
                out += pieces[below(int(std::size(pieces)))];
            else
                out += broken[below(int(std::size(broken)))];
        }
        return out;
    }

    void randomBytes(QByteArray &out, int count)
    {
        for (int i = 0; i < count; ++i)
            out.append(char(below(256)));
    }

    void damage(QByteArray &bytes)
    {
        // The position runs from 0 to the size inclusive: truncating there keeps every byte, and
        // overwriting there is skipped.
        const int at = below(int(bytes.size()) + 1);
        switch (below(4)) {
        case 0:
            bytes.truncate(at);
            break;
        case 1:
            if (at < bytes.size())
                bytes[at] = char(below(256));
            break;
        case 2:
            bytes.insert(at, char(below(256)));
            break;
        default:
            // An EndGroup key for field 1 to 15, which always fits one byte: 15 << 3 | 4 is 124.
            bytes.insert(at, char(quint8(1 + below(15)) << 3 | EndGroup));
        }
    }

    // A reference: the schema passed to the constructor must stay alive.
    const QList<Message> &messages;
    std::mt19937 generator;
};

// An unset, empty or non-numeric variable gives the fallback.
quint32 fromEnvironment(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

} // namespace

class TestProtocolDifferential : public QObject
{
    Q_OBJECT

private slots:
    void oursReadsWhatGoogleReads();
};

void TestProtocolDifferential::oursReadsWhatGoogleReads()
{
    const QList<Message> messages = schema();
    const quint32 seed = fromEnvironment("MORVZARN_DIFFERENTIAL_SEED", 1215);
    const quint32 count = fromEnvironment("MORVZARN_DIFFERENTIAL_INPUTS", 20000);
    InputMaker maker(messages, seed);
    QList<std::pair<QByteArray, QByteArray>> inputs;
    QList<int> typeOfInput;
    for (quint32 i = 0; i < count; ++i) {
        // Types take turns, so each gets count divided by the number of types, give or take one.
        const int index = int(i % quint32(messages.size()));
        inputs.append({protobufName(messages[index].type), maker.input(index)});
        typeOfInput.append(index);
    }
    // Each verdict is read at the index of its input, so the answers must come back one per input,
    // in order.
    const QList<GoogleVerdict> verdicts = askGoogle("judge", inputs);

    const QProtobufSerializer serializer;
    int accepted = 0;
    int rejected = 0;
    int notUtf8 = 0;
    QStringList differences;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const GoogleVerdict &google = verdicts[i];
        QVERIFY2(google.kind != GoogleVerdict::NoAnswer, "Google's parser gave no answer");
        QVariant message{messages[typeOfInput[i]].type};
        // Ours reads every input, also those later left out for text that is not UTF-8, so our
        // parser still runs over them.
        const bool read = serializer.deserialize(messageIn(message), inputs[i].second);
        if (google.kind == GoogleVerdict::InvalidUtf8) {
            ++notUtf8;
            continue;
        }
        // Both sides are compared as serialized bytes; an input we could not read leaves ours
        // empty.
        const QByteArray ours = read ? serializer.serialize(messageIn(message)) : QByteArray();
        QString difference;
        // A refusal counts as a difference only if we read the input.
        if (google.kind == GoogleVerdict::Rejected) {
            ++rejected;
            if (read)
                difference =
                    QStringLiteral("Google refuses it, we read %1").arg(describeMessage(message));
        } else {
            ++accepted;
            if (!read)
                difference = QStringLiteral("Google reads %1, we refuse it: %2")
                                 .arg(QString::fromLatin1(google.bytes.toHex(' ')),
                                      serializer.deserializationErrorString());
            else if (ours != google.bytes)
                difference = QStringLiteral("Google reads %1, we read %2")
                                 .arg(QString::fromLatin1(google.bytes.toHex(' ')),
                                      QString::fromLatin1(ours.toHex(' ')));
        }
        if (!difference.isEmpty())
            differences << QStringLiteral("%1 %2: %3")
                               .arg(QString::fromLatin1(inputs[i].first),
                                    QString::fromLatin1(inputs[i].second.toHex(' ')), difference);
    }
    qDebug("Google read %d inputs and refused %d, %d for text that is not UTF-8", accepted,
           rejected + notUtf8, notUtf8);
    // Without both kinds the run would test one side only, so the mix the maker produces is
    // checked too.
    QVERIFY2(accepted > 0 && rejected > 0, "the inputs should hold messages of both kinds");
    // The seed is reported to repeat the run, with at most ten of the differences.
    QVERIFY2(differences.isEmpty(),
             qPrintable(QStringLiteral("seed %1, %2 inputs differ, for instance:\n")
                            .arg(seed)
                            .arg(differences.size()) +
                        differences.mid(0, 10).join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestProtocolDifferential)
#include "tst_protocol_differential.moc"

/*
 * Implements the protobuf binary format over the registry's message plans. Writing walks a
 * message's plan field by field, encoding the four built-in scalar kinds inline and handing every
 * other type to its registered serializer, into a growable buffer where each length-delimited
 * record gets its length once its content is known. Reading parses one message at a time, swapping
 * its cursor, limit and name in and out for each sub-message, dispatching declared fields by kind
 * and skipping unknown ones. Malformed input throws a ReadFailure or a protozero exception, and
 * deserializeMessage turns each into the error its accessors report.
 */
#include <QtProtobuf/qprotobufserializer.h>

#include "qprotobufmessage_p.h"
#include "qprotobufregistry_p.h"

#include <QtCore/qendian.h>
#include <QtCore/qmetaobject.h>
#include <QtCore/qstringconverter.h>

#include <protozero/exception.hpp>
#include <protozero/varint.hpp>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

using QtProtobufPrivate::FieldPlan;
using QtProtobufPrivate::QProtobufFieldReader;
using QtProtobufPrivate::QProtobufFieldWriter;
using QtProtobufPrivate::SerializationHandler;
using namespace QtProtobufPrivate::WireTypes;
using Error = QAbstractProtobufSerializer::DeserializationError;

namespace {

// Sub-messages and groups nest at most this deep below the message read, as in Google's parser.
constexpr int NestingLimit = 100;

// What the reader throws; QProtobufSerializer::deserializeMessage catches it.
struct ReadFailure
{
    Error error;
    QString text;
};

[[noreturn]] void fail(Error error, const QString &text)
{
    throw ReadFailure{error, text};
}

QString fieldText(const QProtobufFieldReader &reader)
{
    return QStringLiteral("field %1 of %2")
        .arg(reader.fieldNumber())
        .arg(QString::fromUtf8(reader.messageName()));
}

[[noreturn]] void failEndOfData(const QProtobufFieldReader &reader)
{
    fail(Error::UnexpectedEndOfStreamError,
         QStringLiteral("Unexpected end of data in %1").arg(fieldText(reader)));
}

QString decodeUtf8(QByteArrayView bytes)
{
    // QString::fromUtf8 takes a leading U+FEFF for a byte-order mark and drops it, but here it
    // is the text's own first character.
    if (bytes.size() >= 3 && bytes[0] == '\xef' && bytes[1] == '\xbb' && bytes[2] == '\xbf') {
        // Taken only when the first three bytes are the UTF-8 encoding of U+FEFF; other text goes
        // the direct way.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// The set of wire types a field accepts: fixed for the built-in kinds, the handler's own for the
// others; parseMessage skips a field whose wire type is outside it.
quint8 wireTypesOf(const FieldPlan &field, const SerializationHandler &handler)
{
    switch (field.kind) {
    case FieldPlan::Kind::String:
        return QtProtobufPrivate::LengthDelimitedBit;
    case FieldPlan::Kind::Bool:
    case FieldPlan::Kind::Int64:
    case FieldPlan::Kind::Int32:
        return QtProtobufPrivate::VarintBit;
    case FieldPlan::Kind::Handled:
        break;
    }
    return handler.wireTypes;
}

} // namespace

namespace QtProtobufPrivate {

void QProtobufFieldWriter::grow(qsizetype needed)
{
    // At least double, at least what is needed, at least 256 bytes: e.g. capacity 256 and a need
    // of 300 grow to 512, and a first need of 10 grows to 256.
    const qsizetype larger = std::max({capacity * 2, needed, qsizetype(256)});
    if (buffer.isNull())
        buffer = QByteArray(larger, Qt::Uninitialized);
    else
        buffer.resize(larger);
    // Resizing may move the bytes, so data is fetched again; pointers from reserve taken before a
    // grow are stale, which is why record starts are kept as offsets.
    data = buffer.data();
    capacity = buffer.size();
}

inline void QProtobufFieldWriter::writeKey(uint fieldNumber, uint wireType)
{
    // Room for the longest varint, so the write cannot overrun; the key of field 2 as
    // length-delimited is (2 << 3) | 2 = 18, one byte.
    char *out = reserve(protozero::max_varint_length);
    used += protozero::add_varint_to_buffer(out, (quint64(fieldNumber) << 3) | wireType);
}

void QProtobufFieldWriter::appendVarint(quint64 value)
{
    char *out = reserve(protozero::max_varint_length);
    used += protozero::add_varint_to_buffer(out, value);
}

void QProtobufFieldWriter::writeVarint(uint fieldNumber, quint64 value)
{
    // One reservation covers both the key and the value varints.
    char *out = reserve(2 * protozero::max_varint_length);
    int count = protozero::add_varint_to_buffer(out, (quint64(fieldNumber) << 3) | Varint);
    count += protozero::add_varint_to_buffer(out + count, value);
    used += count;
}

namespace {

// Copies `text` to `out` as bytes while it is ASCII, several characters at a time; returns how
// many it copied.
qsizetype copyAscii(char *out, QStringView text)
{
    const char16_t *in = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // A 16-bit unit is ASCII when its bits 0xff80 are clear; eight units are tested together and,
    // when all pass, narrowed to bytes with one eight-byte store.
    const __m128i nonAscii = _mm_set1_epi16(short(0xff80));
    for (; i + 8 <= size; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i high = _mm_and_si128(chunk, nonAscii);
        // Any unit with a high bit stops the vector loop; the loops below find exactly where.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xffff)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(chunk, chunk));
    }
#endif
    for (; i + 4 <= size; i += 4) {
        quint64 chunk;
        std::memcpy(&chunk, in + i, sizeof(chunk));
        // Four units per step: the same test on each 16-bit lane of a 64-bit word, then the low
        // byte of each lane gathered into 32 bits.
        if (chunk & 0xff80ff80ff80ff80u)
            break;
        const quint32 bytes = quint32((chunk & 0xff) | ((chunk >> 8) & 0xff00) |
                                      ((chunk >> 16) & 0xff0000) | ((chunk >> 24) & 0xff000000));
        qToLittleEndian(bytes, out + i);
    }
    // The rest, one unit at a time, stopping at the first non-ASCII unit.
    for (; i < size && in[i] < 0x80; ++i)
        out[i] = char(in[i]);
    return i;
}

} // namespace

void QProtobufFieldWriter::writeString(uint fieldNumber, QStringView text)
{
    writeKey(fieldNumber, LengthDelimited);
    // Most texts are short ASCII: their length is known before encoding.
    if (text.size() < 128) {
        // One byte for the length, which is below 128 and so a one-byte varint; e.g. "hello"
        // becomes 5 followed by its five bytes.
        char *out = reserve(1 + text.size());
        // When a non-ASCII unit stops the copy, used has not moved and the bytes copied are
        // overwritten by the general path below.
        if (copyAscii(out + 1, text) == text.size()) {
            *out = char(text.size());
            used += 1 + text.size();
            return;
        }
    }
    // Room for the longest encoding, with its length in front; the text moves back when its
    // length takes fewer bytes than that room would need.
    // Stateless: half a surrogate pair at the end becomes a replacement character, not nothing.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const qsizetype maximum = encoder.requiredSpace(text.size());
    const int reservedLengthBytes = protozero::length_of_varint(quint64(maximum));
    char *start = reserve(reservedLengthBytes + maximum);
    char *content = start + reservedLengthBytes;
    const qsizetype length = encoder.appendToBuffer(content, text) - content;
    // Example: a bound of 300 bytes reserves two length bytes; if the text encodes to 120 bytes,
    // one length byte suffices and the content moves back by one.
    const int lengthBytes = protozero::length_of_varint(quint64(length));
    if (lengthBytes < reservedLengthBytes)
        std::memmove(start + lengthBytes, content, size_t(length));
    protozero::add_varint_to_buffer(start, quint64(length));
    used += lengthBytes + length;
}

// Returns the offset where the content starts, just after a one-byte placeholder for its length;
// an offset, not a pointer, because the buffer may move while content is appended.
qsizetype QProtobufFieldWriter::beginLengthDelimited(uint fieldNumber)
{
    writeKey(fieldNumber, LengthDelimited);
    // Most records are short: one byte of length, moved along later if it needs more.
    reserve(1);
    used += 1;
    return used;
}

void QProtobufFieldWriter::endLengthDelimited(qsizetype contentStart)
{
    const qsizetype length = used - contentStart;
    const int lengthBytes = protozero::length_of_varint(quint64(length));
    // Content of 128 bytes or more needs a longer length: e.g. 200 bytes take two, so the content
    // moves one byte forward before the length is written in front of it.
    if (lengthBytes > 1) {
        reserve(lengthBytes - 1);
        // Taken after reserve, which may have moved the buffer.
        char *content = data + contentStart;
        std::memmove(content + lengthBytes - 1, content, size_t(length));
        used += lengthBytes - 1;
    }
    protozero::add_varint_to_buffer(data + contentStart - 1, quint64(length));
}

void QProtobufFieldWriter::writeMessage(uint fieldNumber, const QProtobufMessage *message)
{
    // Sub-messages nest through writeFields, each record's length filled in after its content,
    // inner records first.
    const qsizetype start = beginLengthDelimited(fieldNumber);
    writeFields(message);
    endLengthDelimited(start);
}

void QProtobufFieldWriter::writeFields(const QProtobufMessage *message)
{
    const QMetaObject *metaObject = QProtobufMessagePrivate::metaObjectOf(message);
    const MessagePlan *plan = planFor(metaObject);
    if (!plan) {
        qWarning("No field table is registered for %s: it is written empty",
                 metaObject->className());
        return;
    }
    // The serializer reads through the properties, which some types only offer non-const.
    void *gadget = const_cast<QProtobufMessage *>(message);
    // Fields holding their default (empty text, false, zero) are not written, so an all-default
    // message encodes to no bytes.
    for (const FieldPlan &field : plan->fields) {
        const QProtobufPropertyAccess property(metaObject, gadget, field.propertyIndex);
        switch (field.kind) {
        case FieldPlan::Kind::String: {
            QString value;
            property.read(&value);
            if (!value.isEmpty())
                writeString(field.number, value);
            break;
        }
        case FieldPlan::Kind::Bool: {
            bool value = false;
            property.read(&value);
            if (value)
                writeVarint(field.number, 1);
            break;
        }
        case FieldPlan::Kind::Int64: {
            QtProtobuf::int64 value;
            property.read(&value);
            if (value != 0)
                writeVarint(field.number, quint64(qint64(value)));
            break;
        }
        case FieldPlan::Kind::Int32: {
            QtProtobuf::int32 value;
            property.read(&value);
            // An int32 goes out sign-extended to 64 bits, as enums do: -1 becomes a ten-byte
            // varint.
            if (value != 0)
                writeVarint(field.number, quint64(qint64(qint32(value))));
            break;
        }
        case FieldPlan::Kind::Handled: {
            const SerializationHandler handler = handlerOf(field);
            // A field whose type has no serializer is left out with a warning; the rest of the
            // message is still written.
            if (handler.serializer)
                handler.serializer(*this, property, field.number);
            else
                qWarning("No serializer is registered for %s: field %u of %s is not written",
                         field.type.name(), field.number, plan->fullName);
            break;
        }
        }
    }
}

QByteArray QProtobufFieldWriter::take()
{
    // Cuts the spare capacity and resets the writer so it starts again empty.
    buffer.resize(used);
    data = nullptr;
    capacity = used = 0;
    return std::move(buffer);
}

quint64 QProtobufFieldReader::readVarint()
{
    if (wireType != Varint)
        fail(Error::InvalidHeaderError,
             QStringLiteral("Wire type %1 of %2 does not match its type, which needs a varint")
                 .arg(wireType)
                 .arg(fieldText(*this)));
    // Throws protozero's exceptions on a truncated or over-long varint; deserializeMessage catches
    // them.
    return protozero::decode_varint(&cursor, limit);
}

QByteArrayView QProtobufFieldReader::readLengthDelimited()
{
    if (wireType != LengthDelimited)
        fail(Error::InvalidHeaderError,
             QStringLiteral("Wire type %1 of %2 does not match its type, which needs a "
                            "length-delimited record")
                 .arg(wireType)
                 .arg(fieldText(*this)));
    // readLength has checked that the bytes are there; the view points into the input, not into a
    // copy.
    const quint32 length = readLength();
    const QByteArrayView data(cursor, qsizetype(length));
    cursor += length;
    return data;
}

QList<quint64> QProtobufFieldReader::readVarints()
{
    QList<quint64> values;
    // One unpacked value as a plain varint, or a packed record of many; a varint running past the
    // packed record's end throws.
    if (wireType != LengthDelimited) {
        values.append(readVarint());
        return values;
    }
    const QByteArrayView packed = readLengthDelimited();
    const char *pos = packed.data();
    const char *end = pos + packed.size();
    while (pos < end)
        values.append(protozero::decode_varint(&pos, end));
    return values;
}

inline void QProtobufFieldReader::readKey()
{
    // As Google's parser reads it: at most five bytes, of which the low 32 bits count.
    quint32 key = quint8(*cursor); // parseMessage and skipGroup call it with data left
    if (key >= 0x80)
        key = readLongKey();
    else
        ++cursor;
    // Example: byte 0x08 gives field 1, wire type 0; bytes 0x80 0x01 give key 128, field 16, wire
    // type 0.
    number = key >> 3;
    wireType = key & 7;
    // Field number 0 does not exist in the format.
    if (number == 0)
        fail(
            Error::InvalidHeaderError,
            QStringLiteral("Invalid field key %1 in %2").arg(key).arg(QString::fromUtf8(fullName)));
}

quint32 QProtobufFieldReader::readLongKey()
{
    quint32 key = 0;
    for (int i = 0;; ++i) {
        if (cursor == limit)
            fail(Error::UnexpectedEndOfStreamError,
                 QStringLiteral("Unexpected end of data in a field key of %1")
                     .arg(QString::fromUtf8(fullName)));
        const quint8 byte = quint8(*cursor++);
        // A fifth byte's bits beyond 32 are shifted out, which keeps only the low 32 bits.
        key |= quint32(byte & 0x7f) << (7 * i);
        if (byte < 0x80)
            break;
        if (i == 4)
            fail(Error::InvalidHeaderError, QStringLiteral("Field key longer than five bytes in %1")
                                                .arg(QString::fromUtf8(fullName)));
    }
    return key;
}

quint32 QProtobufFieldReader::readLength()
{
    // As Google's parser reads it: at most five bytes, below 2 GiB.
    if (cursor != limit && quint8(*cursor) < 0x80) {
        const quint32 length = quint8(*cursor++);
        // The one-byte fast path; a length past the remaining data is an end-of-data error, not a
        // short read.
        if (length > quint64(limit - cursor))
            failEndOfData(*this);
        return length;
    }
    quint32 length = 0;
    for (int i = 0;; ++i) {
        if (cursor == limit)
            failEndOfData(*this);
        const quint8 byte = quint8(*cursor++);
        // Four bytes carry 28 bits; a fifth byte of at most 7 adds three more, keeps the length
        // below 2^31 and must end the varint.
        if (i == 4 && byte >= 0x08)
            fail(Error::InvalidFormatError,
                 QStringLiteral("Length of 2 GiB or more, or in more than five bytes, in %1")
                     .arg(fieldText(*this)));
        length |= quint32(byte & 0x7f) << (7 * i);
        if (byte < 0x80)
            break;
    }
    if (length > quint64(limit - cursor))
        failEndOfData(*this);
    return length;
}

void QProtobufFieldReader::enterLevel()
{
    // depth starts at -1, so the top message is level 0 and at most 100 levels nest below it.
    if (++depth > NestingLimit)
        fail(Error::InvalidFormatError, QStringLiteral("More than %1 nested levels in %2")
                                            .arg(NestingLimit)
                                            .arg(fieldText(*this)));
}

void QProtobufFieldReader::skipField()
{
    const auto skipBytes = [this](quint64 count) {
        if (count > quint64(limit - cursor))
            failEndOfData(*this);
        cursor += count;
    };
    // skipBytes checks the remaining data first, so skipping never runs past limit.
    switch (wireType) {
    case Varint:
        protozero::skip_varint(&cursor, limit);
        break;
    case Fixed64:
        skipBytes(8);
        break;
    case LengthDelimited:
        skipBytes(readLength());
        break;
    case StartGroup:
        skipGroup();
        break;
    case Fixed32:
        skipBytes(4);
        break;
    default: // an end of group is the caller's; 6 and 7 do not exist
        fail(Error::InvalidHeaderError,
             QStringLiteral("Unsupported wire type %1 in %2").arg(wireType).arg(fieldText(*this)));
    }
}

void QProtobufFieldReader::skipGroup()
{
    // Everything up to the end of group of the same number, nested groups included.
    const uint group = number;
    // A group counts as a nesting level, so deep groups hit the same limit as sub-messages.
    enterLevel();
    for (;;) {
        if (cursor == limit) {
            // The error names the group, not the last key read inside it.
            number = group;
            fail(Error::UnexpectedEndOfStreamError,
                 QStringLiteral("Group without its end in %1").arg(fieldText(*this)));
        }
        // Nested groups are skipped by recursion through skipField, each ending at its own end of
        // group.
        readKey();
        if (wireType == EndGroup)
            break;
        skipField();
    }
    if (number != group)
        fail(Error::InvalidHeaderError, QStringLiteral("End of group %1 closes group %2 in %3")
                                            .arg(number)
                                            .arg(group)
                                            .arg(QString::fromUtf8(fullName)));
    --depth;
}

void QProtobufFieldReader::parseMessage(QProtobufMessage *message, QByteArrayView data)
{
    const QMetaObject *metaObject = QProtobufMessagePrivate::metaObjectOf(message);
    const MessagePlan *plan = planFor(metaObject);
    // A sub-message type without a field table fails the whole read.
    if (!plan)
        fail(Error::NoDeserializerError, QStringLiteral("No field table is registered for %1")
                                             .arg(QString::fromUtf8(metaObject->className())));
    enterLevel();

    // The outer state is saved: data is a view within the outer data and the outer cursor is
    // already past it, so restoring resumes after the record.
    const char *outerCursor = cursor;
    const char *outerLimit = limit;
    const char *outerName = fullName;
    const uint outerField = number;
    cursor = data.data();
    limit = cursor + data.size();
    fullName = plan->fullName;
    number = 0;

    // Fields may come in any order and repeat: a later scalar replaces the earlier value, lists
    // append, and fields absent from data keep what the message held.
    while (cursor < limit) {
        readKey();
        if (wireType == EndGroup)
            fail(Error::InvalidHeaderError,
                 QStringLiteral("End of group without its start in %1").arg(fieldText(*this)));
        const FieldPlan *field = plan->find(number);
        if (!field) {
            skipField();
            continue;
        }
        // A declared field whose type has no deserializer fails the read even before its wire type
        // is checked.
        SerializationHandler handler;
        if (field->kind == FieldPlan::Kind::Handled) {
            handler = handlerOf(*field);
            if (!handler.deserializer)
                fail(Error::NoDeserializerError,
                     QStringLiteral("No deserializer is registered for %1, the type of %2")
                         .arg(QString::fromUtf8(field->type.name()))
                         .arg(fieldText(*this)));
        }
        // A declared field with another wire type is an unknown field, as for Google's parser.
        if (!(wireTypesOf(*field, handler) & (1u << wireType))) {
            skipField();
            continue;
        }
        const QProtobufPropertyAccess property(metaObject, message, field->propertyIndex);
        switch (field->kind) {
        // The wire type is known to fit from here on.
        case FieldPlan::Kind::String: {
            const quint32 length = readLength();
            // Invalid UTF-8 does not fail the read.
            QString value = decodeUtf8(QByteArrayView(cursor, qsizetype(length)));
            cursor += length;
            property.write(&value);
            break;
        }
        case FieldPlan::Kind::Bool: {
            // Any non-zero varint is true.
            bool value = protozero::decode_varint(&cursor, limit) != 0;
            property.write(&value);
            break;
        }
        case FieldPlan::Kind::Int64: {
            QtProtobuf::int64 value{qint64(protozero::decode_varint(&cursor, limit))};
            property.write(&value);
            break;
        }
        case FieldPlan::Kind::Int32: {
            // Only the low 32 bits count: the ten-byte encoding of -1 reads back as -1.
            QtProtobuf::int32 value{qint32(quint32(protozero::decode_varint(&cursor, limit)))};
            property.write(&value);
            break;
        }
        case FieldPlan::Kind::Handled:
            handler.deserializer(*this, property);
            break;
        }
    }

    // Restored only on a normal return: after a throw the reader keeps the innermost message and
    // field, which the error texts in deserializeMessage name.
    cursor = outerCursor;
    limit = outerLimit;
    fullName = outerName;
    number = outerField;
    --depth;
}

} // namespace QtProtobufPrivate

class QProtobufSerializerPrivate
{
public:
    Error error = Error::NoError;
    QString errorString;
};

QProtobufSerializer::QProtobufSerializer() : d_ptr(std::make_unique<QProtobufSerializerPrivate>())
{
}

QProtobufSerializer::~QProtobufSerializer() = default;

QAbstractProtobufSerializer::DeserializationError QProtobufSerializer::deserializationError() const
{
    return d_ptr->error;
}

QString QProtobufSerializer::deserializationErrorString() const
{
    return d_ptr->errorString;
}

QByteArray QProtobufSerializer::serializeMessage(const QProtobufMessage *message) const
{
    // A null message gives an empty array.
    if (!message)
        return {};
    QProtobufFieldWriter writer;
    writer.writeFields(message);
    return writer.take();
}

bool QProtobufSerializer::deserializeMessage(QProtobufMessage *message, QByteArrayView data) const
{
    // Errors are reset first, so the accessors only ever describe the latest call.
    d_ptr->error = Error::NoError;
    d_ptr->errorString.clear();
    if (!message) {
        d_ptr->error = Error::InvalidFormatError;
        d_ptr->errorString = QStringLiteral("No message to read into");
        return false;
    }
    // A fresh reader per call, so the serializer keeps no reading state besides the error.
    QProtobufFieldReader reader;
    try {
        reader.parseMessage(message, data);
        return true;
    } catch (const ReadFailure &failure) {
        d_ptr->error = failure.error;
        d_ptr->errorString = failure.text;
    } catch (const protozero::end_of_buffer_exception &) {
        d_ptr->error = Error::UnexpectedEndOfStreamError;
        d_ptr->errorString = QStringLiteral("Unexpected end of data in %1").arg(fieldText(reader));
    } catch (const protozero::varint_too_long_exception &) {
        d_ptr->error = Error::InvalidFormatError;
        d_ptr->errorString =
            QStringLiteral("Varint longer than ten bytes in %1").arg(fieldText(reader));
    } catch (const protozero::exception &) {
        d_ptr->error = Error::InvalidFormatError;
        d_ptr->errorString = QStringLiteral("Malformed data in %1").arg(fieldText(reader));
    }
    // A failed read may leave the message partly filled.
    return false;
}

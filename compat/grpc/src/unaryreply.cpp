/*
 * Turns what an HTTP/2 stream brought back for a unary gRPC call into a status and a reply
 * message. decodeUnaryReply checks, in order, that headers came, the HTTP status, that the stream
 * ended and the grpc-status trailer, and then the length-prefixed framing of the body.
 * checkUnaryBody runs the size checks early, while data is still arriving. decodeGrpcMessage turns
 * the percent-escaped grpc-message into text, and fromHttp2Error maps stream error codes to
 * statuses.
 */
#include "unaryreply.h"

#include <QStringDecoder>
#include <QtEndian>

#include <nghttp2/nghttp2.h>

namespace {

// The gRPC status of an answer whose HTTP status is not 200, as the gRPC protocol maps them.
QGrpcStatus::StatusCode fromHttpStatus(int status)
{
    switch (status) {
    case 400:
        return QGrpcStatus::Internal;
    case 401:
        return QGrpcStatus::Unauthenticated;
    case 403:
        return QGrpcStatus::PermissionDenied;
    case 404:
        return QGrpcStatus::Unimplemented;
    case 429:
    case 502:
    case 503:
    case 504:
        return QGrpcStatus::Unavailable;
    default:
        return QGrpcStatus::Unknown;
    }
}

UnaryReply failure(QGrpcStatus::StatusCode code, const QString &message)
{
    return {{code, message}, {}};
}

quint32 messageLength(QByteArrayView body, qsizetype position)
{
    // The flag byte at position is skipped and the next four bytes are read as a big-endian
    // length, so 00 00 01 00 after the flag gives 256. The caller must make sure that five bytes
    // are there.
    return qFromBigEndian<quint32>(body.data() + position + 1);
}

QGrpcStatus tooLarge()
{
    return {QGrpcStatus::ResourceExhausted,
            QStringLiteral("The reply is larger than %1 bytes").arg(maxReplySize)};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a byte that is no hex digit, so the caller keeps that escape as it came.
    return -1;
}

// UTF-8 as it stands, a leading U+FEFF included; nullopt when the bytes are not UTF-8.
std::optional<QString> fromUtf8(QByteArrayView bytes)
{
    // Stateless, so a UTF-8 sequence cut off at the end counts as an error instead of being held
    // back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QGrpcStatus::StatusCode fromHttp2Error(uint32_t error)
{
    switch (error) {
    case NGHTTP2_REFUSED_STREAM:
        return QGrpcStatus::Unavailable;
    case NGHTTP2_CANCEL:
        return QGrpcStatus::Cancelled;
    case NGHTTP2_ENHANCE_YOUR_CALM:
        return QGrpcStatus::ResourceExhausted;
    case NGHTTP2_INADEQUATE_SECURITY:
        return QGrpcStatus::PermissionDenied;
    default:
        return QGrpcStatus::Internal;
    }
}

QString decodeGrpcMessage(QByteArrayView value)
{
    QByteArray bytes;
    bytes.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // An escape needs two more bytes: "a%41" gives "aA", while a "%" in the last two places or
        // before bytes that are not hex, as in "%zz", is copied as it stands.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int high = hexDigit(value[i + 1]);
            const int low = hexDigit(value[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.append(char(high << 4 | low));
                i += 2;
                continue;
            }
        }
        bytes.append(value[i]);
    }
    // Escapes can make bytes that are not UTF-8, such as "%FF"; then the raw value "%FF" is tried,
    // and failing that it is read as Latin-1, which takes any byte.
    if (std::optional<QString> text = fromUtf8(bytes))
        return *text;
    // The gRPC protocol lets a receiver fall back to the value as it came, never to lose it.
    if (std::optional<QString> text = fromUtf8(value))
        return *text;
    return QString::fromLatin1(value);
}

std::optional<QGrpcStatus> checkUnaryBody(QByteArrayView body)
{
    // A first message that announces more than the limit fails before its bytes arrive: a prefix
    // with a length of 5 MiB fails as soon as its five bytes are in.
    if (body.size() >= messagePrefixSize && messageLength(body, 0) > quint32(maxReplySize))
        return tooLarge();
    // Whatever the prefixes say, a body longer than one full-size message plus its prefix (4 MiB +
    // 5 bytes) already fails.
    if (body.size() > messagePrefixSize + maxReplySize)
        return tooLarge();
    return std::nullopt;
}

UnaryReply decodeUnaryReply(const UnaryAnswer &answer)
{
    // No headers came, so the reset code is all there is to report.
    if (!answer.answered) {
        return failure(
            fromHttp2Error(answer.resetCode),
            QStringLiteral("The server reset the call without answering (HTTP/2 error %1)")
                .arg(answer.resetCode));
    }
    // Any status but 200 maps through the table above: 503 gives Unavailable and 418 gives
    // Unknown.
    if (answer.httpStatus != 200) {
        return failure(
            fromHttpStatus(answer.httpStatus),
            QStringLiteral("The server answered with HTTP status %1").arg(answer.httpStatus));
    }
    // Headers and possibly data came, but the stream was reset, so the body cannot be relied on.
    if (!answer.ended) {
        return failure(fromHttp2Error(answer.resetCode),
                       QStringLiteral("The call was reset before the server ended it (HTTP/2 "
                                      "error %1)")
                           .arg(answer.resetCode));
    }
    if (!answer.grpcStatus)
        return failure(QGrpcStatus::Unknown, QStringLiteral("The server sent no gRPC status"));

    bool valid = false;
    const int code = answer.grpcStatus->toInt(&valid);
    // The message is decoded before the code is checked so that an invalid status still reports
    // it.
    const QString message = decodeGrpcMessage(answer.grpcMessage);
    // A code outside the range from Ok to Unauthenticated, or text that is no integer, becomes
    // Unknown and quotes the header as it came.
    if (!valid || code < QGrpcStatus::Ok || code > QGrpcStatus::Unauthenticated) {
        return failure(QGrpcStatus::Unknown,
                       QStringLiteral("Invalid gRPC status \"%1\": %2")
                           .arg(QString::fromLatin1(*answer.grpcStatus), message));
    }
    // A status other than Ok wins over any body the server sent.
    if (code != QGrpcStatus::Ok)
        return failure(QGrpcStatus::StatusCode(code), message);

    // A unary reply is exactly one uncompressed message.
    const QByteArray &body = answer.body;
    QByteArray reply;
    int messages = 0;
    // Each pass reads one frame: a flag byte, a 4-byte length, then that many bytes. For example,
    // 00 00 00 00 03 'a' 'b' 'c' yields "abc" and one message.
    for (qsizetype position = 0; position < body.size();) {
        const qsizetype left = body.size() - position;
        if (left < messagePrefixSize)
            return failure(QGrpcStatus::Internal,
                           QStringLiteral("The reply ends inside a message"));
        const quint32 length = messageLength(body, position);
        // Checked before the bytes are counted, so an oversized length fails as too large and not
        // as cut short.
        if (length > quint32(maxReplySize))
            return {tooLarge(), {}};
        if (left - messagePrefixSize < qsizetype(length))
            return failure(QGrpcStatus::Internal,
                           QStringLiteral("The reply ends inside a message"));
        // Flag 0 marks an uncompressed message and 1 a compressed one; any other value is rejected
        // with its number.
        if (body.at(position) != 0) {
            return failure(QGrpcStatus::Internal,
                           body.at(position) == 1
                               ? QStringLiteral("The reply is compressed, but no compression "
                                                "was agreed")
                               : QStringLiteral("The reply has an unknown message flag %1")
                                     .arg(int(quint8(body.at(position)))));
        }
        // Only the last message is kept; the count below rejects any body that holds more than
        // one.
        reply = body.mid(position + messagePrefixSize, length);
        ++messages;
        position += messagePrefixSize + qsizetype(length);
    }
    // An empty body counts zero messages and fails, while a single zero-length frame counts one
    // and gives an Ok reply with an empty message.
    if (messages != 1) {
        return failure(QGrpcStatus::Unimplemented,
                       QStringLiteral("Expected one reply message, received %1").arg(messages));
    }
    return {{}, reply};
}

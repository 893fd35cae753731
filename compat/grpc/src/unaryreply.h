#pragma once

#include <QtGrpc/qgrpcstatus.h>

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// What the server sent on the stream of one unary call, as the connection collected it.
struct UnaryAnswer
{
    bool answered = false; // response headers came
    int httpStatus = 0;
    // The status and message headers of the trailers, or of a trailers-only answer. Repeated
    // headers are joined with commas, as HTTP reads them.
    std::optional<QByteArray> grpcStatus;
    QByteArray grpcMessage;
    QByteArray body; // DATA as received: length-prefixed messages
    // The server ended the stream (END_STREAM) and neither side reset it.
    bool ended = false;
    uint32_t resetCode = 0; // the HTTP/2 error code that closed a stream that did not end
};

struct UnaryReply
{
    QGrpcStatus status;
    QByteArray message; // the reply message; empty unless the status is Ok
};

constexpr qsizetype maxReplySize = 4 * 1024 * 1024; // gRPC's default limit for a received message
constexpr qsizetype messagePrefixSize = 5;          // compressed flag and 32-bit length

// The call's outcome once its stream has closed: a reply only from a stream the server ended
// cleanly with status 0, HTTP 200 and exactly one uncompressed message.
UnaryReply decodeUnaryReply(const UnaryAnswer &answer);

// While the body is still coming: the failure it already shows, so that the call can end at once.
std::optional<QGrpcStatus> checkUnaryBody(QByteArrayView body);

// grpc-message as text: good percent escapes decoded, broken ones kept as they came; a value whose
// escapes do not make UTF-8 is kept whole as it came.
QString decodeGrpcMessage(QByteArrayView value);

// The gRPC status of an HTTP/2 stream error, as the gRPC protocol maps them.
QGrpcStatus::StatusCode fromHttp2Error(uint32_t error);

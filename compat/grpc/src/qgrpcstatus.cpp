/*
 * Builds a status from a gRPC status code and its message text.
 */
#include "qgrpcstatus.h"

QGrpcStatus::QGrpcStatus(StatusCode code, const QString &message)
    : statusCode(code), statusMessage(message)
{
}

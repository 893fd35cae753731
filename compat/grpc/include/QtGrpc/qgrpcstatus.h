/*
 * A gRPC status: one of the standard codes plus a message, Ok with no text by default. Q_GADGET
 * with Q_ENUM gives the codes names through the meta-object system, and Q_DECLARE_METATYPE lets
 * QVariant hold a status.
 */
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

class QGrpcStatus final
{
    Q_GADGET
public:
    // The standard gRPC status codes.
    enum StatusCode {
        Ok = 0,
        Cancelled = 1,
        Unknown = 2,
        InvalidArgument = 3,
        DeadlineExceeded = 4,
        NotFound = 5,
        AlreadyExists = 6,
        PermissionDenied = 7,
        ResourceExhausted = 8,
        FailedPrecondition = 9,
        Aborted = 10,
        OutOfRange = 11,
        Unimplemented = 12,
        Internal = 13,
        Unavailable = 14,
        DataLoss = 15,
        Unauthenticated = 16,
    };
    Q_ENUM(StatusCode)

    QGrpcStatus(StatusCode code = Ok, const QString &message = QString());

    StatusCode code() const { return statusCode; }
    QString message() const { return statusMessage; }

private:
    StatusCode statusCode;
    QString statusMessage;
};

Q_DECLARE_METATYPE(QGrpcStatus)

/*
 * Carries one call's request to a channel: the method and service names, the argument bytes copied
 * out of the view and the call options. The copy of the argument keeps it valid after the caller's
 * buffer goes.
 */
#include "qgrpcchanneloperation.h"

QGrpcChannelOperation::QGrpcChannelOperation(QLatin1StringView method, QLatin1StringView service,
                                             QByteArrayView argument,
                                             const QGrpcCallOptions &options, QObject *parent)
    : QObject(parent), methodName(method.data(), method.size()),
      serviceName(service.data(), service.size()), argumentData(argument.toByteArray()),
      callOptions(options)
{
}

QGrpcChannelOperation::~QGrpcChannelOperation() = default;

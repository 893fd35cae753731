/*
 * Holds a channel's host URL and an optional TLS configuration; each setter returns the object
 * itself so that calls can be chained.
 */
#include "qgrpcchanneloptions.h"

QGrpcChannelOptions::QGrpcChannelOptions(const QUrl &host) : hostUrl(host) {}

QGrpcChannelOptions &QGrpcChannelOptions::withHost(const QUrl &host)
{
    hostUrl = host;
    return *this;
}

QGrpcChannelOptions &
QGrpcChannelOptions::withSslConfiguration(const QSslConfiguration &configuration)
{
    ssl = configuration;
    return *this;
}

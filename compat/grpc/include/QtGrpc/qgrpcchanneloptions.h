/*
 * Holds the host a channel connects to and, optionally, a TLS configuration. The with-setters
 * return the options themselves, so calls can be chained. The SSL optional stays empty until one
 * is set.
 */
#pragma once

#include <QSslConfiguration>
#include <QUrl>

#include <optional>

class QGrpcChannelOptions final
{
public:
    explicit QGrpcChannelOptions(const QUrl &host);

    QGrpcChannelOptions &withHost(const QUrl &host);
    QGrpcChannelOptions &withSslConfiguration(const QSslConfiguration &configuration);

    QUrl host() const { return hostUrl; }
    std::optional<QSslConfiguration> sslConfiguration() const { return ssl; }

private:
    QUrl hostUrl;
    std::optional<QSslConfiguration> ssl;
};

#pragma once

#include <QString>

#include <memory>

class QSslConfiguration;
typedef struct ssl_ctx_st SSL_CTX;

namespace TlsContext {

struct Free
{
    void operator()(SSL_CTX *context) const;
};
using Pointer = std::unique_ptr<SSL_CTX, Free>;

// An OpenSSL client context as the configuration says: its protocol versions, its certificate
// authorities (the default configuration's and the system's when it names none), and, unless the
// configuration turns verification off, the peer's certificate checked against peerName, which
// is also sent as the server name. Null when the configuration asks for what this layer cannot
// do.
Pointer create(const QSslConfiguration &configuration, const QString &peerName);

} // namespace TlsContext

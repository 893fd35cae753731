#pragma once

#include <QString>

#include <memory>

class QSslCertificate;
class QSslConfiguration;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_st X509_STORE;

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

// Adds one authority to the store; false if OpenSSL cannot read it.
bool addAuthority(X509_STORE *store, const QSslCertificate &certificate);

// The system's certificate authorities, where the platform keeps them.
void addSystemAuthorities(SSL_CTX *context);

} // namespace TlsContext

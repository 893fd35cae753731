#include "tlscontext.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/ssl.h>

// Windows keeps its roots in the certificate store, which OpenSSL does not read, and Qt's default
// configuration loads them only when its own sockets need one: take the store's roots from Qt.
void TlsContext::addSystemAuthorities(SSL_CTX *context)
{
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &root : roots)
        addAuthority(store, root);
}

#include "tlscontext.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The server name lives in the context, so that every connection made from it sends it.
void freeServerName(void *, void *name, CRYPTO_EX_DATA *, int, long, void *)
{
    std::free(name);
}

int serverNameIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeServerName);
    return index;
}

// libmosquitto names the server after the address it connects to, which is the resolved one:
// put the configured host name back before the client hello goes out.
void setServerName(const SSL *ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    auto *s = const_cast<SSL *>(ssl);
    const auto *name =
        static_cast<const char *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(s), serverNameIndex()));
    SSL_set_tlsext_host_name(s, name); // null for an address: no server name is sent for those
}

bool protocolBounds(QSsl::SslProtocol protocol, int *low, int *high)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        *low = *high = TLS1_2_VERSION;
        return true;
    case QSsl::TlsV1_3:
        *low = *high = TLS1_3_VERSION;
        return true;
    case QSsl::TlsV1_2OrLater:
    case QSsl::SecureProtocols:
        *low = TLS1_2_VERSION;
        *high = 0;
        return true;
    case QSsl::TlsV1_3OrLater:
        *low = TLS1_3_VERSION;
        *high = 0;
        return true;
    case QSsl::AnyProtocol:
        *low = *high = 0;
        return true;
    default:
        return false;
    }
}

} // namespace

namespace TlsContext {

bool addAuthority(X509_STORE *store, const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &bytes, der.size()),
                                                           X509_free);
    if (!x509)
        return false;
    // The store takes a reference of its own; a duplicate is no failure.
    X509_STORE_add_cert(store, x509.get());
    return true;
}

void Free::operator()(SSL_CTX *context) const
{
    SSL_CTX_free(context);
}

Pointer create(const QSslConfiguration &configuration, const QString &peerName)
{
    int low = 0;
    int high = 0;
    if (!protocolBounds(configuration.protocol(), &low, &high))
        return nullptr;
    Pointer owned(SSL_CTX_new(TLS_client_method()));
    SSL_CTX *context = owned.get();
    if (!context || !SSL_CTX_set_min_proto_version(context, low) ||
        !SSL_CTX_set_max_proto_version(context, high))
        return nullptr;

    X509_STORE *store = SSL_CTX_get_cert_store(context);
    QList<QSslCertificate> authorities = configuration.caCertificates();
    const bool namesNone = authorities.isEmpty();
    if (namesNone)
        authorities = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate &authority : qAsConst(authorities))
        addAuthority(store, authority);
    if (namesNone)
        TlsContext::addSystemAuthorities(context);

    const QSslSocket::PeerVerifyMode mode = configuration.peerVerifyMode();
    const bool verify = mode == QSslSocket::VerifyPeer || mode == QSslSocket::AutoVerifyPeer;
    SSL_CTX_set_verify(context, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

    const QByteArray name = peerName.toUtf8();
    const bool isAddress = !QHostAddress(peerName).isNull();
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                                : X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size());
    if (verify && !named)
        return nullptr;

    // Fewer reads: a broker sends every packet in a record of its own.
    SSL_CTX_set_read_ahead(context, 1);

    SSL_CTX_set_ex_data(context, serverNameIndex(), isAddress ? nullptr : strdup(name.constData()));
    SSL_CTX_set_info_callback(context, setServerName);
    return owned;
}

} // namespace TlsContext

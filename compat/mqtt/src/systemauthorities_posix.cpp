#include "tlscontext.h"

#include <openssl/ssl.h>

// Looked up on demand in the system's certificate folders, as Qt does.
void TlsContext::addSystemAuthorities(SSL_CTX *context)
{
    SSL_CTX_set_default_verify_paths(context);
}

#pragma once

#include <openssl/ssl.h>

namespace kelmora::engine {

// Windows keeps the trusted authorities in its certificate stores, not in files OpenSSL could find: copies the
// current user's and the machine's "ROOT" store into the context's trust store.
void addWindowsRootCertificates(SSL_CTX* context);

} // namespace kelmora::engine

#include "system/WindowsRootStore.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

namespace kelmora::engine {

void addWindowsRootCertificates(SSL_CTX* context)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return;
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(store, certificate)) {
        const unsigned char* der = certificate->pbCertEncoded;
        X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (!parsed)
            continue;
        // One already present (the same authority in the user's and the machine's store) is skipped by OpenSSL.
        X509_STORE_add_cert(trusted, parsed);
        X509_free(parsed);
    }
    CertCloseStore(store, 0);
}

} // namespace kelmora::engine

#pragma once
// A throw-away certificate authority and one server certificate for every
// host the simulator answers for, made with the OpenSSL API at start.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace marketsim {

class PrivateDir;

class TlsIdentity {
public:
    TlsIdentity() = default;
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity &) = delete;
    TlsIdentity &operator=(const TlsIdentity &) = delete;

    // Names the server certificate carries as subjectAltNames.
    static std::vector<std::string> serverNames();

    // Creates the CA, or loads it from `store` (ca.pem, ca.key) when that
    // folder holds one, so a demo browser can keep trusting it; a new CA is
    // saved there, the key readable by us alone. A key that others could
    // read or that is no file of ours is not used: a new CA replaces it.
    // Then issues the server certificate.
    bool create(PrivateDir *store, std::string &error);
    std::string caPem() const;

    // Server context with the certificate and its chain; owned by this object.
    SSL_CTX *serverContext(std::string &error);

private:
    EVP_PKEY *caKey_ = nullptr;
    X509 *caCert_ = nullptr;
    EVP_PKEY *key_ = nullptr;
    X509 *cert_ = nullptr;
    SSL_CTX *ctx_ = nullptr;
};

} // namespace marketsim

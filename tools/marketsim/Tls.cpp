/*
 * Builds a certificate authority and a server certificate with OpenSSL, then a TLS server context
 * that presents them. TlsIdentity::create either loads the CA key and certificate from a
 * PrivateDir or makes a new self-signed CA, saving it when a store is given. It then makes a fresh
 * P-256 server key and a 90-day certificate naming every host from serverNames, signed by the CA.
 * serverContext must come after a successful create; it builds the SSL_CTX once from the server
 * certificate, its key and the CA as chain, and caches it in ctx_, which the destructor frees with
 * the keys and certificates.
 */
#include "Tls.h"

#include "PrivateDir.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <optional>

namespace marketsim {

namespace {

std::string lastError(const std::string &what)
{
    // ERR_get_error pops only the oldest queued error, so the message names that one cause.
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return what + ": " + buf;
}

// Returns null on failure; callers turn that into an error message through lastError.
EVP_PKEY *newKey() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is passed so that authorityKeyIdentifier can be taken from the issuer's
    // subjectKeyIdentifier; for the CA itself cert and issuer are the same certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext adds a copy, so the extension built here is freed whether adding worked or not.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

X509 *newCertificate(EVP_PKEY *key, const char *commonName, long days)
{
    X509 *cert = X509_new();
    // Version value 2 means X.509 v3, which the extensions added later require.
    X509_set_version(cert, 2);
    BIGNUM *serial = BN_new();
    // 127 random bits with no fixed top bit keep the serial positive and below 2^127, so serials
    // from separate runs practically never repeat.
    BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    BN_free(serial);
    // A day back, so clocks a little behind still accept it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    // Seconds from now: 3650 days gives 315,360,000 seconds for the CA, 90 days gives 7,776,000
    // for the server certificate.
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400 * days);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    // Only the subject is set here; the caller sets the issuer, to this same name for the CA or to
    // the CA's subject for the server certificate.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Brindlevoxtar test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    return cert;
}

std::string certPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // BIO_get_mem_data points into the BIO's own buffer, so the string copies the text before
    // BIO_free releases it.
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

std::string keyPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase: the key comes out as plain PEM, which is why create writes it
    // with mode 0600 and wipes the string afterwards.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

} // namespace

TlsIdentity::~TlsIdentity()
{
    // OpenSSL's free functions accept null, so an object whose create failed part-way is destroyed
    // without extra checks.
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    X509_free(caCert_);
    EVP_PKEY_free(caKey_);
}

std::vector<std::string> TlsIdentity::serverNames()
{
    return {"taobao.com", "*.taobao.com", "tmall.com", "*.tmall.com", "alimama.com", "*.alimama.com",
            "brindlevoxtar.net", "*.brindlevoxtar.net", "localhost"};
}

bool TlsIdentity::create(PrivateDir *store, std::string &error)
{
    constexpr const char *kCertName = "ca.pem";
    constexpr const char *kKeyName = "ca.key";
    std::optional<std::string> certText;
    std::optional<std::string> keyText;
    // The key is read first and the certificate only when a key came back, so both must be present
    // to reuse the CA; otherwise a new CA is made and saved over them.
    if (store) {
        keyText = store->read(kKeyName, true);
        certText = keyText ? store->read(kCertName, false) : std::nullopt;
    }
    if (certText && keyText) {
        BIO *cb = BIO_new_mem_buf(certText->data(), static_cast<int>(certText->size()));
        BIO *kb = BIO_new_mem_buf(keyText->data(), static_cast<int>(keyText->size()));
        caCert_ = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        caKey_ = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO_free(kb);
        // The PEM text of the private key is wiped once parsed; the parsed key lives on in caKey_.
        OPENSSL_cleanse(keyText->data(), keyText->size());
        // A certificate whose public key does not match the key would sign server certificates
        // nobody could verify, so the load fails here instead of falling back to a new CA.
        if (!caCert_ || !caKey_ || X509_check_private_key(caCert_, caKey_) != 1) {
            error = lastError("cannot load the CA from " + store->path());
            return false;
        }
    } else {
        caKey_ = newKey();
        if (!caKey_) {
            error = lastError("CA key");
            return false;
        }
        caCert_ = newCertificate(caKey_, "Brindlevoxtar marketplace simulator CA", 3650);
        // Issuer equals subject: the CA is self-signed.
        X509_set_issuer_name(caCert_, X509_get_subject_name(caCert_));
        // pathlen:0 lets this CA sign end-entity certificates only, and its subjectKeyIdentifier
        // is what the server certificate's authorityKeyIdentifier later refers to.
        if (!addExtension(caCert_, caCert_, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
            || !addExtension(caCert_, caCert_, NID_key_usage, "critical,keyCertSign,cRLSign")
            || !addExtension(caCert_, caCert_, NID_subject_key_identifier, "hash")
            || X509_sign(caCert_, caKey_, EVP_sha256()) == 0) {
            error = lastError("CA certificate");
            return false;
        }
        if (store) {
            std::string key = keyPem(caKey_);
            // The key is written before the certificate; if the certificate write fails, the next
            // start finds a key without a certificate, ignores it and makes a new CA. write fills
            // error, and the wipe below still runs.
            const bool saved =
                store->write(kKeyName, key, 0600, error) && store->write(kCertName, certPem(caCert_), 0644, error);
            OPENSSL_cleanse(key.data(), key.size());
            if (!saved)
                return false;
        }
    }

    // The server key is new on every start even when the CA is reused; only the CA has to stay the
    // same.
    key_ = newKey();
    if (!key_) {
        error = lastError("server key");
        return false;
    }
    // Browsers refuse server certificates valid for more than 398 days.
    cert_ = newCertificate(key_, "*.taobao.com", 90);
    X509_set_issuer_name(cert_, X509_get_subject_name(caCert_));
    std::string san;
    for (const std::string &name : serverNames())
        san += (san.empty() ? "DNS:" : ",DNS:") + name;
    san += ",IP:127.0.0.1";
    // Every extension gets caCert_ as issuer so keyid:always finds the CA's subjectKeyIdentifier;
    // signing comes last so the signature covers all of them.
    if (!addExtension(cert_, caCert_, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(cert_, caCert_, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        || !addExtension(cert_, caCert_, NID_ext_key_usage, "serverAuth")
        || !addExtension(cert_, caCert_, NID_subject_key_identifier, "hash")
        || !addExtension(cert_, caCert_, NID_authority_key_identifier, "keyid:always")
        || !addExtension(cert_, caCert_, NID_subject_alt_name, san.c_str())
        || X509_sign(cert_, caKey_, EVP_sha256()) == 0) {
        error = lastError("server certificate");
        return false;
    }
    return true;
}

// Empty until create has made or loaded the CA.
std::string TlsIdentity::caPem() const { return caCert_ ? certPem(caCert_) : std::string(); }

SSL_CTX *TlsIdentity::serverContext(std::string &error)
{
    // Later calls return the cached context and leave error untouched.
    if (ctx_)
        return ctx_;
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) {
        error = lastError("SSL_CTX_new");
        return nullptr;
    }
    // Refuses any protocol older than TLS 1.2.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // add1 takes its own reference to caCert_, so the context and this object each release theirs.
    // Needs a successful create first, since cert_ and key_ are null before it.
    if (SSL_CTX_use_certificate(ctx_, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx_, key_) != 1
        || SSL_CTX_add1_chain_cert(ctx_, caCert_) != 1 || SSL_CTX_check_private_key(ctx_) != 1) {
        error = lastError("server context");
        // Resets ctx_ so a later call starts over instead of returning a half-configured context.
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
        return nullptr;
    }
    return ctx_;
}

} // namespace marketsim

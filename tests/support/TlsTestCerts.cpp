/*
 * Makes throwaway keys and X.509 certificates in memory with OpenSSL. makeKey creates a P-256 EC
 * key, and makeCert builds a version 3 certificate with CA or server extensions, signed by the
 * issuer's key or by its own key. makeTlsTestCerts chains these calls into a CA, a server
 * certificate signed by that CA, and a self-signed server certificate, and writes five PEM files
 * into the temporary folder that the result owns. makeCertificate reads an optional issuer back
 * from its PEM text and returns one certificate as PEM, DER and key PEM. Each failure adds a gtest
 * failure and returns null or empty.
 */
#include "TlsTestCerts.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

namespace testsupport {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr makeKey()
{
    // Returns an empty pointer when generation fails; every caller checks for this.
    return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// Turns an OpenSSL config string such as "critical,CA:TRUE" into an extension and appends it,
// returning false if either step fails.
bool addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context carries both the issuer and the subject, so "hash" and "keyid:always" can read
    // their keys. For a self-signed certificate the caller passes the certificate itself as its
    // issuer.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// issuer/issuerKey null: self-signed.
CertPtr makeCert(EVP_PKEY *key, const std::string &commonName, long serial, bool isCa, const std::string &san,
                 X509 *issuer, EVP_PKEY *issuerKey, long validFrom = -3600, long validTo = 7L * 24 * 3600)
{
    CertPtr cert(X509_new(), &X509_free);
    if (!cert)
        return cert;
    X509 *c = cert.get();
    // Version numbers start at zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Validity is given in seconds relative to now. The defaults run from one hour ago (-3600) to
    // seven days ahead (604800).
    X509_gmtime_adj(X509_getm_notBefore(c), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(c), validTo);
    X509_set_pubkey(c, key);
    X509_NAME *name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate names its own subject as the issuer.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509 *issuerCert = issuer ? issuer : c;
    bool ok = true;
    if (isCa) {
        ok = ok && addExtension(c, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && addExtension(c, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // A leaf certificate for TLS servers; san must be a non-empty extension string, or
        // addExtension fails and no certificate is returned.
        ok = ok && addExtension(c, issuerCert, NID_basic_constraints, "CA:FALSE");
        ok = ok && addExtension(c, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && addExtension(c, issuerCert, NID_ext_key_usage, "serverAuth");
        ok = ok && addExtension(c, issuerCert, NID_subject_alt_name, san);
    }
    ok = ok && addExtension(c, issuerCert, NID_subject_key_identifier, "hash");
    // The authority key identifier is added only when a separate issuer exists to take the key ID
    // from.
    if (issuer)
        ok = ok && addExtension(c, issuerCert, NID_authority_key_identifier, "keyid:always");
    // The certificate is signed with the issuer's key when one is given, otherwise with its own
    // key. Any failed step resets the pointer, so the caller receives null.
    ok = ok && X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    if (!ok)
        cert.reset();
    return cert;
}

// Writes the certificate when cert is non-null; otherwise writes the private key as unencrypted
// PEM.
bool writePem(const QString &path, X509 *cert, EVP_PKEY *key)
{
    FILE *f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return false;
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The result of fclose is checked as well, so an error while flushing the file also counts as
    // a failure.
    return std::fclose(f) == 0 && ok;
}

} // namespace

std::unique_ptr<TlsTestCerts> makeTlsTestCerts(const QStringList &dnsNames)
{
    auto certs = std::make_unique<TlsTestCerts>();
    if (!certs->dir.isValid()) {
        ADD_FAILURE() << "no temporary folder for certificates";
        return nullptr;
    }
    std::string san = "IP:127.0.0.1";
    for (const QString &n : dnsNames)
        san += ",DNS:" + n.toStdString();

    KeyPtr caKey = makeKey(), serverKey = makeKey(), selfKey = makeKey();
    if (!caKey || !serverKey || !selfKey) {
        ADD_FAILURE() << "key generation failed";
        return nullptr;
    }
    CertPtr ca = makeCert(caKey.get(), "Brindlevoxtar Test CA", 1, true, {}, nullptr, nullptr);
    // The server certificate is only attempted when the CA was made; otherwise the null pointer
    // fails the check below.
    CertPtr server = ca ? makeCert(serverKey.get(), "test server", 2, false, san, ca.get(), caKey.get())
                        : CertPtr(nullptr, &X509_free);
    CertPtr self = makeCert(selfKey.get(), "self-signed test server", 3, false, san, nullptr, nullptr);
    if (!ca || !server || !self) {
        ADD_FAILURE() << "certificate creation failed";
        return nullptr;
    }

    certs->caCertPath = certs->dir.filePath(QStringLiteral("ca.pem"));
    certs->serverCertPath = certs->dir.filePath(QStringLiteral("server.pem"));
    certs->serverKeyPath = certs->dir.filePath(QStringLiteral("server.key"));
    certs->selfSignedCertPath = certs->dir.filePath(QStringLiteral("self.pem"));
    certs->selfSignedKeyPath = certs->dir.filePath(QStringLiteral("self.key"));
    // The && chain stops at the first file that fails to be written.
    const bool written = writePem(certs->caCertPath, ca.get(), nullptr)
        && writePem(certs->serverCertPath, server.get(), nullptr)
        && writePem(certs->serverKeyPath, nullptr, serverKey.get())
        && writePem(certs->selfSignedCertPath, self.get(), nullptr)
        && writePem(certs->selfSignedKeyPath, nullptr, selfKey.get());
    if (!written) {
        ADD_FAILURE() << "writing certificates failed";
        return nullptr;
    }
    return certs;
}

namespace {

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The memory BIO's data is copied into the QByteArray, so the result stays valid after the
    // caller frees the BIO.
    return n > 0 ? QByteArray(data, int(n)) : QByteArray();
}

} // namespace

TestCertificate makeCertificate(const CertificateSpec &spec, const TestCertificate *issuer)
{
    KeyPtr key = makeKey();
    CertPtr issuerCert(nullptr, &X509_free);
    KeyPtr issuerKey(nullptr, &EVP_PKEY_free);
    // The issuer's certificate and key are parsed back from its PEM text; a parse failure leaves
    // the pointer null, which the check below reports.
    if (issuer) {
        BIO *certBio = BIO_new_mem_buf(issuer->pem.constData(), int(issuer->pem.size()));
        issuerCert.reset(PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr));
        BIO_free(certBio);
        BIO *keyBio = BIO_new_mem_buf(issuer->keyPem.constData(), int(issuer->keyPem.size()));
        issuerKey.reset(PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr));
        BIO_free(keyBio);
    }
    if (!key || (issuer && (!issuerCert || !issuerKey))) {
        ADD_FAILURE() << "no key for the certificate";
        return {};
    }
    std::string san;
    // For example, {"a", "b"} gives "DNS:a,DNS:b".
    for (const QString &n : spec.dnsNames)
        san += (san.empty() ? "DNS:" : ",DNS:") + n.toStdString();
    // The serial number is shared by all calls in the program and starts at 100. The first
    // certificate gets 101, so certificates from one issuer never share a serial number.
    static long serial = 100;
    CertPtr cert = makeCert(key.get(), spec.isCa ? "made-to-order CA" : "made-to-order server", ++serial, spec.isCa,
                            san.empty() ? "DNS:unnamed.invalid" : san, issuerCert.get(), issuerKey.get(),
                            long(spec.validFromSecs), long(spec.validToSecs));
    if (!cert) {
        ADD_FAILURE() << "certificate creation failed";
        return {};
    }
    TestCertificate out;
    BIO *pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, cert.get());
    out.pem = bioText(pem);
    BIO_free(pem);
    BIO *keyPem = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyPem, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.keyPem = bioText(keyPem);
    BIO_free(keyPem);
    unsigned char *der = nullptr;
    // i2d_X509 allocates the buffer because der is null. The bytes are copied before the buffer is
    // freed, and der stays empty if encoding fails.
    const int derLength = i2d_X509(cert.get(), &der);
    if (derLength > 0)
        out.der = QByteArray(reinterpret_cast<const char *>(der), derLength);
    OPENSSL_free(der);
    return out;
}

} // namespace testsupport

#pragma once
// Throwaway certificates for TLS tests, made in-process with OpenSSL: a CA,
// a server certificate it signs, and an untrusted self-signed one.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

struct TlsTestCerts {
    QTemporaryDir dir;
    QString caCertPath;       // PEM of the test CA
    QString serverCertPath;   // signed by the CA, for the requested names
    QString serverKeyPath;
    QString selfSignedCertPath; // same names, signed by itself
    QString selfSignedKeyPath;
};

// Certificates valid for the given DNS names and for 127.0.0.1. Returns
// nullptr (after a test failure message) when OpenSSL fails.
std::unique_ptr<TlsTestCerts> makeTlsTestCerts(const QStringList &dnsNames);

// One certificate made to order, for trust decisions on odd certificates
// (expired, not yet valid, no CA, other names).
struct CertificateSpec {
    QStringList dnsNames; // subject alternative names of a server certificate
    bool isCa = false;
    qint64 validFromSecs = -3600; // from now
    qint64 validToSecs = 7 * 24 * 3600;
};

struct TestCertificate {
    QByteArray pem;
    QByteArray der;
    QByteArray keyPem;
    bool isNull() const { return pem.isEmpty(); }
};

// Signed by issuer, or by itself when issuer is nullptr. A null
// certificate (after a test failure message) when OpenSSL fails.
TestCertificate makeCertificate(const CertificateSpec &spec, const TestCertificate *issuer = nullptr);

} // namespace testsupport

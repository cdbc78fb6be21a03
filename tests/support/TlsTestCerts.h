#pragma once
// Throwaway certificates for TLS tests, made in-process with OpenSSL: a CA,
// a server certificate it signs, and an untrusted self-signed one.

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

} // namespace testsupport

// The process-wide trust stores: one parse per bundle, every certificate of
// it trusted, and nothing made of a bundle without certificates.
#include "web/TrustStore.h"

#include "TlsTestCerts.h"

#include <QFile>

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

// Returns the file's bytes, or an empty array when it cannot be opened, so an unreadable path
// becomes an empty bundle.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts only the certificate entries among the store's objects and skips every other object type
// it may hold.
int certificatesIn(X509_STORE *store)
{
    int n = 0;
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        n += X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509 ? 1 : 0;
    return n;
}

} // namespace

TEST(TrustStore, ABundleIsParsedOnceAndHoldsEachCertificate)
{
    const auto certs = testsupport::makeTlsTestCerts({QStringLiteral("shop.example")});
    ASSERT_TRUE(certs);
    // Two PEM files joined make one bundle of two certificates, and the store must hold both.
    const QByteArray bundle = readAll(certs->caCertPath) + readAll(certs->selfSignedCertPath);

    X509_STORE *store = TrustStore::forBundle(bundle);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(certificatesIn(store), 2);
    // The same bundle bytes must return the very same store pointer, not a second parse.
    EXPECT_EQ(TrustStore::forBundle(bundle), store) << "the same bundle again is not parsed again";
    // A file path and that file's contents lead to one shared store.
    EXPECT_EQ(TrustStore::forFile(QFile::encodeName(certs->caCertPath)), TrustStore::forBundle(readAll(certs->caCertPath)));
}

TEST(TrustStore, NoCertificateNoStore)
{
    EXPECT_EQ(TrustStore::forBundle(QByteArray("not a certificate\n")), nullptr);
    EXPECT_EQ(TrustStore::forBundle(QByteArray()), nullptr);
    EXPECT_EQ(TrustStore::forFile(QByteArray("/no/such/bundle.pem")), nullptr);
}

/*
 * Generates an in-memory Ed25519 key on construction, shared by copies of the signer through a
 * shared_ptr with EVP_PKEY_free as deleter. The key exports as PEM. sign builds the message with
 * ReleaseCheck::signedMessage before signing, so the test signs exactly the bytes the program
 * checks. replyFor hashes the file, signs name, digest, size and version, and puts each value in
 * its tag.
 */
#include "ReleaseSigner.h"

#include "update/ReleaseCheck.h"

#include <QCryptographicHash>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace testsupport {

ReleaseSigner::ReleaseSigner()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        throw std::runtime_error("Ed25519 key generation failed");
    key_ = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

QByteArray ReleaseSigner::publicKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_.get());
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, qsizetype(n));
    BIO_free(bio);
    return pem;
}

QByteArray ReleaseSigner::privateKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, qsizetype(n));
    BIO_free(bio);
    return pem;
}

QString ReleaseSigner::signBytes(const QByteArray &message) const
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // An Ed25519 signature is 64 bytes; len is in-out and holds the bytes written on return.
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 takes no separate digest, so the digest argument is null and the one-shot
    // EVP_DigestSign signs the whole message; either step failing throws only after the context is
    // freed.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1
        && EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size()))
            == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("Ed25519 signing failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(sig), qsizetype(len)).toBase64());
}

QString ReleaseSigner::sign(int versionNumber, const QString &fileName, const QString &sha256Lower, qint64 size,
                            const QString &versionText) const
{
    return signBytes(ReleaseCheck::signedMessage(versionNumber, fileName, sha256Lower, size, versionText));
}

QString ReleaseSigner::replyFor(int versionNumber, const QString &versionText, const QString &fileName,
                                const QByteArray &file) const
{
    const QString digest = sha256Hex(file);
    // The size in %5 and the signature in %6 cover the same digest and byte count that the tags
    // show.
    return QStringLiteral("<int>%1</int><str>%2</str><fn>%3</fn><sha256>%4</sha256><size>%5</size><sig>%6</sig>")
        .arg(versionNumber)
        .arg(versionText, fileName, digest)
        .arg(file.size())
        .arg(sign(versionNumber, fileName, digest, file.size(), versionText));
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace testsupport

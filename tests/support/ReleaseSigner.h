#pragma once
// A throw-away Ed25519 key pair that signs releases the way the maker does,
// so the tests never need the maker's private key.

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

namespace testsupport {

class ReleaseSigner {
public:
    ReleaseSigner(); // a fresh key pair
    QByteArray publicKeyPem() const;
    QByteArray privateKeyPem() const;
    // base64 signature over the release message of these values.
    QString sign(int versionNumber, const QString &fileName, const QString &sha256Lower, qint64 size,
                 const QString &versionText) const;
    QString signBytes(const QByteArray &message) const;
    // The reply the update service gives for `file` under that name.
    QString replyFor(int versionNumber, const QString &versionText, const QString &fileName,
                     const QByteArray &file) const;

private:
    std::shared_ptr<evp_pkey_st> key_;
};

QString sha256Hex(const QByteArray &data);

} // namespace testsupport

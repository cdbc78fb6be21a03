#pragma once
// What the update service says about the newest release, and whether the
// program may download and run it. A release is trusted only when its
// Ed25519 signature over version number, file name, SHA-256, size and
// version text was
// made with the maker's release key (built in from keys/release_public.pem)
// or, during development with the simulator redirection on, with the
// simulator's key (BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY).

#include "update/ReleaseRules.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

struct evp_pkey_st;

// The fields of the update service's reply, cut out between their markers
// (any letter case, first occurrence, not trimmed).
struct UpdateReply {
    int versionNumber = 0; // <int>; 0 when not an integer
    QString versionText;   // <str>
    QString fileName;      // <fn>
    QString sha256;        // <sha256>: 64 hex digits of the file's SHA-256
    QString size;          // <size>: the file's length in bytes, decimal
    QString signature;     // <sig>: base64 Ed25519 signature

    static UpdateReply parse(const QString &reply);
    // Asks the update service (bounded: it fails after timeoutMs of silence
    // or when the whole reply has taken that long, or at once when *abandon
    // turns true). nullopt on any failure, with the reason in *error.
    static constexpr int kQueryTimeoutMs = 30000;
    static std::optional<UpdateReply> query(const std::atomic<bool> *abandon = nullptr,
                                            int timeoutMs = kQueryTimeoutMs, QString *error = nullptr);
};

namespace ReleaseCheck {

// The largest release file the program downloads.
constexpr qint64 kMaxReleaseBytes = 512LL * 1024 * 1024;
// The download server's address of a release file: the name in the
// system's code page and back, the unreserved characters of URLEncodeAnsi
// kept, a space as "+", anything else as the percent-escapes of its UTF-8
// bytes.
QString downloadUrl(const QString &fileName);
QString notesUrl();

// Why a release of this signed number must not replace this program (it is
// not newer); empty when it may.
QString downgradeRefusal(int signedVersionNumber);

} // namespace ReleaseCheck

// The public keys a release may be signed with.
class ReleaseVerifier {
public:
    // The maker's key, plus the simulator's while the redirection parses and
    // BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY names a readable public key.
    static ReleaseVerifier fromEnvironment();
    // Exactly the Ed25519 public keys among these PEM texts.
    explicit ReleaseVerifier(const QList<QByteArray> &publicKeysPem);
    ~ReleaseVerifier();
    ReleaseVerifier(ReleaseVerifier &&) noexcept;
    ReleaseVerifier &operator=(ReleaseVerifier &&) noexcept;

    static QByteArray builtInKeyPem();

    int keyCount() const { return int(m_keys.size()); }

    // Why the reply cannot be trusted; empty when it is complete, its file
    // name allowed and its signature good. On success *sha256Lower and
    // *size hold the values the file must match.
    QString trustRefusal(const UpdateReply &reply, QByteArray *sha256Lower = nullptr, qint64 *size = nullptr) const;
    // Why the release must not be downloaded: trustRefusal, or a signed
    // number not above this program's.
    QString refusal(const UpdateReply &reply, QByteArray *sha256Lower = nullptr, qint64 *size = nullptr) const;

private:
    bool verifies(const QByteArray &message, const QByteArray &signature) const;
    QList<std::shared_ptr<evp_pkey_st>> m_keys;
};

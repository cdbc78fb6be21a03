/*
 * Asks the update service for the newest release, builds the download and notes addresses, and
 * decides whether a reply can be trusted. UpdateReply::query() fetches the reply over HTTP and
 * hands the body, decoded in the system code page, to parse(), which picks out the tagged fields
 * as raw text. ReleaseVerifier holds Ed25519 public keys: the built-in one, plus a simulator key
 * only while simulator redirection is on. refusal() runs trustRefusal() (file name, digest, size,
 * signature) and then the downgrade check, and returns an empty text with the lower-case digest
 * and size only when every check passes.
 */
#include "update/ReleaseCheck.h"

#include "web/HostTable.h"
#include "web/HttpClient.h"
#include "web/SimulatorRedirect.h"
#include "web/TBTools.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {
Q_LOGGING_CATEGORY(lcRelease, "bv.update.release")

using namespace Qt::StringLiterals;

constexpr char kSimulatorKeyVar[] = "BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY";
// A PEM public key is a few hundred bytes.
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;
// Ed25519 signatures have a fixed length, so a decoded signature of any other length is refused
// before it reaches OpenSSL.
constexpr qsizetype kEd25519SignatureBytes = 64;

bool isLowerOrUpperHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

// Generated from keys/release_public.pem at configure time.
extern const char kBvReleasePublicKeyPem[];

UpdateReply UpdateReply::parse(const QString &reply)
{
    UpdateReply r;
    bool ok = false;
    // A version that does not parse as an integer leaves versionNumber at 0.
    const int n = GetStrBetween(reply, u"<int>", u"</int>").toInt(&ok);
    r.versionNumber = ok ? n : 0;
    // The remaining fields are stored unchecked; trustRefusal() validates them.
    r.versionText = GetStrBetween(reply, u"<str>", u"</str>");
    r.fileName = GetStrBetween(reply, u"<fn>", u"</fn>");
    r.sha256 = GetStrBetween(reply, u"<sha256>", u"</sha256>");
    r.size = GetStrBetween(reply, u"<size>", u"</size>");
    r.signature = GetStrBetween(reply, u"<sig>", u"</sig>");
    return r;
}

std::optional<UpdateReply> UpdateReply::query(const std::atomic<bool> *abandon, int timeoutMs, QString *error)
{
    HttpClient http;
    http.setFollowRedirects(true);
    http.request().accept = u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"_s;
    http.request().userAgent = u"Mozilla/3.0 (compatible; Indy Library)"_s;
    http.setReadTimeoutMs(timeoutMs);
    http.setTotalTimeoutMs(timeoutMs);
    http.setConnectTimeoutMs(30000);
    http.setMaxBodyBytes(1024 * 1024); // a few short elements
    http.setAbandonFlag(abandon);
    const HttpReply reply =
        http.get(HostTable::url(Scheme::Http, HostRole::UpdateServiceHost, u"/update.asp?softname=brindlevoxtar"));
    if (!reply.ok) {
        // An empty client error is replaced by a fixed message, so a caller that asks for the
        // error gets text whenever the query fails.
        if (error)
            *error = reply.error.isEmpty() ? u"没有收到回复"_s : reply.error;
        return std::nullopt;
    }
    QStringDecoder decode(QStringDecoder::System);
    return parse(decode(reply.body));
}

QString ReleaseCheck::downloadUrl(const QString &fileName)
{
    // What the system's code page cannot hold is lost on the way, as the
    // maker's server expects.
    QStringEncoder toAnsi(QStringEncoder::System);
    QStringDecoder fromAnsi(QStringDecoder::System);
    // The round trip through the system code page replaces characters it cannot hold before the
    // name is percent-encoded.
    const QString name = fromAnsi(toAnsi(fileName));
    QString path;
    const QByteArray utf8 = name.toUtf8();
    // Each UTF-8 byte is handled on its own: ASCII letters, digits and the listed marks pass
    // through, a space becomes '+', and any other byte becomes %XX in upper-case hex. For example,
    // "a b.exe" gives "a+b.exe", and byte 0x0A gives "%0A" after padding to two digits.
    for (const char byte : utf8) {
        const auto b = static_cast<unsigned char>(byte);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
            || (b < 0x80 && std::strchr("!$'()*-.@_", char(b)) && b != 0);
        if (unreserved)
            path += QChar(char16_t(b));
        else if (b == ' ')
            path += u'+';
        else
            path += u'%' + QString::number(b, 16).toUpper().rightJustified(2, u'0');
    }
    return HostTable::url(Scheme::Http, HostRole::DownloadHost, QString(u"/"_s + path));
}

QString ReleaseCheck::notesUrl()
{
    return HostTable::url(Scheme::Http, HostRole::UpdateServiceHost, u"/brindlevoxtar_news.txt");
}

namespace {

std::shared_ptr<EVP_PKEY> readEd25519Key(const QByteArray &pem)
{
    // A memory BIO reads pem's bytes in place, so pem must outlive it until BIO_free.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return {};
    EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Clears OpenSSL's per-thread error queue, so a failed parse leaves no stale error behind for
    // later OpenSSL calls on this thread.
    ERR_clear_error();
    if (!key)
        return {};
    // Keys of any other type are dropped, so verifies() runs only Ed25519 keys.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return {};
    }
    // The deleter frees the key once, after the last copy that shares it is gone.
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

} // namespace

QByteArray ReleaseVerifier::builtInKeyPem()
{
    return QByteArray(kBvReleasePublicKeyPem);
}

ReleaseVerifier ReleaseVerifier::fromEnvironment()
{
    QList<QByteArray> keys{builtInKeyPem()};
    const QString keyFile = qEnvironmentVariable(kSimulatorKeyVar).trimmed();
    // The simulator's key counts only while the simulator redirection is on,
    // as its CA does: on a seller's machine a stray variable trusts nothing.
    if (!keyFile.isEmpty() && SimulatorRedirect::fromEnvironment()) {
        const QFileInfo info(keyFile);
        QFile file(keyFile);
        // The size is checked before opening, and read() below is capped at the same limit, so a
        // file that grows in between is still read no larger than kMaxKeyFileBytes.
        if (!info.isFile() || info.size() > kMaxKeyFileBytes) {
            qCWarning(lcRelease).noquote() << kSimulatorKeyVar << "not used: no regular file of at most"
                                           << kMaxKeyFileBytes << "bytes:" << keyFile;
        } else if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcRelease).noquote() << kSimulatorKeyVar << "not used:" << file.errorString();
        } else {
            keys.append(file.read(kMaxKeyFileBytes));
        }
    }
    return ReleaseVerifier(keys);
}

ReleaseVerifier::ReleaseVerifier(const QList<QByteArray> &publicKeysPem)
{
    for (const QByteArray &pem : publicKeysPem) {
        // An empty pointer marks a PEM that failed to parse or is not Ed25519; such a key is
        // skipped, so a bad simulator key leaves only the built-in one.
        if (std::shared_ptr<EVP_PKEY> key = readEd25519Key(pem))
            m_keys.append(std::move(key));
        else
            qCWarning(lcRelease) << "a release key that is no Ed25519 public key is ignored";
    }
}

ReleaseVerifier::~ReleaseVerifier() = default;
ReleaseVerifier::ReleaseVerifier(ReleaseVerifier &&) noexcept = default;
ReleaseVerifier &ReleaseVerifier::operator=(ReleaseVerifier &&) noexcept = default;

bool ReleaseVerifier::verifies(const QByteArray &message, const QByteArray &signature) const
{
    for (const std::shared_ptr<EVP_PKEY> &key : m_keys) {
        // A fresh context for each key; Ed25519 is verified in one shot with EVP_DigestVerify and
        // no digest algorithm.
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        if (!ctx)
            return false;
        const bool good = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1
            && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                size_t(signature.size()),
                                reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
                == 1;
        EVP_MD_CTX_free(ctx);
        ERR_clear_error();
        // One key that verifies is enough. With no usable keys the loop does not run and every
        // signature is refused.
        if (good)
            return true;
    }
    return false;
}

QString ReleaseCheck::downgradeRefusal(int signedVersionNumber)
{
    // Only a strictly higher version passes; for example, a running version of 7 refuses a signed
    // 7 as well as a signed 6.
    if (signedVersionNumber > kRunningVersion)
        return {};
    return u"更新的版本号 "_s + QString::number(signedVersionNumber) + u" 不高于当前版本号 "_s
        + QString::number(kRunningVersion) + u"，不降级"_s;
}

QString ReleaseVerifier::refusal(const UpdateReply &reply, QByteArray *sha256Lower, qint64 *size) const
{
    QByteArray digest;
    qint64 bytes = 0;
    // The trust checks run first and the downgrade check second. The outputs are written only
    // after both pass, so a caller never receives a digest or size for a refused release.
    if (QString why = trustRefusal(reply, &digest, &bytes); !why.isEmpty())
        return why;
    if (QString why = ReleaseCheck::downgradeRefusal(reply.versionNumber); !why.isEmpty())
        return why;
    if (sha256Lower)
        *sha256Lower = digest;
    if (size)
        *size = bytes;
    return {};
}

QString ReleaseVerifier::trustRefusal(const UpdateReply &reply, QByteArray *sha256Lower, qint64 *size) const
{
    if (const QString why = ReleaseCheck::fileNameRefusal(reply.fileName); !why.isEmpty())
        return why;
    // 64 hex characters are the 32 bytes of a SHA-256 digest.
    if (reply.sha256.size() != 64 || !std::all_of(reply.sha256.cbegin(), reply.sha256.cend(), isLowerOrUpperHex))
        return u"更新文件的SHA-256摘要缺失或格式错误"_s;
    // Plain decimal digits only: toLongLong would also take a sign or blanks.
    bool ok = !reply.size.isEmpty() && reply.size.size() <= 18
        && std::all_of(reply.size.cbegin(), reply.size.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const qint64 bytes = ok ? reply.size.toLongLong(&ok) : -1;
    if (!ok)
        return u"更新文件的大小缺失或格式错误"_s;
    if (bytes > ReleaseCheck::kMaxReleaseBytes)
        return u"更新文件超过 "_s + QString::number(ReleaseCheck::kMaxReleaseBytes) + u" 字节"_s;
    if (reply.signature.trimmed().isEmpty())
        return u"更新文件没有签名"_s;
    // With AbortOnBase64DecodingErrors, any character outside base64 fails the decode instead of
    // being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(reply.signature.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kEd25519SignatureBytes)
        return u"更新文件签名格式错误"_s;
    // The maker signs the digest in lower case, whatever case the reply uses.
    const QString digest = reply.sha256.toLower();
    // The signature is checked against the message built from the version number, the file name,
    // the lower-case digest, the size and the version text.
    if (!verifies(ReleaseCheck::signedMessage(reply.versionNumber, reply.fileName, digest, bytes, reply.versionText), decoded.decoded))
        return u"更新文件签名无效"_s;
    if (sha256Lower)
        *sha256Lower = digest.toLatin1();
    if (size)
        *size = bytes;
    return {};
}

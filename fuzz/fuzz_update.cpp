// The update service's reply: its fields, the file-name rules and the
// release check. The reply cannot carry a good signature by chance, so
// when bit 1 of the selector byte is set the target signs the fields it
// read with a key of its own (standing in for the maker) and checks what
// the program then accepts: never a file name with a path separator or
// "..", never a size past the limit.
#include "FuzzSupport.h"

#include "update/ReleaseCheck.h"

#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/pem.h>

using namespace Qt::StringLiterals;

namespace {

struct MakerKey {
    EVP_PKEY *key = nullptr;
    QByteArray publicPem;

    MakerKey()
    {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        BIO *bio = BIO_new(BIO_s_mem());
        if (!key || !bio || PEM_write_bio_PUBKEY(bio, key) != 1)
            fuzz::fail(__FILE__, __LINE__, "Ed25519 key", QString());
        char *pem = nullptr;
        const long n = BIO_get_mem_data(bio, &pem);
        publicPem = QByteArray(pem, n);
        BIO_free(bio);
    }

    QByteArray sign(const QByteArray &message) const
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        size_t sigLen = sizeof sig;
        const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1
            && EVP_DigestSign(ctx, sig, &sigLen, reinterpret_cast<const unsigned char *>(message.constData()),
                              size_t(message.size()))
                == 1;
        EVP_MD_CTX_free(ctx);
        if (!ok)
            fuzz::fail(__FILE__, __LINE__, "signing", QString());
        return QByteArray(reinterpret_cast<const char *>(sig), qsizetype(sigLen));
    }
};

void checkAllowedName(const QString &name)
{
    FUZZ_CHECK(!name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u".."_s)
                   && !name.startsWith(u'.'),
               name);
    for (const QChar c : name)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F, name);
    FUZZ_CHECK(!name.toLower().startsWith(u"kwdba.dat"_s), name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const MakerKey maker;
    static const ReleaseVerifier verifier(QList<QByteArray>{maker.publicPem});
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QStringDecoder decode(QStringDecoder::System);
    const QString text = decode(bytes);

    UpdateReply reply = UpdateReply::parse(text);
    for (const QString &field : {reply.versionText, reply.fileName, reply.sha256, reply.size, reply.signature})
        FUZZ_CHECK(text.contains(field), field);
    if (ReleaseCheck::fileNameRefusal(reply.fileName).isEmpty())
        checkAllowedName(reply.fileName);

    const bool signedByMaker = (data[0] & 2) != 0;
    if (signedByMaker) {
        bool ok = false;
        const qint64 declared = reply.size.toLongLong(&ok);
        reply.signature = QString::fromLatin1(
            maker.sign(ReleaseCheck::signedMessage(reply.versionNumber, reply.fileName, reply.sha256.toLower(),
                                                   ok ? declared : 0, reply.versionText))
                .toBase64());
    }
    QByteArray digest;
    qint64 fileSize = -1;
    const QString refusal = verifier.refusal(reply, &digest, &fileSize);
    if (!refusal.isEmpty())
        return 0;
    FUZZ_CHECK(signedByMaker, u"a release accepted without the maker's signature"_s);
    checkAllowedName(reply.fileName);
    FUZZ_CHECK(digest.size() == 64 && digest == digest.toLower(), QString::fromLatin1(digest));
    FUZZ_CHECK(fileSize >= 0 && fileSize <= ReleaseCheck::kMaxReleaseBytes, QString::number(fileSize));
    FUZZ_CHECK(QString::number(fileSize) == QString::number(reply.size.toLongLong()), reply.size);
    // The file is asked for directly under the download host's root.
    const QString url = ReleaseCheck::downloadUrl(reply.fileName);
    const qsizetype path = url.indexOf(u'/', url.indexOf(u"://"_s) + 3);
    FUZZ_CHECK(path > 0 && url.indexOf(u'/', path + 1) < 0 && !url.mid(path).contains(u".."_s), url);
    return 0;
}

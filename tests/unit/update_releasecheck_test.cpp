// Whether a release may be downloaded: the reply's fields, the file-name
// rules and the Ed25519 signature binding version, name, digest and size.
#include "update/ReleaseCheck.h"

#include "ReleaseSigner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

namespace {

using namespace Qt::StringLiterals;
using testsupport::ReleaseSigner;
using testsupport::sha256Hex;

// One signer shared by every test, built on first use; verifiers below trust its public key, and
// any other ReleaseSigner instance stands for a different, untrusted key.
const ReleaseSigner &maker()
{
    static const ReleaseSigner signer;
    return signer;
}

// The release bytes every reply is signed for; replies carry its SHA-256 and its size of
// kFile.size() bytes.
const QByteArray kFile = "#!/bin/sh\necho new version\n"_ba;

// A reply as the service sends it, signed by `signer` for the given values
// (which may differ from the file's own: a forged or reused signature).
UpdateReply signedReply(const QString &fileName, int version = 202, const ReleaseSigner &signer = maker())
{
    // The version number is signed as given, so 150 or 201 gives a correctly signed older or equal
    // release, and another signer gives a valid signature under an untrusted key.
    return UpdateReply::parse(signer.replyFor(version, u"2.02"_s, fileName, kFile));
}

TEST(UpdateReply, ReadsEveryFieldWithMarkersInAnyCase)
{
    // Markers match in any letter case, and text before the first marker is skipped.
    const UpdateReply r = UpdateReply::parse(
        u"x<INT>202</Int><str> 2.02 </STR><Fn>new prog.exe</fN><SHA256>AB</sha256><Size>12</SIZE><SIG>c2ln</sig>"_s);
    EXPECT_EQ(r.versionNumber, 202);
    EXPECT_EQ(r.versionText, u" 2.02 "_s); // not trimmed
    EXPECT_EQ(r.fileName, u"new prog.exe"_s);
    EXPECT_EQ(r.sha256, u"AB"_s);
    EXPECT_EQ(r.size, u"12"_s);
    EXPECT_EQ(r.signature, u"c2ln"_s);
}

TEST(UpdateReply, VersionNumberIsZeroWhenMissingOrNoInteger)
{
    // versionNumber is read only from the int marker: a missing marker, a decimal and letters all
    // give 0.
    EXPECT_EQ(UpdateReply::parse(u"<str>2.02</str>"_s).versionNumber, 0);
    EXPECT_EQ(UpdateReply::parse(u"<int>2.02</int>"_s).versionNumber, 0);
    EXPECT_EQ(UpdateReply::parse(u"<int>x</int>"_s).versionNumber, 0);
}

// reasonPart is a fragment the refusal text must contain, so each case pins which check rejected
// it, not merely that it was refused.
struct RefusalCase {
    const char *name;
    std::function<UpdateReply()> reply;
    const char *reasonPart; // what the reason must name
};

TEST(ReleaseVerifier, RefusesEveryUntrustedRelease)
{
    const ReleaseVerifier verifier({maker().publicKeyPem()});
    // A signer with a fresh key pair, whose correct signatures must still be refused.
    const ReleaseSigner stranger;
    const std::vector<RefusalCase> cases = {
        {"empty file name", [] { return signedReply(u""_s); }, "为空"},
        {"slash", [] { return signedReply(u"sub/prog"_s); }, "路径分隔符"},
        {"backslash", [] { return signedReply(u"..\\prog"_s); }, "路径分隔符"},
        {"dot dot", [] { return signedReply(u"prog..exe"_s); }, ".."},
        {"leading dot", [] { return signedReply(u".bashrc"_s); }, "点开头"},
        {"database file", [] { return signedReply(u"kwdba.dat"_s); }, "数据文件"},
        {"database journal any case", [] { return signedReply(u"KwDbA.dat-journal"_s); }, "数据文件"},
        {"ini file", [] { return signedReply(u"tvreg.INI"_s); }, "数据文件"},
        {"release notes", [] { return signedReply(u"talvenstrup_news.txt"_s); }, "数据文件"},
        {"other version text than signed",
         [] {
             // The version text is covered by the signature, so changing it after signing makes
             // the signature fail.
             UpdateReply r = signedReply(u"prog"_s);
             r.versionText = u"9.99"_s;
             return r;
         },
         "签名无效"},
        {"older release signed as such", [] { return signedReply(u"prog"_s, 150); }, "不降级"},
        {"this very version signed", [] { return signedReply(u"prog"_s, 201); }, "不降级"},
        {"missing signature",
         [] {
             // An empty signature gets its own reason, separate from one that fails to verify.
             UpdateReply r = signedReply(u"prog"_s);
             r.signature.clear();
             return r;
         },
         "没有签名"},
        {"signature not base64",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             // Text outside base64 is reported as a format error, not as a signature that decodes
             // but fails.
             r.signature = u"!!notbase64!!"_s;
             return r;
         },
         "格式错误"},
        {"signature of another key", [&stranger] { return signedReply(u"prog"_s, 202, stranger); }, "签名无效"},
        {"old release passed off as newer",
         [] {
             // Signed as 199, then relabelled 202: it passes the downgrade check but fails the
             // signature, which binds the number.
             UpdateReply r = signedReply(u"prog"_s, 199);
             r.versionNumber = 202;
             return r;
         },
         "签名无效"},
        {"other file name than signed",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             r.fileName = u"prog2"_s;
             return r;
         },
         "签名无效"},
        {"other digest than signed",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             r.sha256 = sha256Hex("other bytes");
             return r;
         },
         "签名无效"},
        {"other size than signed",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             r.size = QString::number(kFile.size() + 1);
             return r;
         },
         "签名无效"},
        {"digest too short",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             // 63 hex digits: the reason names SHA-256 rather than the signature, so the digest
             // format decides first.
             r.sha256.chop(1);
             return r;
         },
         "SHA-256"},
        {"digest not hex",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             r.sha256[0] = u'g';
             return r;
         },
         "SHA-256"},
        {"size missing",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             r.size.clear();
             return r;
         },
         "大小"},
        {"size with sign",
         [] {
             UpdateReply r = signedReply(u"prog"_s);
             // The size must be plain digits; a leading plus sign is refused even though the
             // number behind it is right.
             r.size = u"+"_s + r.size;
             return r;
         },
         "大小"},
        {"size above the cap, signed",
         [] {
             // A reply correctly signed for kMaxReleaseBytes + 1 bytes, so only the cap on the
             // claimed size can refuse it.
             const qint64 big = ReleaseCheck::kMaxReleaseBytes + 1;
             const QString digest = sha256Hex(kFile);
             UpdateReply r;
             r.versionNumber = 202;
             r.fileName = u"prog"_s;
             r.sha256 = digest;
             r.size = QString::number(big);
             // Signed with r.versionText, empty here, so the signed text matches what the reply
             // carries.
             r.signature = maker().sign(202, r.fileName, digest, big, r.versionText);
             return r;
         },
         "超过"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinel: no refusal may write to the digest output.
        QByteArray digest = "untouched";
        const QString why = verifier.refusal(c.reply(), &digest);
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reasonPart))) << why.toStdString();
        EXPECT_EQ(digest, "untouched"_ba);
    }
}

TEST(ReleaseVerifier, AcceptsSignedReleasesIncludingTheProgramItself)
{
    const ReleaseVerifier verifier({maker().publicKeyPem()});
    for (const QString &name : {u"brindlevoxtar"_s, u"新版 2.02.exe"_s, u"kwdba.txt"_s}) {
        SCOPED_TRACE(name.toStdString());
        QByteArray digest;
        qint64 size = -1;
        // An empty reason means accepted; only then are the digest, as lower-case hex of kFile,
        // and the size written out.
        EXPECT_EQ(verifier.refusal(signedReply(name), &digest, &size), QString());
        EXPECT_EQ(digest, sha256Hex(kFile).toLatin1());
        EXPECT_EQ(size, kFile.size());
    }
    // The digest is signed in lower case; the reply may send it in upper case.
    UpdateReply upper = signedReply(u"prog"_s);
    upper.sha256 = upper.sha256.toUpper();
    EXPECT_EQ(verifier.refusal(upper), QString());
}

// The one rule for release file names, which the signing tool shares.
TEST(ReleaseFileName, RefusesNamesThatWouldHarmTheProgramFolder)
{
    // The length limit counts UTF-8 bytes: 255 ASCII letters pass and 256 fail, and 86 three-byte
    // characters are 258 bytes, so they fail at only 86 characters.
    const struct {
        QString name;
        const char *reasonPart; // nullptr: allowed
    } cases[] = {
        {u"brindlevoxtar"_s, nullptr},
        {u"新版 2.02.exe"_s, nullptr},
        {u"kwdba.txt"_s, nullptr},
        {u"qt.config"_s, nullptr},
        {QString(255, u'a'), nullptr},
        {QString(256, u'a'), "过长"},
        {QString(86, u'新'), "过长"}, // 258 bytes in UTF-8
        {u"kwdba.dat"_s, "数据文件"},
        {u"kwdb.dat"_s, "数据文件"}, // the fallback database name
        {u"KWDB.DAT-wal"_s, "数据文件"},
        {u"tvReg.ini"_s, "数据文件"},
        {u"Window.json"_s, "数据文件"},
        {u"qt.conf"_s, "数据文件"},
        {u"Qt6.Conf"_s, "数据文件"},
        {u"Log"_s, "数据文件"},
        {u"BrowserProfile"_s, "数据文件"},
        {u"a\tb"_s, "控制字符"},
        {u"new\nint=9"_s, "控制字符"},
        {u"a\x7f"_s, "控制字符"},
        {u"a\u0085b"_s, "控制字符"},      // C1 next line
        {u"exe.\u202etxt"_s, "格式字符"}, // right-to-left override
        {u"a\u200bb"_s, "格式字符"},      // zero-width space
        {u"a\u2028b"_s, "控制字符"},      // line separator
        {u"a"_s + QChar(0xD800) + u"b"_s, "有效"},
        {u"../pwn.sh"_s, "路径分隔符"},
        {u"/usr/bin/x"_s, "路径分隔符"},
        {u"a..b"_s, ".."},
        {u".bashrc"_s, "点开头"},
        {QString(), "为空"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString why = ReleaseCheck::fileNameRefusal(c.name);
        if (!c.reasonPart)
            EXPECT_EQ(why, QString());
        else
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.reasonPart))) << why.toStdString();
    }
}

TEST(ReleaseVerifier, BuiltInKeyIsAnEd25519PublicKeyAndNoSecretIsBuiltIn)
{
    // A count of 1 shows the built-in PEM parsed as exactly one usable key.
    EXPECT_EQ(ReleaseVerifier({ReleaseVerifier::builtInKeyPem()}).keyCount(), 1);
    EXPECT_FALSE(ReleaseVerifier::builtInKeyPem().contains("PRIVATE"));
    // Not a key a test holds: the maker's key does not accept test releases.
    EXPECT_FALSE(ReleaseVerifier({ReleaseVerifier::builtInKeyPem()}).refusal(signedReply(u"prog"_s)).isEmpty());
}

TEST(ReleaseVerifier, SimulatorKeyCountsOnlyWhileTheRedirectionParses)
{
    // The simulator key is trusted only when the redirection variable is set and well formed and
    // the key path names a readable file; every other case leaves the test release refused.
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(u"update-key.pem"_s);
    QFile f(keyFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(maker().publicKeyPem());
    f.close();

    struct EnvCase {
        const char *name;
        const char *redirect; // nullptr: unset
        QString key;
        bool trusted;
    };
    const std::vector<EnvCase> cases = {
        {"redirection on", "127.0.0.1:4443:8080", keyFile, true},
        {"redirection unset", nullptr, keyFile, false},
        {"redirection malformed", "127.0.0.1:x:8080", keyFile, false},
        {"key file missing", "127.0.0.1:4443:8080", dir.filePath(u"none.pem"_s), false},
        {"key names a folder", "127.0.0.1:4443:8080", dir.path(), false},
    };
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.redirect)
            qputenv("BRINDLEVOXTAR_SIMULATOR", c.redirect);
        else
            qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        // Set in every case, even where unset redirection should make it irrelevant; encodeName
        // turns the path into the local 8-bit file-name form.
        qputenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY", QFile::encodeName(c.key));
        // A new verifier per case, built only after both variables are set for that case.
        const ReleaseVerifier verifier = ReleaseVerifier::fromEnvironment();
        EXPECT_EQ(verifier.refusal(signedReply(u"prog"_s)).isEmpty(), c.trusted);
    }
    // Cleared so later tests in the same process do not inherit the redirection or key.
    qunsetenv("BRINDLEVOXTAR_SIMULATOR");
    qunsetenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY");
}

} // namespace

namespace {

// The maker's tool prints a reply the program accepts, for the file's own
// name, and refuses names the program would refuse.
TEST(ReleaseSignTool, PrintsAReplyTheProgramAccepts)
{
    // The signing tool's path comes from the environment, and the test stops if it is not set.
    const QString tool = qEnvironmentVariable("BV_RELEASE_SIGN");
    ASSERT_FALSE(tool.isEmpty()) << "BV_RELEASE_SIGN not set";
    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // The tool reads the private key from a file; the release name holds a space, to show the name
    // is carried through unchanged.
    const QString key = write(u"maker-private.pem"_s, maker().privateKeyPem());
    const QString release = write(u"brindlevoxtar 2.02"_s, kFile);
    auto sign = [&](const QString &file) {
        QProcess p;
        p.start(tool, {u"--key"_s, key, u"--version"_s, u"202"_s, u"--text"_s, u"2.02"_s, file});
        EXPECT_TRUE(p.waitForFinished(10000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };

    const auto [code, out] = sign(release);
    ASSERT_EQ(code, 0);
    const UpdateReply r = UpdateReply::parse(out);
    EXPECT_EQ(r.versionNumber, 202);
    EXPECT_EQ(r.fileName, u"brindlevoxtar 2.02"_s);
    EXPECT_EQ(r.size, QString::number(kFile.size()));
    EXPECT_EQ(ReleaseVerifier({maker().publicKeyPem()}).refusal(r), QString());
    // A fresh ReleaseSigner has another key, so a verifier of that key must refuse the same reply.
    EXPECT_FALSE(ReleaseVerifier({ReleaseSigner().publicKeyPem()}).refusal(r).isEmpty());

    // The version text is signed: changed on the way, the reply is refused.
    UpdateReply retexted = r;
    retexted.versionText = u"9.99"_s;
    EXPECT_TRUE(ReleaseVerifier({maker().publicKeyPem()}).refusal(retexted).contains(u"签名无效"_s));

    // Whatever the program would refuse, the tool refuses to sign.
    for (const QString &name : {u".hidden"_s, u"tvReg.ini"_s, u"kwdba.dat"_s, u"kwdb.dat"_s, u"qt.conf"_s,
                                u"tab\there"_s, u"rlo\u202etxt"_s}) {
        SCOPED_TRACE(name.toStdString());
        // Each name is a real file with kFile's bytes, so only the name can cause refusal; the
        // tool must exit non-zero and print nothing.
        const auto [refusedCode, refusedOut] = sign(write(name, kFile));
        EXPECT_NE(refusedCode, 0);
        EXPECT_EQ(refusedOut, QString());
    }
}

} // namespace

namespace {

TEST(ReleaseCheck, DownloadAddressEncodesTheFileName)
{
    const QString base = u"http://download.brindlevoxtar.net:8880/"_s;
    // Spaces become plus signs, non-ASCII is percent-encoded as UTF-8, and plus, ampersand and
    // tilde are percent-encoded, while parentheses pass through unchanged.
    EXPECT_EQ(ReleaseCheck::downloadUrl(u"new prog(2).exe"_s), base + u"new+prog(2).exe"_s);
    EXPECT_EQ(ReleaseCheck::downloadUrl(u"新版.exe"_s), base + u"%E6%96%B0%E7%89%88.exe"_s);
    EXPECT_EQ(ReleaseCheck::downloadUrl(u"a+b&c~d"_s), base + u"a%2Bb%26c%7Ed"_s);
}

} // namespace

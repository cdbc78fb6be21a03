// The download worker against a release server on loopback: a signed
// release lands in the folder with its run bit, its notes and the ini;
// anything that does not match its signature leaves nothing behind.
#include "update/TDownloadFile.h"
#include "update/UpdateWindow.h"

#include "RecordingUpdateWindow.h"
#include "ReleaseSigner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::ReleaseSigner;

// Serves "/rel" from a script of answers (the last repeats) and "/news".
class ReleaseServer {
public:
    // One scripted download: the bytes to send and an optional point at which the connection is
    // cut.
    struct Answer {
        std::string bytes;
        size_t cutAt = std::string::npos; // the connection drops after this many bytes
    };

    ReleaseServer()
    {
        // Each request takes the next answer and the last one repeats; releaseRequests_ counts
        // every request, so tests can tell how many attempts went out.
        server_.Get("/rel", [this](const httplib::Request &, httplib::Response &res) {
            Answer a;
            {
                std::lock_guard lock(mutex_);
                a = script_.at(std::min(releaseRequests_++, script_.size() - 1));
            }
            // The answer goes into a shared_ptr because the content provider runs after the
            // handler returns and must keep the bytes alive.
            auto body = std::make_shared<Answer>(a);
            res.set_content_provider(body->bytes.size(), "application/octet-stream",
                                     [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                         // The full size is declared, but sending stops at cutAt.
                                         // With a cut at 750000 of 1,500,000 bytes, the call at
                                         // offset 750000 returns false and the connection closes
                                         // with the length unmet.
                                         const size_t end = std::min(offset + length, body->cutAt);
                                         if (offset >= end)
                                             return false; // drop the connection midway
                                         return sink.write(body->bytes.data() + offset, end - offset);
                                     });
        });
        server_.Get("/news", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex_);
            // With no notes set, /news answers 404; it serves "notes" until a test changes it.
            if (news_)
                res.set_content(*news_, "text/plain");
            else
                res.status = 404;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (port_ > 0 && !server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~ReleaseServer()
    {
        server_.stop();
        thread_.join();
    }
    void script(std::vector<Answer> answers) { std::lock_guard lock(mutex_); script_ = std::move(answers); }
    void news(std::optional<std::string> body) { std::lock_guard lock(mutex_); news_ = std::move(body); }
    size_t releaseRequests() { std::lock_guard lock(mutex_); return releaseRequests_; }
    // The release server speaks plain HTTP on loopback, unlike the TLS server of the shelving
    // tests.
    QString url(const char *path) const { return u"http://127.0.0.1:%1%2"_s.arg(port_).arg(QLatin1StringView(path)); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Answer> script_;
    size_t releaseRequests_ = 0;
    std::optional<std::string> news_ = std::string("notes");
};

// 1.5 MB, so the progress shows figures with both decimals in use.
QByteArray releaseBytes()
{
    // 1,500,000 bytes of a fixed pattern; the i / 251 term keeps it from repeating every 256
    // bytes. With MB as 1000 × 1000, this shows as 1.50 MB.
    QByteArray b(1'500'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char((i * 7 + i / 251) & 0xff);
    return b;
}

class DownloadTest : public ::testing::Test {
protected:
    ReleaseSigner signer;
    ReleaseServer server;
    QTemporaryDir appDir;
    RecordingUpdateWindow window;
    QByteArray release = releaseBytes();

    // A worker for a release named `fileName`, signed for `release`.
    std::unique_ptr<TDownloadFile> worker(const QString &fileName = u"brindlevoxtar-2.02"_s, int version = 202)
    {
        // The signature covers version number, file name, digest, size and version text. The
        // refusal cases change one of these, or the signer, at a time.
        auto w = std::make_unique<TDownloadFile>(window, ReleaseVerifier({signer.publicKeyPem()}));
        const QString digest = testsupport::sha256Hex(release);
        w->DownUrl = server.url("/rel");
        w->SavePath = QDir(appDir.path()).filePath(fileName);
        w->NewVerStr = u"2.02"_s;
        w->NewVerInt = version;
        w->NewVerFileName = fileName;
        w->NewVerSha256 = digest;
        w->NewVerSize = QString::number(release.size());
        w->NewVerSig = signer.sign(version, fileName, digest, release.size(), w->NewVerStr);
        w->NewsURL = server.url("/news");
        // Short delays keep the retry and blank-address paths fast in tests.
        w->RetryDelayMs = 20;
        w->BlankDelayMs = 20;
        return w;
    }
    void run(TDownloadFile &w)
    {
        w.start();
        // Refusals are not failures: run() expects failure() to be empty even when the download is
        // refused, and the outcome shows in DownUpdateOK and the status lines.
        ASSERT_TRUE(w.wait(60000));
        ASSERT_EQ(w.failure(), QString());
    }
    QStringList folder() const
    {
        // Hidden and system entries are listed too, so a leftover file whose name starts with a
        // dot would show in the folder checks.
        return QDir(appDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QByteArray read(const QString &name) const
    {
        QFile f(QDir(appDir.path()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(DownloadTest, SignedReleaseLandsWithRunBitNotesAndIni)
{
    server.script({{release.toStdString()}});
    const std::string notes = "\xb0\xe6\xb1\xbe 2.02\r\n- \xd0\xde\xb8\xb4\r\n"; // GBK text, kept as bytes
    server.news(notes);
    QFile ini(QDir(appDir.path()).filePath(u"tvReg.ini"_s));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // An existing ini with sections before and after Version and an extra Version key. The checks
    // below expect every other key kept and int, fn, str and shownews set.
    ini.write("[Main]\nx=1\n[Version]\nold=keep\nint=150\nfn=old.exe\n[Tail]\ny=2\n");
    ini.close();

    auto w = worker();
    run(*w);

    EXPECT_TRUE(w->DownUpdateOK);
    EXPECT_EQ(w->VerifiedPath, QDir(appDir.path()).filePath(u"brindlevoxtar-2.02"_s));
    EXPECT_EQ(read(u"brindlevoxtar-2.02"_s), release);
    // The mask covers owner read, write and exec plus group and other read and exec; only the
    // three owner bits may be set among them.
    EXPECT_EQ(QFileInfo(QDir(appDir.path()).filePath(u"brindlevoxtar-2.02"_s)).permissions()
                  & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                     | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(read(u"talvenstrup_news.txt"_s), QByteArray::fromStdString(notes));
    {
        const QSettings written(QDir(appDir.path()).filePath(u"tvReg.ini"_s), QSettings::IniFormat);
        QStringList values;
        for (const QString &key : written.allKeys())
            values << key + u'=' + written.value(key).toString();
        EXPECT_EQ(values, (QStringList{u"Main/x=1"_s, u"Tail/y=2"_s, u"Version/fn=brindlevoxtar-2.02"_s,
                                       u"Version/int=202"_s, u"Version/old=keep"_s, u"Version/shownews=0"_s,
                                       u"Version/str=2.02"_s}));
    }
    // Every file the download wrote is the seller's own.
    for (const QString &name : {u"talvenstrup_news.txt"_s, u"tvReg.ini"_s}) {
        SCOPED_TRACE(name.toStdString());
        // The mask keeps Qt's user, group and other flags; 0x0600 means read and write for the
        // user and nothing for group or other.
        EXPECT_EQ(QFileInfo(QDir(appDir.path()).filePath(name)).permissions().toInt() & 0x0777, 0x0600);
    }
    EXPECT_EQ(folder(), (QStringList{u"brindlevoxtar-2.02"_s, u"talvenstrup_news.txt"_s, u"tvReg.ini"_s}));
    ASSERT_FALSE(window.statuses().isEmpty());
    EXPECT_EQ(window.statuses().last(), u"下载更新完成！请关闭本旧软件，并运行最新版使用。"_s);
    EXPECT_TRUE(window.statuses().first().startsWith(u"正在下载更新,请稍候...("_s)) << window.statuses().first().toStdString();
    // MB of 1000 x 1000; the notes' download leaves the figures alone.
    const QStringList progress = window.progress();
    ASSERT_GE(progress.size(), 2);
    // 1,500,000 bytes over 1,000,000 gives "1.50" in both the first and the last progress line.
    EXPECT_EQ(progress.first(), u"共 1.50 MB. 准备开始下载..."_s);
    EXPECT_EQ(progress.last(), u"已下载 1.50/1.50 MB..."_s);
    EXPECT_EQ(window.position(), release.size());
    EXPECT_EQ(window.maximum(), release.size());
}

TEST_F(DownloadTest, AttemptCutMidwayIsFollowedByOneFromNothing)
{
    // The first attempt sends other bytes and drops; keeping any of them
    // would show in the saved file.
    QByteArray other(release.size(), 'Z');
    // The first answer is all 'Z' and is cut halfway; the second is the real release. A saved file
    // equal to the release shows that nothing of the first attempt was kept.
    server.script({{other.toStdString(), size_t(release.size() / 2)}, {release.toStdString()}});
    auto w = worker();
    run(*w);
    EXPECT_TRUE(w->DownUpdateOK);
    EXPECT_EQ(server.releaseRequests(), 2u);
    EXPECT_EQ(read(u"brindlevoxtar-2.02"_s), release);
    // Three files (release, notes, ini) and nothing more, so the cut attempt left no partial file.
    EXPECT_EQ(folder().size(), 3) << folder().join(u' ').toStdString();
}

TEST_F(DownloadTest, ReleaseNotMatchingItsSignatureLeavesNothing)
{
    struct Case {
        const char *name;
        std::function<void(TDownloadFile &)> setUp;
        // The body cases go out three times before they are refused; every signature case is
        // refused with no request at all.
        size_t requests; // release requests the case may make
        const char *reasonPart;
    };
    QByteArray tampered = release;
    // Flips the low bit of one byte, so size matches and only the digest differs.
    tampered[100] = char(tampered[100] ^ 1);
    const std::vector<Case> cases = {
        {"tampered bytes",
         [&](TDownloadFile &) { server.script({{tampered.toStdString()}}); }, 3, "摘要"},
        {"longer body than signed",
         [&](TDownloadFile &) { server.script({{QByteArray(release + "more").toStdString()}}); }, 3, "larger"},
        {"shorter body than signed",
         [&](TDownloadFile &) { server.script({{release.left(1000).toStdString()}}); }, 3, "大小不符"},
        {"bad signature",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             // A fresh signer whose key the verifier was not given signs otherwise correct fields.
             w.NewVerSig = ReleaseSigner().sign(w.NewVerInt, w.NewVerFileName, w.NewVerSha256, release.size(),
                                                w.NewVerStr);
         },
         0, "签名无效"},
        {"missing signature",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             w.NewVerSig.clear();
         },
         0, "没有签名"},
        {"old release passed off as newer",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             // The signature is for 150 while the worker still claims 202.
             w.NewVerSig = signer.sign(150, w.NewVerFileName, w.NewVerSha256, release.size(), w.NewVerStr);
         },
         0, "签名无效"},
        {"other version text than signed",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             // The version text changes after signing, so the signed fields no longer match.
             w.NewVerStr = u"9.99"_s;
         },
         0, "签名无效"},
        // The button downloads what the check offered; an older release,
        // signed as such, must not replace the program even so.
        {"older release signed as such",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             w.NewVerInt = 150;
             w.NewVerSig = signer.sign(150, w.NewVerFileName, w.NewVerSha256, release.size(), w.NewVerStr);
         },
         0, "不降级"},
        {"this very version, signed",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             // 201 is refused as a downgrade with a valid signature, which is the same reason
             // given for 150.
             w.NewVerInt = 201;
             w.NewVerSig = signer.sign(201, w.NewVerFileName, w.NewVerSha256, release.size(), w.NewVerStr);
         },
         0, "不降级"},
        {"save path outside the named file",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             // The save path no longer ends in the signed file name.
             w.SavePath = QDir(appDir.path()).filePath(u"elsewhere"_s);
         },
         0, "不符"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = worker();
        c.setUp(*w);
        // The server is shared by every case, so requests are counted as a difference from this
        // point.
        const size_t before = server.releaseRequests();
        run(*w);
        EXPECT_FALSE(w->DownUpdateOK);
        EXPECT_EQ(w->VerifiedPath, QString());
        EXPECT_EQ(server.releaseRequests() - before, c.requests);
        EXPECT_EQ(folder(), QStringList()) << folder().join(u' ').toStdString();
        ASSERT_FALSE(window.statuses().isEmpty());
        EXPECT_TRUE(window.statuses().last().startsWith(u"发生异常："_s));
        EXPECT_TRUE(window.statuses().last().contains(QString::fromUtf8(c.reasonPart)))
            << window.statuses().last().toStdString();
    }
}

TEST_F(DownloadTest, TraversalNameIsRefusedWithoutARequest)
{
    server.script({{release.toStdString()}});
    QTemporaryDir outside;
    // A parent-directory name, the ini's own name and a dot-file name are all refused before any
    // request; nothing lands in the folder or next to it.
    for (const QString &name : {u"../escaped"_s, u"tvReg.ini"_s, u".profile"_s}) {
        SCOPED_TRACE(name.toStdString());
        auto w = worker(name);
        run(*w);
        EXPECT_FALSE(w->DownUpdateOK);
        EXPECT_TRUE(window.statuses().last().startsWith(u"发生异常："_s));
    }
    EXPECT_EQ(server.releaseRequests(), 0u);
    EXPECT_EQ(folder(), QStringList());
    EXPECT_FALSE(QFile::exists(QFileInfo(appDir.path()).dir().filePath(u"escaped"_s)));
}

TEST_F(DownloadTest, FailedNotesKeepTheReleaseButDoNotReportSuccess)
{
    server.script({{release.toStdString()}});
    // Notes now answer 404: the verified release stays, but no ini is written and the final status
    // quotes the 404.
    server.news(std::nullopt);
    auto w = worker();
    run(*w);
    EXPECT_FALSE(w->DownUpdateOK);
    EXPECT_EQ(read(u"brindlevoxtar-2.02"_s), release);
    EXPECT_EQ(folder(), QStringList{u"brindlevoxtar-2.02"_s}); // no ini written
    EXPECT_EQ(window.statuses().last(), u"发生异常：HTTP/1.1 404 Not Found"_s);
}

// A link placed at the name of a file the download writes is refused, not
// written through; the release is not reported ready.
TEST_F(DownloadTest, LinkAtANotesOrIniNameIsRefusedNotFollowed)
{
    server.script({{release.toStdString()}});
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(u"seller-file"_s);
    for (const QString &name : {u"talvenstrup_news.txt"_s, u"tvReg.ini"_s}) {
        SCOPED_TRACE(name.toStdString());
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
        t.write("[Seller]\nkeep=1\n");
        t.close();
        const QString link = QDir(appDir.path()).filePath(name);
        // The link points outside the app folder. After the run it must still be a link, and its
        // target must keep its old content; it is removed so the next name starts clean.
        ASSERT_TRUE(QFile::link(target, link));
        auto w = worker();
        run(*w);
        EXPECT_FALSE(w->DownUpdateOK);
        EXPECT_TRUE(window.statuses().last().startsWith(u"发生异常："_s));
        EXPECT_TRUE(window.statuses().last().contains(u"链接"_s)) << window.statuses().last().toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        QFile after(target);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), "[Seller]\nkeep=1\n"_ba);
        QFile::remove(link);
    }
}

TEST_F(DownloadTest, BlankAddressEndsQuietly)
{
    auto w = worker();
    // An address of blanks only ends the worker with no status line and no request.
    w->DownUrl = u"  "_s;
    run(*w);
    EXPECT_FALSE(w->DownUpdateOK);
    EXPECT_EQ(window.statuses(), QStringList());
    EXPECT_EQ(server.releaseRequests(), 0u);
}

// The new program reads tvReg.ini with QSettings: every value must come back
// as the very text written, and the rest of the file as it was.
TEST(VersionSection, EveryValueReadsBackThroughQSettingsAsTheSameText)
{
    // Texts that the ini format could misread. The empty QString must also come back as an empty
    // string.
    const QString texts[] = {
        u"2.02"_s,
        u"ends in a backslash\\"_s,      // would swallow the next key
        u"@Rect(1 2 3 4)"_s,              // would read as a rectangle
        u"@Variant(\\0\\0\\0\\x7f)"_s,  // would read as a stored value
        u"@@two"_s,
        u"a\nint=9\r\nfn=evil"_s,          // line breaks would add keys
        u"a,b"_s,                         // would read as a list
        u"  blanks around  "_s,
        u"semi;colon = \"quoted\" #hash %41"_s,
        u"版本 2.02\t\x01"_s,
        QString(),
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(u"tvReg.ini"_s);
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<QByteArray> ini =
            TDownloadFile::withVersionSection("[Main]\nx=1\n[Version]\nold=keep\nint=150\n", 202, text, u"new.exe"_s);
        ASSERT_TRUE(ini.has_value());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(*ini);
        f.close();
        const QSettings read(path, QSettings::IniFormat);
        ASSERT_EQ(read.status(), QSettings::NoError);
        // The value must read back as a string; "@Rect(...)" or "a,b" must not turn into another
        // type or a list.
        EXPECT_EQ(read.value(u"Version/str"_s).userType(), QMetaType::QString);
        EXPECT_EQ(read.value(u"Version/str"_s).toString(), text);
        EXPECT_EQ(read.value(u"Version/int"_s).toString(), u"202"_s);
        EXPECT_EQ(read.value(u"Version/fn"_s).toString(), u"new.exe"_s);
        EXPECT_EQ(read.value(u"Version/shownews"_s).toString(), u"0"_s);
        EXPECT_EQ(read.value(u"Version/old"_s).toString(), u"keep"_s);
        EXPECT_EQ(read.value(u"Main/x"_s).toString(), u"1"_s);
        // Six keys: Main/x and Version old, int, fn, str and shownews. An extra key would mean a
        // text's line break began a new entry.
        EXPECT_EQ(read.allKeys().size(), 6) << read.allKeys().join(u' ').toStdString();
    }
}

} // namespace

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
    struct Answer {
        std::string bytes;
        size_t cutAt = std::string::npos; // the connection drops after this many bytes
    };

    ReleaseServer()
    {
        server_.Get("/rel", [this](const httplib::Request &, httplib::Response &res) {
            Answer a;
            {
                std::lock_guard lock(mutex_);
                a = script_.at(std::min(releaseRequests_++, script_.size() - 1));
            }
            auto body = std::make_shared<Answer>(a);
            res.set_content_provider(body->bytes.size(), "application/octet-stream",
                                     [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                         const size_t end = std::min(offset + length, body->cutAt);
                                         if (offset >= end)
                                             return false; // drop the connection midway
                                         return sink.write(body->bytes.data() + offset, end - offset);
                                     });
        });
        server_.Get("/news", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex_);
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
        auto w = std::make_unique<TDownloadFile>(window, ReleaseVerifier({signer.publicKeyPem()}));
        const QString digest = testsupport::sha256Hex(release);
        w->DownUrl = server.url("/rel");
        w->SavePath = QDir(appDir.path()).filePath(fileName);
        w->NewVerStr = u"2.02"_s;
        w->NewVerInt = version;
        w->NewVerFileName = fileName;
        w->NewVerSha256 = digest;
        w->NewVerSize = QString::number(release.size());
        w->NewVerSig = signer.sign(version, fileName, digest, release.size());
        w->NewsURL = server.url("/news");
        w->RetryDelayMs = 20;
        w->BlankDelayMs = 20;
        return w;
    }
    void run(TDownloadFile &w)
    {
        w.start();
        ASSERT_TRUE(w.wait(60000));
        ASSERT_EQ(w.failure(), QString());
    }
    QStringList folder() const
    {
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
    ini.write("[Main]\nx=1\n[Version]\nold=keep\nint=150\nfn=old.exe\n[Tail]\ny=2\n");
    ini.close();

    auto w = worker();
    run(*w);

    EXPECT_TRUE(w->DownUpdateOK);
    EXPECT_EQ(read(u"brindlevoxtar-2.02"_s), release);
    EXPECT_TRUE(QFileInfo(QDir(appDir.path()).filePath(u"brindlevoxtar-2.02"_s)).permissions()
                & QFileDevice::ExeOwner);
    EXPECT_EQ(read(u"talvenstrup_news.txt"_s), QByteArray::fromStdString(notes));
    EXPECT_EQ(read(u"tvReg.ini"_s),
              "[Main]\nx=1\n[Version]\nint=202\nstr=2.02\nfn=brindlevoxtar-2.02\nshownews=0\nold=keep\n[Tail]\ny=2\n"_ba);
    EXPECT_EQ(folder(), (QStringList{u"brindlevoxtar-2.02"_s, u"talvenstrup_news.txt"_s, u"tvReg.ini"_s}));
    ASSERT_FALSE(window.statuses().isEmpty());
    EXPECT_EQ(window.statuses().last(), u"下载更新完成！请关闭本旧软件，并运行最新版使用。"_s);
    EXPECT_TRUE(window.statuses().first().startsWith(u"正在下载更新,请稍候...("_s)) << window.statuses().first().toStdString();
    // MB of 1000 x 1000; the notes' download leaves the figures alone.
    const QStringList progress = window.progress();
    ASSERT_GE(progress.size(), 2);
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
    server.script({{other.toStdString(), size_t(release.size() / 2)}, {release.toStdString()}});
    auto w = worker();
    run(*w);
    EXPECT_TRUE(w->DownUpdateOK);
    EXPECT_EQ(server.releaseRequests(), 2u);
    EXPECT_EQ(read(u"brindlevoxtar-2.02"_s), release);
    EXPECT_EQ(folder().size(), 3) << folder().join(u' ').toStdString();
}

TEST_F(DownloadTest, ReleaseNotMatchingItsSignatureLeavesNothing)
{
    struct Case {
        const char *name;
        std::function<void(TDownloadFile &)> setUp;
        size_t requests; // release requests the case may make
        const char *reasonPart;
    };
    QByteArray tampered = release;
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
             w.NewVerSig = ReleaseSigner().sign(w.NewVerInt, w.NewVerFileName, w.NewVerSha256, release.size());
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
             w.NewVerSig = signer.sign(150, w.NewVerFileName, w.NewVerSha256, release.size());
         },
         0, "签名无效"},
        {"save path outside the named file",
         [&](TDownloadFile &w) {
             server.script({{release.toStdString()}});
             w.SavePath = QDir(appDir.path()).filePath(u"elsewhere"_s);
         },
         0, "不符"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = worker();
        c.setUp(*w);
        const size_t before = server.releaseRequests();
        run(*w);
        EXPECT_FALSE(w->DownUpdateOK);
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
    server.news(std::nullopt);
    auto w = worker();
    run(*w);
    EXPECT_FALSE(w->DownUpdateOK);
    EXPECT_EQ(read(u"brindlevoxtar-2.02"_s), release);
    EXPECT_EQ(folder(), QStringList{u"brindlevoxtar-2.02"_s}); // no ini written
    EXPECT_EQ(window.statuses().last(), u"发生异常：HTTP/1.1 404 Not Found"_s);
}

TEST_F(DownloadTest, BlankAddressEndsQuietly)
{
    auto w = worker();
    w->DownUrl = u"  "_s;
    run(*w);
    EXPECT_FALSE(w->DownUpdateOK);
    EXPECT_EQ(window.statuses(), QStringList());
    EXPECT_EQ(server.releaseRequests(), 0u);
}

TEST(VersionSection, WritesTheFourKeysFirstAndKeepsEverythingElse)
{
    struct Case {
        const char *name;
        QByteArray before;
        QByteArray after;
    };
    const QByteArray keys = "int=202\nstr=2.02\nfn=new.exe\nshownews=0\n";
    const std::vector<Case> cases = {
        {"no file", "", "[Version]\n" + keys},
        {"no section, no final newline", "[A]\na=1", "[A]\na=1\n[Version]\n" + keys},
        {"header in other case, keys replaced",
         "; c\n[version]\nSHOWNEWS=1\nz=9\nstr=old\n[B]\nint=5\n", "; c\n[version]\n" + keys + "z=9\n[B]\nint=5\n"},
        {"CRLF file stays CRLF", "[A]\r\na=1\r\n",
         "[A]\r\na=1\r\n[Version]\r\nint=202\r\nstr=2.02\r\nfn=new.exe\r\nshownews=0\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TDownloadFile::withVersionSection(c.before, 202, u"2.02"_s, u"new.exe"_s), c.after);
    }
    // A line break in the version text must not add keys of its own.
    EXPECT_EQ(TDownloadFile::withVersionSection("", 1, u"a\nint=9"_s, u"f"_s),
              "[Version]\nint=1\nstr=a int=9\nfn=f\nshownews=0\n"_ba);
}

} // namespace

#include "worker/LogLine.h"
#include "worker/PageDump.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <string_view>
#include <thread>

#include "TestSupport.h"

TEST(LogLine, TimeSpaceThenTextUnchanged)
{
    EXPECT_EQ(formatLogLine(QTime(9, 5, 7), QStringLiteral("  hello ")), QStringLiteral("09:05:07   hello "));
    EXPECT_EQ(formatLogLine(QTime(23, 59, 0), QString()), QStringLiteral("23:59:00 "));
}

// Log lines carry page text (titles, buyer nicks): it must not start a
// line of its own, say a success line, nor turn the line around.
TEST(LogLine, PageTextCannotForgeOrReorderALine)
{
    using namespace std::string_view_literals;
    const struct {
        std::u16string_view in;
        std::u16string_view out;
    } cases[] = {
        {u"正在检测第1个宝贝: x\n修改宝贝价格成功."sv, u"正在检测第1个宝贝: x\u21B5修改宝贝价格成功."sv},
        {u"a\r\nb\rc"sv, u"a\u21B5b\u21B5c"sv},
        {u"a\u2028b\u2029c\u0085d\u000Be\u000Cf"sv, u"a\u21B5b\u21B5c\u21B5d\u21B5e\u21B5f"sv},
        {u"nul\0esc\x1B[31mdel\x7F"sv, u"nul\uFFFDesc\uFFFD[31mdel\uFFFD"sv},
        {u"\u202Emoc.oabuat.etar\u2066x\u2069"sv, u"\uFFFDmoc.oabuat.etar\uFFFDx\uFFFD"sv},
        {u"tab\tand 中文 kept"sv, u"tab\tand 中文 kept"sv},
    };
    for (const auto &c : cases) {
        const QString in = QString::fromUtf16(c.in.data(), qsizetype(c.in.size()));
        const QString out = QString::fromUtf16(c.out.data(), qsizetype(c.out.size()));
        const QString expected = QStringLiteral("01:02:03 ") + out;
        EXPECT_EQ(formatLogLine(QTime(1, 2, 3), in), expected);
    }
}

// A line may carry a command address or a whole reply: the form token and
// the cookies a reply set never reach the pane.
TEST(LogLine, FormTokenAndReplyCookiesAreMasked)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("链接：https://sell.taobao.com/a.htm?page=1&_tb_token_=e3f1a&selectedIds=7"),
         QStringLiteral("链接：https://sell.taobao.com/a.htm?page=1&_tb_token_=***&selectedIds=7")},
        {QStringLiteral("修改宝贝价格失败:{\"_tb_token_\":\"e3f1a\",\"success\":false}"),
         QStringLiteral("修改宝贝价格失败:{\"_tb_token_\":\"***\",\"success\":false}")},
        {QStringLiteral("获取列表异常:HTTP/1.1 503\r\nSet-Cookie: cookie2=1f2e3d; Path=/\r\n"),
         QStringLiteral("获取列表异常:HTTP/1.1 503\u21B5Set-Cookie: cookie2=(hidden)\u21B5")},
        {QStringLiteral("no secret, token word alone: _tb_token_"), QStringLiteral("no secret, token word alone: _tb_token_")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatLogLine(QTime(1, 2, 3), c.in), QStringLiteral("01:02:03 ") + c.out) << c.in.toStdString();
}

TEST(LogLine, LogTypeRouting)
{
    const struct {
        int logType;
        LogTarget target;
    } cases[] = {
        {0, LogTarget::GeneralOnly},  {1, LogTarget::ItemPane},      {6, LogTarget::ItemPane},
        {99, LogTarget::ItemPane},    {100, LogTarget::RatingStatus}, {101, LogTarget::GeneralOnly},
        {-1, LogTarget::GeneralOnly},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logTargetFor(c.logType), c.target) << "LogType " << c.logType;
}

TEST(PageDump, EveryLineEndsWithCrLf)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\nb", "a\r\nb\r\n"},          {"a\r\nb\r\n", "a\r\nb\r\n"}, {"a\rb", "a\r\nb\r\n"},
        {"a\n\nb", "a\r\n\r\nb\r\n"},    {"a\r\n\rb\n", "a\r\n\r\nb\r\n"}, {"", ""},
        {"\n", "\r\n"},                  {"one line", "one line\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PageDump::withCrLfLines(c.in), QByteArray(c.out)) << c.in;
}

TEST(PageDump, WritesAndReplacesFileInLogFolder)
{
    QTemporaryDir dir;
    const PageDump dump(dir.path() + QStringLiteral("/"));
    dump.save(QStringLiteral("itemlist"), QStringLiteral("<html>\n宝贝\n</html>"));
    dump.save(QStringLiteral("itemlist"), QStringLiteral("second\nline"));
    QFile f(dir.filePath(QStringLiteral("itemlist")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second\r\nline\r\n"));

    dump.save(QStringLiteral("a.htm"), QStringLiteral("宝贝"));
    QFile g(dir.filePath(QStringLiteral("a.htm")));
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(g.readAll()), QStringLiteral("宝贝\r\n"));

    // Whatever worker writes it, a dump keeps no form token.
    dump.save(QStringLiteral("checkonline.htm"),
              QStringLiteral("<input name='_tb_token_' type='hidden' value='b143762d9e97e'>\n"
                             "<a href=\"x.htm?_tb_token_=b143762d9e97e&a=1\">"));
    QFile h(dir.filePath(QStringLiteral("checkonline.htm")));
    ASSERT_TRUE(h.open(QIODevice::ReadOnly));
    const QByteArray dumped = h.readAll();
    EXPECT_FALSE(dumped.contains("b143762d9e97e")) << dumped.constData();
    EXPECT_EQ(dumped.count("***"), 2);

    // Nor a cookie a failed reply set: its header lines are part of the
    // failure text every worker dumps. A page's own text that merely
    // mentions the header is left alone.
    dump.save(QStringLiteral("itemlist"),
              QStringLiteral("HTTP/1.1 500 Internal Server Error\r\n"
                             "SET-COOKIE: cookie2=c2secret0001; Path=/; Secure\r\n"
                             "Set-Cookie:sgcookie=sgsecret0002\r\n"
                             "Content-Type: text/html\r\n\r\n"
                             "<p>see set-cookie: header</p>"));
    QFile k(dir.filePath(QStringLiteral("itemlist")));
    ASSERT_TRUE(k.open(QIODevice::ReadOnly));
    const QByteArray failed = k.readAll();
    EXPECT_FALSE(failed.contains("c2secret0001")) << failed.constData();
    EXPECT_FALSE(failed.contains("sgsecret0002")) << failed.constData();
    EXPECT_TRUE(failed.contains("SET-COOKIE: cookie2=(hidden)\r\n")) << failed.constData();
    EXPECT_TRUE(failed.contains("Content-Type: text/html\r\n")) << failed.constData();
    EXPECT_TRUE(failed.contains("<p>see set-cookie: header</p>")) << failed.constData();
}

// A listing offers every page it reads: the file follows at most a gap
// behind, a failed page is written at once, and the end leaves the last.
TEST(PageDump, LatestPageDumpHoldsBackOnlyWithinTheGap)
{
    QTemporaryDir dir;
    const PageDump dump(dir.path() + QStringLiteral("/"));
    const auto onDisk = [&] {
        QFile f(dir.filePath(QStringLiteral("itemlist")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    {
        LatestPageDump latest(dump, QStringLiteral("itemlist"), std::chrono::hours(1));
        latest.offer(QStringLiteral("page 1"));
        EXPECT_EQ(onDisk(), "page 1\r\n") << "the first page is written at once";
        latest.offer(QStringLiteral("page 2"));
        latest.offer(QStringLiteral("page 3"));
        EXPECT_EQ(onDisk(), "page 1\r\n") << "held within the gap";
        latest.saveNow(QStringLiteral("failed page"));
        EXPECT_EQ(onDisk(), "failed page\r\n");
        latest.offer(QStringLiteral("page 4"));
        latest.flush();
        EXPECT_EQ(onDisk(), "page 4\r\n");
        latest.flush();
        EXPECT_EQ(onDisk(), "page 4\r\n") << "nothing held: nothing written";
        latest.offer(QStringLiteral("page 5"));
    }
    EXPECT_EQ(onDisk(), "page 5\r\n") << "the page held is written at the end";

    LatestPageDump noGap(dump, QStringLiteral("itemlist"), {});
    noGap.offer(QStringLiteral("a"));
    noGap.offer(QStringLiteral("b"));
    EXPECT_EQ(onDisk(), "b\r\n") << "past the gap every page is written";
}

// A dump holds the seller's page: owner only, also a dump an older
// version left readable by everyone.
TEST(PageDump, DumpsAreReadableByTheOwnerOnly)
{
    QTemporaryDir dir;
    const PageDump dump(dir.path() + QStringLiteral("/"));
    const QByteArray old = QFile::encodeName(dir.filePath(QStringLiteral("old")));
    QFile oldFile(dir.filePath(QStringLiteral("old")));
    ASSERT_TRUE(oldFile.open(QIODevice::WriteOnly));
    oldFile.close();
    ASSERT_EQ(::chmod(old.constData(), 0644), 0);
    for (const char *name : {"new", "old"}) {
        dump.save(QString::fromLatin1(name), QStringLiteral("<html>页</html>"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// Dumps are written over the old file in place: two workers dumping one
// name at the same moment must still leave one whole page, never a
// mixture or a stale tail. Each round is a fresh race (both writers spin
// until it starts), checked once both dumps are done.
TEST(PageDump, ConcurrentDumpsOfOneNameLeaveOneWholePage)
{
    QTemporaryDir dir;
    const PageDump dump(dir.path() + QStringLiteral("/"));
    const QByteArray longPage = QByteArray("long line\n").repeated(2000);
    const QByteArray shortPage = QByteArray("short\n").repeated(3000);
    constexpr int kRounds = 300;
    std::atomic<int> round{0};
    std::atomic<int> done{0};
    const auto writer = [&](const QByteArray &page) {
        const QString html = QString::fromUtf8(page);
        for (int i = 1; i <= kRounds; ++i) {
            while (round.load() < i) {
            }
            dump.save(QStringLiteral("itemlist"), html);
            ++done;
        }
    };
    std::thread a(writer, longPage);
    std::thread b(writer, shortPage);
    int mixed = 0;
    for (int i = 1; i <= kRounds; ++i) {
        round.store(i);
        while (done.load() < 2 * i)
            std::this_thread::yield();
        QFile f(dir.filePath(QStringLiteral("itemlist")));
        const QByteArray written = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (written != PageDump::withCrLfLines(longPage) && written != PageDump::withCrLfLines(shortPage))
            ++mixed;
    }
    a.join();
    b.join();
    EXPECT_EQ(mixed, 0) << "rounds that left neither page whole";
}

// A dump is written over the old file in place, so a link or a pipe
// standing at its name must not redirect it or make the worker wait.
TEST(PageDump, NeverWritesThroughALinkOrIntoAPipe)
{
    QTemporaryDir dir;
    const PageDump dump(dir.path() + QStringLiteral("/"));
    const QString elsewhere = dir.filePath(QStringLiteral("precious.txt"));
    QFile precious(elsewhere);
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("keep me");
    precious.close();
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("itemlist"))));
    dump.save(QStringLiteral("itemlist"), QStringLiteral("page"));
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), QByteArray("keep me"));

    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("shopcategory"))).constData(), 0600), 0);
    dump.save(QStringLiteral("shopcategory"), QStringLiteral("page")); // returns: nobody reads the pipe
}

TEST(PageDump, FailuresAreSwallowed)
{
    QTemporaryDir dir;
    const QString logDir = dir.path() + QStringLiteral("/Log/");
    ASSERT_TRUE(QDir().mkpath(logDir));
    const PageDump dump(logDir);
    ASSERT_TRUE(QDir(logDir).removeRecursively());
    dump.save(QStringLiteral("itemlist"), QStringLiteral("x")); // folder deleted meanwhile
    EXPECT_FALSE(QFile::exists(logDir + QStringLiteral("itemlist")));
    EXPECT_FALSE(QDir(logDir).exists()); // not silently recreated either

    const PageDump nowhere{QString()};
    nowhere.save(QStringLiteral("x"), QStringLiteral("y"));
    const PageDump ok(dir.path() + QStringLiteral("/"));
    ok.save(QStringLiteral("../escape"), QStringLiteral("y"));
    ok.save(QString(), QStringLiteral("y"));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/../escape")));
}

// The program killed (SIGKILL) in the middle of writing its database file:
// during a listing and during a settings save. The test program starts
// itself again as the child that does the writing, on a real keyed file
// and against the simulator, and the child reports on standard output each
// row it shows (a shown row is one the program says it stored), each log
// line and each finished save. The parent kills the child at a chosen or a
// random report, then opens the file with the program's own Database: the
// file passes the integrity check and holds every row reported as stored,
// and the settings row is whole: the last set reported saved or the next.
//
// In lock-step the child waits for the parent after every report, so the
// kill lands exactly at the moment a row is shown: a row shown before its
// commit is then missing from the file every time, not once in a while.

#include "items/TSellerThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"
#include "worker/PageDump.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include <unistd.h>

#include "RecordingWindow.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

using nlohmann::json;
using namespace Qt::Literals::StringLiterals;

namespace {

const char kChildTest[] = "CrashChild.DISABLED_Run";
const QByteArray kMarker = "@@";
const QString kAccount = u"crash_shop"_s;

// ------------------------------------------------------------------ child

// One report line on standard output, written whole and unbuffered, so it
// is out of the process before the next step runs. In lock-step the child
// then waits for the parent's go-ahead (or the kill).
void report(const QByteArray &kind, const QString &text = {})
{
    static QMutex lock;
    static const bool lockStep = qEnvironmentVariableIntValue("BV_CRASH_LOCKSTEP") == 1;
    QByteArray line = kMarker + kind;
    if (!text.isEmpty())
        line += ' ' + text.toUtf8().replace('\n', ' ').replace('\r', ' ');
    line += '\n';
    QMutexLocker locker(&lock);
    for (qsizetype done = 0; done < line.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + done, size_t(line.size() - done));
        if (n <= 0)
            std::_Exit(3);
        done += n;
    }
    if (lockStep) {
        char go = 0;
        if (::read(STDIN_FILENO, &go, 1) != 1)
            std::_Exit(4); // the parent is gone
    }
}

// The window of the listing child: reports what the worker shows.
class ReportingWindow : public RecordingWindow {
public:
    void log(const QString &value, int logType) override
    {
        RecordingWindow::log(value, logType);
        report("LOG", value);
    }
    int addItemToCList(const SellerItem &item, bool isCheck) override
    {
        const int row = RecordingWindow::addItemToCList(item, isCheck);
        report("ROW", item.itemId);
        return row;
    }
    void addChildItemToCList(int parentRow, const SellerItem &item) override
    {
        RecordingWindow::addChildItemToCList(parentRow, item);
        report("CHILD", item.itemId);
    }
};

void openChildDatabase(store::Database &db, const QString &path)
{
    QString error;
    if (!db.open(path, QString::fromLatin1(store::kDatabasePassword), &error)) {
        std::cerr << "child: cannot open " << qPrintable(path) << ": " << qPrintable(error) << '\n';
        std::_Exit(5);
    }
}

// Lists the shop again and again until killed.
void runListingChild(const QString &path)
{
    store::Database db;
    openChildDatabase(db, path);
    MarketSession session;
    session.setSessionCookies(qEnvironmentVariable("BV_CRASH_COOKIES"));
    session.setAccountName(kAccount);
    const PageDump dump(QFileInfo(path).absolutePath() + u'/');
    ReportingWindow window;
    TSellerThr worker(window, session, db, dump);
    worker.SellerName = kAccount;
    worker.PriceDisStr.clear();
    worker.OnlyReadOnlineItem = qEnvironmentVariable("BV_CRASH_CHILD") != u"grouped"_s;
    worker.ItemCharsCount = 6;
    worker.start();
    for (int round = 1; round <= 20; ++round) {
        report("LISTING", QString::number(round));
        const int before = window.sellerDoneCount();
        worker.handJob(TSellerThr::ListItems);
        if (!testsupport::waitFor([&] { return window.sellerDoneCount() > before || worker.isFinished(); }, 120000) ||
            worker.isFinished())
            break;
    }
    report("END");
    worker.shutDown();
    worker.wait(30000);
}

// Two complete settings sets that differ in every field, so a save that
// reached the file only in part shows.
store::CommentSettings settingsSet(int n)
{
    store::CommentSettings s;
    s.autoComment = n % 2 == 0;
    s.commentType = n % 2 == 0 ? 1 : 0;
    // Long enough to span several pages of the file.
    s.commentText = (n % 2 == 0 ? u"好评，感谢惠顾 A "_s : u"已收到，欢迎再来 B "_s).repeated(600) + QString::number(n % 2);
    return s;
}

// Saves the two sets in turn, as the rating page does, until killed.
void runSettingsChild(const QString &path)
{
    store::Database db;
    openChildDatabase(db, path);
    store::UserSettingsStore users(db);
    users.load(kAccount);
    for (int n = 0; n < 1000000; ++n) {
        users.save(kAccount, settingsSet(n));
        report("SAVED", QString::number(n));
    }
    report("END");
}

} // namespace

// The child's side; runs only when a crash test starts this program as its
// child (a disabled test, so the usual runs pass it by).
TEST(CrashChild, DISABLED_Run)
{
    const QString mode = qEnvironmentVariable("BV_CRASH_CHILD");
    const QString path = qEnvironmentVariable("BV_CRASH_DB");
    ASSERT_FALSE(path.isEmpty()) << "started without a database file";
    if (mode == u"settings"_s)
        runSettingsChild(path);
    else
        runListingChild(path);
}

// ------------------------------------------------------------------ parent

namespace {

enum class KillAt {
    FirstLog,    // the first log line
    FirstRow,    // the first row shown (or save reported)
    FirstChild,  // the first row shown below a group's first member
    AfterPages,  // the third page's "found" line
    RandomLine,  // a random report, then a random short wait
};

struct CrashCase {
    const char *name;
    const char *mode; // "listing", "grouped" (the grouping mode) or "settings"
    bool lockStep;
    KillAt at;
};

void PrintTo(const CrashCase &c, std::ostream *os) { *os << c.name; }

quint64 testSeed()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("BV_TEST_SEED").toULongLong(&ok);
    return ok ? seed : std::random_device{}();
}

json shopItem(int i, const std::string &title)
{
    return {{"id", std::to_string(700000 + i)},
            {"title", title},
            {"price", 10 + i % 90},
            {"stock", 5},
            {"sales", i % 3},
            {"post_time", "2024-05-06 07:08"},
            {"code", "C" + std::to_string(i)}};
}

// What the child said before it was killed.
struct Reported {
    int round = 0;                 // the listing under way
    std::set<QString> rows;        // rows shown in that listing
    int pagesDone = 0;             // its pages reported as read and stored
    qint64 rowsOfPages = 0;        // the rows those pages had
    int lastSaved = -1;            // the last save reported done
    int lines = 0;
    bool ended = false;
};

class CrashSafety : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(u"kwdba.dat"_s);
        // The database file the build delivers beside the program.
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        seed = testSeed();
        std::cout << "BV_TEST_SEED=" << seed << '\n';
        RecordProperty("seed", std::to_string(seed));
    }

    // Starts the child, reads its reports and kills it at the case's point.
    void runAndKill(const CrashCase &c, const QProcessEnvironment &extra)
    {
        std::mt19937_64 random(seed);
        const bool listing = QByteArrayView(c.mode) != "settings";
        const int randomLine = std::uniform_int_distribution<int>(1, listing ? 3000 : 400)(random);
        const int randomWaitUs = std::uniform_int_distribution<int>(0, 20000)(random);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert(u"BV_CRASH_CHILD"_s, QString::fromLatin1(c.mode));
        env.insert(u"BV_CRASH_DB"_s, path);
        env.insert(u"BV_CRASH_LOCKSTEP"_s, c.lockStep ? u"1"_s : u"0"_s);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter="_s + QLatin1StringView(kChildTest)});
        ASSERT_TRUE(child.waitForStarted(30000)) << qPrintable(child.errorString());

        static const QRegularExpression pageStored(u"^第(\\d+)页共计到(\\d+)个宝贝。$"_s);
        bool killed = false;
        while (!killed) {
            if (!child.canReadLine()) {
                ASSERT_TRUE(child.state() == QProcess::Running) << "the child ended before its kill point";
                ASSERT_TRUE(child.waitForReadyRead(120000) || child.canReadLine()) << "no report for 2 minutes";
                continue;
            }
            const QByteArray raw = child.readLine().chopped(1);
            if (!raw.startsWith(kMarker))
                continue; // the test framework's own output
            const QString line = QString::fromUtf8(raw.mid(kMarker.size()));
            const QString kind = line.section(u' ', 0, 0);
            const QString text = line.section(u' ', 1);
            ++seen.lines;
            if (kind == u"LISTING"_s) {
                seen.round = text.toInt();
                seen.rows.clear();
                seen.pagesDone = 0;
                seen.rowsOfPages = 0;
            } else if (kind == u"ROW"_s || kind == u"CHILD"_s) {
                seen.rows.insert(text);
            } else if (kind == u"SAVED"_s) {
                seen.lastSaved = text.toInt();
            } else if (kind == u"END"_s) {
                seen.ended = true;
            } else if (const auto m = pageStored.match(text); kind == u"LOG"_s && m.hasMatch()) {
                ++seen.pagesDone;
                seen.rowsOfPages += m.captured(2).toInt();
            }
            ASSERT_FALSE(seen.ended) << "the child ended before its kill point";

            bool kill = false;
            switch (c.at) {
            case KillAt::FirstLog:
                kill = kind == u"LOG"_s;
                break;
            case KillAt::FirstRow:
                kill = kind == u"ROW"_s || kind == u"SAVED"_s;
                break;
            case KillAt::FirstChild:
                kill = kind == u"CHILD"_s;
                break;
            case KillAt::AfterPages:
                kill = seen.pagesDone >= 3;
                break;
            case KillAt::RandomLine:
                kill = seen.lines >= randomLine;
                if (kill)
                    QThread::usleep(ulong(randomWaitUs));
                break;
            }
            if (kill) {
                child.kill(); // SIGKILL
                killed = true;
            } else if (c.lockStep) {
                child.write("g");
            }
        }
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        std::cout << c.name << ": killed after " << seen.lines << " reports, listing " << seen.round << ", "
                  << seen.rows.size() << " rows shown, " << seen.pagesDone << " pages, last save "
                  << seen.lastSaved << '\n';
    }

    // Opens the file as the program does and checks that it is whole.
    void openAndCheckIntegrity(store::Database &db)
    {
        QString error;
        ASSERT_TRUE(db.open(path, QString::fromLatin1(store::kDatabasePassword), &error)) << qPrintable(error);
        store::Query check(db);
        check.open(u"PRAGMA integrity_check"_s);
        QStringList result;
        for (; !check.eof(); check.next())
            result << check.value(check.fieldNames().value(0)).toString();
        EXPECT_EQ(result, QStringList{u"ok"_s});
    }

    QTemporaryDir dir;
    QString path;
    quint64 seed = 0;
    QProcess child;
    Reported seen;
};

TEST_P(CrashSafety, KilledMidWayTheFileIsWholeAndHoldsWhatWasReported)
{
    const CrashCase &c = GetParam();
    SCOPED_TRACE("BV_TEST_SEED=" + std::to_string(seed));
    const bool settings = QByteArrayView(c.mode) == "settings";

    testsupport::SimulatorProcess::Options options;
    options.items = 3000;
    testsupport::SimulatorProcess sim(options);
    QProcessEnvironment extra;
    if (!settings) {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        if (QByteArrayView(c.mode) == "grouped") {
            // Groups of three similar titles.
            json items = json::array();
            for (int i = 0; i < 600; ++i)
                items.push_back(shopItem(i, "同款宝贝" + std::to_string(1000 + i / 3) + " 第" + std::to_string(i % 3)));
            sim.seed({{"items", items}});
        }
        extra.insert(u"BRINDLEVOXTAR_SIMULATOR"_s, sim.redirectSetting());
        extra.insert(u"BRINDLEVOXTAR_SIMULATOR_CA"_s, sim.caFile());
        extra.insert(u"BV_CRASH_COOKIES"_s,
                     QString::fromStdString(sim.login(kAccount.toStdString())["cookie_header"].get<std::string>()));
    }

    runAndKill(c, extra);
    if (HasFatalFailure())
        return;

    store::Database db;
    openAndCheckIntegrity(db);
    if (HasFatalFailure())
        return;

    if (settings) {
        store::Query q(db);
        q.open(u"SELECT * FROM users WHERE UserName = ?"_s, {kAccount});
        std::vector<store::CommentSettings> rows;
        for (; !q.eof(); q.next())
            rows.push_back({q.fieldBool(u"AutoComment"_s), q.fieldInt(u"CommentType"_s), q.fieldText(u"CommentText"_s)});
        ASSERT_LE(rows.size(), 1u) << "the account got a second row";
        if (seen.lastSaved >= 0) {
            ASSERT_EQ(rows.size(), 1u) << "a save reported done is not in the file";
        }
        if (!rows.empty()) {
            const bool last = seen.lastSaved >= 0 && rows[0] == settingsSet(seen.lastSaved);
            const bool next = rows[0] == settingsSet(seen.lastSaved + 1);
            EXPECT_TRUE(last || next) << "neither the last saved set nor the next one (a mix): " << rows[0].autoComment
                                      << ", " << rows[0].commentType << ", "
                                      << rows[0].commentText.left(20).toStdString() << "…";
        }
        q.open(u"SELECT CommentText FROM users WHERE UserName = 'Public'"_s);
        EXPECT_FALSE(q.eof()) << "the defaults row is gone";
        return;
    }

    store::Query q(db);
    q.open(u"SELECT ItemID FROM SellerItems"_s);
    std::set<QString> stored;
    int storedRows = 0;
    for (; !q.eof(); q.next()) {
        stored.insert(q.fieldText(u"ItemID"_s));
        ++storedRows;
    }
    EXPECT_EQ(int(stored.size()), storedRows) << "a row is in the table twice";
    int missing = 0;
    for (const QString &id : seen.rows) {
        if (!stored.count(id) && ++missing <= 5)
            ADD_FAILURE() << "row " << id.toStdString() << " was shown as stored but is not in the file";
    }
    EXPECT_EQ(missing, 0) << "of " << seen.rows.size() << " rows shown";
    EXPECT_GE(storedRows, seen.rowsOfPages) << "fewer rows in the file than the pages reported read";
    if (c.at == KillAt::AfterPages) {
        EXPECT_GE(seen.rowsOfPages, 120) << "the kill came before three pages were stored";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CrashSafety, ::testing::Values(
    CrashCase{"listingAtTheFirstLogLine", "listing", false, KillAt::FirstLog},
    CrashCase{"listingAtTheFirstRowShown", "listing", true, KillAt::FirstRow},
    CrashCase{"listingAfterThreePages", "listing", false, KillAt::AfterPages},
    CrashCase{"listingAtRandom", "listing", false, KillAt::RandomLine},
    CrashCase{"groupingAtTheFirstMemberShown", "grouped", true, KillAt::FirstChild},
    CrashCase{"settingsAtTheFirstSave", "settings", true, KillAt::FirstRow},
    CrashCase{"settingsAtRandom", "settings", false, KillAt::RandomLine}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

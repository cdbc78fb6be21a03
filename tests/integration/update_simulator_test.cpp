// The download worker against the simulator's update service and download
// server, in each of the simulator's release modes: only the good signed
// release lands, and it runs.
#include "update/ReleaseCheck.h"
#include "update/TDownloadFile.h"
#include "web/HostTable.h"
#include "web/HttpClient.h"

#include "RecordingUpdateWindow.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using nlohmann::json;
using testsupport::SimulatorProcess;

namespace {

using namespace Qt::StringLiterals;

// Fixture: each test gets its own simulator process and a fresh temporary folder for the release,
// and the worker finds the simulator through two environment variables set for the test only.
class UpdateSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        // The release checks need the simulator's update key on disk; without it every download
        // would be refused for a reason unrelated to the test.
        ASSERT_TRUE(QFileInfo(sim.updateKeyFile()).isFile()) << qPrintable(sim.updateKeyFile());
        // HttpClient and ReleaseVerifier::fromEnvironment both read these, so the worker's
        // requests go to the simulator and its signing key is accepted.
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY", QFile::encodeName(sim.updateKeyFile()));
    }
    void TearDown() override
    {
        // Cleared so that later tests in the same process neither redirect nor trust the
        // simulator's key.
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY");
    }

    // The simulator answers with the mode now in force; comparing it catches a mode name the
    // simulator does not know.
    void setMode(const std::string &mode) { ASSERT_EQ(sim.control("POST", "/__sim/update", {{"mode", mode}})["mode"], mode); }
    // Download requests the simulator has served since its last reset; retries each count, so a
    // refused release can cost several.
    int downloads() const { return sim.control("GET", "/__sim/update")["downloads"].get<int>(); }

    UpdateReply query()
    {
        HttpClient http;
        // The URL comes from the host table, so only the environment's redirection sends this
        // request to the simulator.
        const HttpReply reply =
            http.get(HostTable::url(Scheme::Http, HostRole::UpdateServiceHost, u"/update.asp?softname=brindlevoxtar"));
        // EXPECT rather than ASSERT, so a failed request still yields a parsed, empty reply and
        // the test goes on to report what followed.
        EXPECT_TRUE(reply.ok) << qPrintable(reply.error);
        return UpdateReply::parse(QString::fromLatin1(reply.body));
    }

    // Runs the worker on the service's current reply, into a fresh folder.
    std::unique_ptr<TDownloadFile> download(const UpdateReply &r, RecordingUpdateWindow &window)
    {
        // The verifier is built from the environment as it is now, so a test that changes the
        // environment first gets a verifier that sees the change.
        auto w = std::make_unique<TDownloadFile>(window, ReleaseVerifier::fromEnvironment());
        w->setRelease(r, appDir.path());
        // Short retry pause, so modes that are retried, such as tampered or oversized at three
        // requests each, finish quickly.
        w->RetryDelayMs = 20;
        w->start();
        // Bounded wait: a worker that hangs fails this check but is still returned, so the
        // caller's own checks report what it got.
        EXPECT_TRUE(w->wait(60000));
        return w;
    }
    QStringList folder() const
    {
        // Hidden and system entries are listed too, so any leftover part file counts against the
        // empty-folder checks, and name order makes the list comparable.
        return QDir(appDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    SimulatorProcess sim;
    QTemporaryDir appDir;
};

TEST_F(UpdateSimTest, GoodReleaseLandsAndRuns)
{
    const UpdateReply r = query();
    // In the simulator's default mode the service offers release 202, shown as text 2.02.
    EXPECT_EQ(r.versionNumber, 202);
    EXPECT_EQ(r.versionText, u"2.02"_s);
    RecordingUpdateWindow window;
    auto w = download(r, window);
    ASSERT_TRUE(w->DownUpdateOK) << qPrintable(window.statuses().join(u'\n'));
    EXPECT_EQ(downloads(), 1);
    // The expected list is in QDir::Name order, the order folder() returns.
    EXPECT_EQ(folder(), (QStringList{r.fileName, u"talvenstrup_news.txt"_s, u"tvReg.ini"_s}));
    // The first progress line gives the size before any data arrives.
    EXPECT_EQ(window.progress().first(), u"共 1.23 MB. 准备开始下载..."_s);

    // The release is the simulator's script: run, it leaves its mark.
    const QString program = QDir(appDir.path()).filePath(r.fileName);
    // The release is started as a program; it must exit 0 and write its marker file into the same
    // folder.
    QProcess run;
    run.start(program, {});
    ASSERT_TRUE(run.waitForFinished(10000)) << qPrintable(run.errorString());
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(QDir(appDir.path()).filePath(u"update-started.txt"_s)));
}

TEST_F(UpdateSimTest, EveryBadReleaseModeIsRefusedAndLeavesNothing)
{
    struct Case {
        const char *mode;
        // A refusal made from the signature needs no download at all (0); a digest or size
        // mismatch is found only after the body arrives, and then the download is retried.
        int downloads; // requests the refusal may cost
        // Fragment the final status message must contain, naming the reason for the refusal.
        const char *reasonPart;
    };
    const std::vector<Case> cases = {
        {"tampered", 3, "摘要"},  {"oversized", 3, "larger"}, {"badsig", 0, "签名无效"},
        {"nosig", 0, "没有签名"}, {"traversal", 0, "路径分隔符"}, {"replayed", 0, "签名无效"},
        {"retexted", 0, "签名无效"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Reset before each case, so the download count and mode carry nothing over from the case
        // before.
        sim.control("POST", "/__sim/reset"); // counts from zero, mode back to good
        setMode(c.mode);
        RecordingUpdateWindow window;
        auto w = download(query(), window);
        EXPECT_FALSE(w->DownUpdateOK);
        EXPECT_EQ(downloads(), c.downloads);
        EXPECT_EQ(folder(), QStringList());
        ASSERT_FALSE(window.statuses().isEmpty());
        // Every refusal ends with a status line carrying the worker's exception prefix.
        EXPECT_TRUE(window.statuses().last().startsWith(u"发生异常："_s));
        EXPECT_TRUE(window.statuses().last().contains(QString::fromUtf8(c.reasonPart)))
            << qPrintable(window.statuses().last());
    }
    // The traversal case would place a file beside the temporary folder rather than inside it, so
    // its parent is checked after all cases.
    EXPECT_FALSE(QFile::exists(QFileInfo(appDir.path()).dir().filePath(u"brindlevoxtar-2.02"_s)));
}

TEST_F(UpdateSimTest, OldAndUpToDateRepliesReadAsSuch)
{
    setMode("old");
    const UpdateReply old = query();
    // In old mode the service offers release 150, older than the running program.
    EXPECT_EQ(old.versionNumber, 150);
    // A genuine old release is validly signed for its own number only, and
    // never replaces this newer program.
    EXPECT_EQ(ReleaseVerifier::fromEnvironment().trustRefusal(old), QString());
    // The signature passes, yet the full check refuses the release as a downgrade.
    EXPECT_TRUE(ReleaseVerifier::fromEnvironment().refusal(old).contains(u"不降级"_s));
    setMode("uptodate");
    // In up-to-date mode the version field holds a fixed marker instead of a version; trimming and
    // upper-casing allow for its spacing and case.
    EXPECT_EQ(query().versionText.trimmed().toUpper(), u"VERSION.DLL"_s);
}

TEST_F(UpdateSimTest, SimulatorKeyIsNotTrustedWithoutTheRedirection)
{
    const UpdateReply r = query();
    // The reply is fetched while redirected, then the redirection is dropped before the verifier
    // is built.
    qunsetenv("BRINDLEVOXTAR_SIMULATOR");
    // Without the redirection, the simulator's key is not trusted and the same good release fails
    // its signature check.
    EXPECT_TRUE(ReleaseVerifier::fromEnvironment().refusal(r).contains(u"签名无效"_s));
}

TEST_F(UpdateSimTest, AttemptCutMidwayThenAGoodOne)
{
    // The first download attempt is cut midway; the count of one means later attempts go through.
    sim.misbehave({{"kind", "cut"}, {"host", "download.brindlevoxtar.net"}, {"count", 1}});
    RecordingUpdateWindow window;
    auto w = download(query(), window);
    EXPECT_TRUE(w->DownUpdateOK) << qPrintable(window.statuses().join(u'\n'));
    // Two requests: the cut attempt and the retry that completes.
    EXPECT_EQ(downloads(), 2);
    QFile f(QDir(appDir.path()).filePath(u"brindlevoxtar-2.02"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file on disk must have exactly the size the simulator reports for its release, so
    // nothing of the cut attempt is left appended.
    EXPECT_EQ(f.size(), sim.control("GET", "/__sim/update")["size"].get<qint64>());
}

} // namespace

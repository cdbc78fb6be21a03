// The update window offscreen against the simulator's update service: each
// showing checks, a newer signed release downloads by itself and starts, and
// the program closes; a bad release or an old one leaves nothing to start,
// and only the file the download verified is ever started.
#include "update/TFmUpdate.h"

#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using testsupport::SimulatorProcess;
using testsupport::waitFor;

namespace {

using namespace Qt::StringLiterals;

class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY", QFile::encodeName(sim.updateKeyFile()));
        mainWindow.show();
        window = std::make_unique<TFmUpdate>(appDir.path(), &mainWindow);
        window->downloadRetryDelayMs = 20;
        realStart = window->startProgram;
        window->startProgram = [this](const QString &program, const QString &) {
            started << program;
            return true;
        };
        // Whoever sees a message box reads it and presses OK.
        connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxTexts << box->text();
                box->accept();
            }
        });
        boxWatch.start(20);
    }
    void TearDown() override
    {
        boxWatch.stop();
        window.reset();
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY");
    }
    static void connect(QTimer *t, auto signal, auto slot) { QObject::connect(t, signal, slot); }

    void setMode(const std::string &mode) { ASSERT_EQ(sim.control("POST", "/__sim/update", {{"mode", mode}})["mode"], mode); }
    int downloads() const { return sim.control("GET", "/__sim/update")["downloads"].get<int>(); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1StringView(name)); }
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QLatin1StringView(name)); }
    // Shows the window and waits for its check's answer.
    void showAndCheck()
    {
        QSignalSpy checked(window.get(), &TFmUpdate::checkFinished);
        window->show();
        ASSERT_TRUE(checked.wait(30000));
    }
    QStringList folder() const
    {
        return QDir(appDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    SimulatorProcess sim;
    QTemporaryDir appDir;
    QWidget mainWindow;
    std::unique_ptr<TFmUpdate> window;
    QTimer boxWatch;
    QStringList boxTexts;
    std::function<bool(const QString &, const QString &)> realStart;
    QStringList started; // what the window started
};

TEST_F(UpdateWindowTest, NewerReleaseDownloadsStartsAndClosesTheProgram)
{
    window->startProgram = realStart;
    showAndCheck();
    EXPECT_EQ(label("lblCurVer")->text(), u"2.01"_s);
    EXPECT_EQ(label("lblNewVer")->text(), u"2.02"_s);
    EXPECT_EQ(label("lblNewVer")->palette().color(QPalette::WindowText), QColor(Qt::red));
    // 202 > 201 and the file is missing: the download starts without a click.
    EXPECT_FALSE(button("btnCheckUpdate")->isEnabled());
    const QString mark = QDir(appDir.path()).filePath(u"update-started.txt"_s);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(mark); }, 60000)) << qPrintable(window->statusText());
    EXPECT_EQ(boxTexts, QStringList{u"下载更新完成，点击“确定”后软件自动重运行最新版使用！"_s});
    EXPECT_TRUE(waitFor([&] { return !mainWindow.isVisible() && !window->isVisible(); }, 5000));
    EXPECT_TRUE(window->DownUpdateOK);
    EXPECT_EQ(window->statusText(), u"下载更新完成！请关闭本旧软件，并运行最新版使用。"_s);
    EXPECT_EQ(window->findChild<QLabel *>(u"lblDownInfo"_s)->text(), u"已下载 1.23/1.23 MB..."_s);
    EXPECT_EQ(downloads(), 1);
}

TEST_F(UpdateWindowTest, TamperedReleaseIsRefusedAndNothingStarts)
{
    setMode("tampered");
    showAndCheck();
    ASSERT_TRUE(waitFor([&] { return window->statusText().startsWith(u"发生异常："_s); }, 60000))
        << qPrintable(window->statusText());
    EXPECT_TRUE(waitFor([&] { return button("btnCheckUpdate")->isEnabled(); }, 5000));
    EXPECT_FALSE(window->DownUpdateOK);
    EXPECT_TRUE(boxTexts.isEmpty());
    EXPECT_EQ(folder(), QStringList());
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(UpdateWindowTest, StatesWithoutAnAutomaticDownload)
{
    struct Case {
        const char *mode;
        int version;
        bool fileThere;
        QString status;
        bool buttonShown;
        QString caption;
    };
    const QString notNewer = u"检测完毕，更新的版本号 %1 不高于当前版本号 201，不降级。"_s;
    const std::vector<Case> cases = {
        {"uptodate", 202, false, u"检测完毕，当前软件已为最新版！"_s, false, u"下载更新"_s},
        // Nothing older or equal is offered, from the button neither.
        {"old", 0, false, notNewer.arg(150), false, u"下载更新"_s},
        {"good", 201, false, notNewer.arg(201), false, u"下载更新"_s},
        {"good", 202, true, u"软件已经有新版，并且已经下载到本地！"_s, true, u"重新下载新版文件"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.version));
        ASSERT_EQ(sim.control("POST", "/__sim/update", {{"mode", c.mode}, {"version", c.version}})["mode"], c.mode);
        if (c.fileThere) {
            QFile f(QDir(appDir.path()).filePath(u"brindlevoxtar-2.02"_s));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        window->hide();
        showAndCheck(); // every showing checks anew
        EXPECT_EQ(window->statusText(), c.status);
        EXPECT_EQ(button("btnCheckUpdate")->isVisible(), c.buttonShown);
        EXPECT_EQ(button("btnCheckUpdate")->text(), c.caption);
    }
    EXPECT_EQ(downloads(), 0);
}

// A reply the program must not trust is an error with its reason: no new
// version shown, no file of its name looked for, nothing downloaded.
TEST_F(UpdateWindowTest, UntrustedReplyIsAnErrorNeverANewVersion)
{
    struct Case {
        const char *mode;
        const char *fileName; // the name the reply names and signs
        const char *reasonPart;
    };
    const std::vector<Case> cases = {
        {"good", "kwdba.dat", "数据文件"}, // present in the folder
        {"good", "../pwn.sh", "路径分隔符"},
        {"good", "qt.conf", "数据文件"},
        {"retexted", "", "签名无效"}, // the shown version text is not the signed one
        {"badsig", "", "签名无效"},
    };
    QFile database(QDir(appDir.path()).filePath(u"kwdba.dat"_s));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.close();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.fileName);
        sim.control("POST", "/__sim/reset");
        ASSERT_EQ(sim.control("POST", "/__sim/update", {{"mode", c.mode}, {"file_name", c.fileName}})["mode"], c.mode);
        window->hide();
        showAndCheck();
        EXPECT_TRUE(window->statusText().startsWith(u"发生异常："_s)) << qPrintable(window->statusText());
        EXPECT_TRUE(window->statusText().contains(QString::fromUtf8(c.reasonPart))) << qPrintable(window->statusText());
        EXPECT_FALSE(window->statusText().contains(u"新版"_s));
        EXPECT_EQ(label("lblNewVer")->text(), QString());
        EXPECT_FALSE(button("btnCheckUpdate")->isVisible());
    }
    EXPECT_EQ(downloads(), 0);
    EXPECT_EQ(folder(), QStringList{u"kwdba.dat"_s});
}

// Closed and shown again while the release downloads, the window does not
// let the second reply (naming another file) replace what it downloads:
// the file the worker verified is the one started.
TEST_F(UpdateWindowTest, SecondShowingDuringADownloadStartsOnlyTheVerifiedFile)
{
    sim.misbehave({{"kind", "slow"}, {"host", "download.brindlevoxtar.net"}, {"delay_ms", 4000}});
    showAndCheck();
    ASSERT_FALSE(button("btnCheckUpdate")->isEnabled()) << qPrintable(window->statusText());
    window->hide();
    ASSERT_EQ(sim.control("POST", "/__sim/update", {{"mode", "good"}, {"file_name", "../pwn.sh"}})["mode"], "good");
    window->show();
    ASSERT_TRUE(waitFor([&] { return !started.isEmpty() || window->statusText().startsWith(u"发生异常："_s); }, 60000))
        << qPrintable(window->statusText());
    EXPECT_EQ(started, QStringList{QDir(appDir.path()).filePath(u"brindlevoxtar-2.02"_s)});
    EXPECT_TRUE(window->DownUpdateOK);
    EXPECT_EQ(downloads(), 1);
}

// A failed check says so and why, and offers the check again; the check
// again finds the release and downloads it.
TEST_F(UpdateWindowTest, FailedCheckSaysWhyAndOffersTheCheckAgain)
{
    sim.misbehave({{"kind", "status"}, {"host", "update.brindlevoxtar.net"}, {"status", 503}});
    // The seller clicks the instant the button offers the check again: the
    // failed check's thread may not have ended yet, and the click must still
    // start a check.
    QString failedStatus, failedVersion, failedCaption;
    bool offered = false;
    QSignalSpy checked(window.get(), &TFmUpdate::checkFinished);
    QMetaObject::Connection firstAnswer;
    firstAnswer = QObject::connect(window.get(), &TFmUpdate::checkFinished, window.get(), [&] {
        failedStatus = window->statusText();
        failedVersion = label("lblNewVer")->text();
        failedCaption = button("btnCheckUpdate")->text();
        offered = button("btnCheckUpdate")->isVisible() && button("btnCheckUpdate")->isEnabled();
        QObject::disconnect(firstAnswer);
        button("btnCheckUpdate")->click();
    });
    window->show();
    ASSERT_TRUE(waitFor([&] { return checked.size() >= 2; }, 60000)) << qPrintable(window->statusText());
    EXPECT_TRUE(failedStatus.startsWith(u"检测更新失败：HTTP/1.1 503"_s)) << qPrintable(failedStatus);
    EXPECT_FALSE(failedStatus.contains(u"新版"_s));
    EXPECT_EQ(failedVersion, QString());
    EXPECT_TRUE(offered);
    EXPECT_EQ(failedCaption, u"重新检测"_s);

    EXPECT_EQ(label("lblNewVer")->text(), u"2.02"_s);
    ASSERT_TRUE(waitFor([&] { return !started.isEmpty(); }, 60000)) << qPrintable(window->statusText());
    EXPECT_EQ(started, QStringList{QDir(appDir.path()).filePath(u"brindlevoxtar-2.02"_s)});
    EXPECT_EQ(downloads(), 1);
}

} // namespace

// How the program ends when it is not closed through its window: a signal
// (a desktop session ending, Ctrl+C) must lead to the same orderly end as
// closing the window, with the browser profile written, not a killed process.

#include "app/QuitOnSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

#include "BrowserLogin.h"
#include "TestSupport.h"

using testsupport::waitFor;

namespace {

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment);

} // namespace

TEST(ProgramEnd, EachQuitSignalReachesTheUiThreadAsACall)
{
    QList<int> received;
    QuitOnSignals handler([&](int signal) { received << signal; });
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::raise(signal);
        EXPECT_TRUE(waitFor([&] { return received.contains(signal); }, 5000)) << signal;
    }
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(ProgramEnd, TheProgramEndsInOrderOnSigterm)
{
    // The real program from a folder of its own (it keeps its database file,
    // log and browser profile beside itself).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = QCoreApplication::applicationDirPath();
    const QString program = dir.filePath(QStringLiteral("brindlevoxtar"));
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/brindlevoxtar"), program));
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/kwdba.dat"), dir.filePath(QStringLiteral("kwdba.dat"))));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Up once the browser has opened its profile and the login page loaded.
    const QString cookies = dir.filePath(QStringLiteral("BrowserProfile/Cookies"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(cookies) || process.state() != QProcess::Running; }, 60000));
    ASSERT_EQ(process.state(), QProcess::Running);

    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "not killed by the signal";
    EXPECT_EQ(process.exitCode(), 0);
}

// Test entry with a widgets application (offscreen in tests).
#include "worker/LocalTimeZone.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The browser's processes write a profile's last files after its window,
// and the test's temporary folder with it, is gone. Every temporary folder
// of a run lies in one folder of the run's own, which goes once those
// processes have ended.
void removeRunFolder(const QString &folder)
{
    const QDeadlineTimer processesEnd(10000);
    for (;;) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended < 0 && errno == ECHILD)
            break; // none left
        if (ended == 0 && processesEnd.hasExpired())
            break;
        if (ended == 0)
            QThread::msleep(50);
    }
    if (QDir(folder).removeRecursively())
        return;
    // Files a profile made read-only: writable first, then once more.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(folder).removeRecursively();
}

} // namespace

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program does at start-up
    // Chromium refuses its sandbox as root; tests run as root in CI.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QString runFolder;
    {
        QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') +
                             QFileInfo(QFile::decodeName(argv[0])).fileName() + QStringLiteral("-XXXXXX"));
        folder.setAutoRemove(false);
        if (folder.isValid()) {
            runFolder = folder.path();
            qputenv("TMPDIR", QFile::encodeName(runFolder));
        }
    }
    int rc = 0;
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (!runFolder.isEmpty())
        removeRunFolder(runFolder);
    return rc;
}

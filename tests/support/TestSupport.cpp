/*
 * Shared test helpers: lookups of environment variables, a keyed database template that is built
 * once per program, an event-loop wait with a deadline, and a capture of Qt diagnostics.
 * keyedDatabaseTemplate runs the source tree's CMake script with sqlcipher and caches the output
 * path in function statics. DiagnosticsCapture installs a message handler that appends "category:
 * message" to a list shared under a mutex. The constructor creates the list and the destructor
 * restores the previous handler, so only one capture may be alive at a time.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "store/UserSettings.h"
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QtGlobal>

namespace testsupport {

QString fixturesDir() { return qEnvironmentVariable("BV_FIXTURES"); }
QString sourceDir() { return qEnvironmentVariable("BV_SOURCE_DIR"); }

QString keyedDatabaseTemplate()
{
    // Both statics live until the program exits, so the template file stays valid for every test
    // that copies it.
    static QTemporaryDir dir;
    static QString path;
    // The path is cached only after a successful build, so a failed build is tried again on the
    // next call.
    if (!path.isEmpty())
        return path;
    const QString source = sourceDir();
    if (source.isEmpty())
        return {};
    const QString out = dir.filePath(QStringLiteral("template.dat"));
    QProcess cmake;
    cmake.start(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                {QStringLiteral("-DSQLCIPHER=") + QStandardPaths::findExecutable(QStringLiteral("sqlcipher")),
                 QStringLiteral("-DSCHEMA=") + source + QStringLiteral("/src/store/schema.sql"),
                 QStringLiteral("-DOUTPUT=") + out,
                 QStringLiteral("-DPASSWORD=") + QString::fromLatin1(store::kDatabasePassword), QStringLiteral("-P"),
                 source + QStringLiteral("/src/store/BuildDatabaseFile.cmake")});
    // A build that is still running after 60 seconds counts as a failure, the same as a nonzero
    // exit code.
    if (!cmake.waitForFinished(60000) || cmake.exitCode() != 0) {
        ADD_FAILURE() << "building the database file failed: " << cmake.readAllStandardError().toStdString();
        return {};
    }
    path = out;
    return path;
}

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Without the 20 ms timer, WaitForMoreEvents could block indefinitely on an idle loop and
    // never reach the deadline check.
    QTimer wake; // wakes the loop regularly so the deadline is seen
    wake.start(20);
    while (!pred()) {
        // After the deadline the predicate gets one last check, so a condition that became true
        // during the final wait still counts as success.
        if (clock.hasExpired(timeoutMs))
            return pred();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

namespace {

QMutex capturedLock;
// This stays null while no capture is alive, and captureMessage then drops the message.
QStringList *captured = nullptr; // under capturedLock
QtMessageHandler handlerBefore = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&capturedLock);
    if (captured)
        captured->append(QString::fromUtf8(context.category ? context.category : "default") + QStringLiteral(": ")
                         + message);
}

} // namespace

DiagnosticsCapture::DiagnosticsCapture()
{
    {
        QMutexLocker lock(&capturedLock);
        captured = new QStringList;
    }
    // Turns on every message of the bv.* and brindlevoxtar.* categories, including debug; the
    // destructor clears these rules with an empty string.
    QLoggingCategory::setFilterRules(QStringLiteral("bv.*=true\nbrindlevoxtar.*=true"));
    handlerBefore = qInstallMessageHandler(captureMessage);
}

DiagnosticsCapture::~DiagnosticsCapture()
{
    // The handler that was active before the capture is put back before the list is deleted.
    qInstallMessageHandler(handlerBefore);
    QLoggingCategory::setFilterRules(QString());
    QMutexLocker lock(&capturedLock);
    delete captured;
    captured = nullptr;
}

QStringList DiagnosticsCapture::messages() const
{
    QMutexLocker lock(&capturedLock);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // logging.
    return captured ? *captured : QStringList();
}

} // namespace testsupport

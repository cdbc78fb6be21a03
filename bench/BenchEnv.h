#pragma once
// What the benchmarks that run against the simulator share: where the
// simulator program is, the machine's load printed beside the figures, and
// how curl is handed the session's cookies.

#include "worker/LocalTimeZone.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchenv {

// Before the application object of a benchmark that opens the window: the
// program's own start-up settings (its time zone), the offscreen platform
// unless one is named, and the browser engine's needs (no sandbox as root,
// where Chromium refuses it; one shared OpenGL context).
inline void prepareWindowProcess()
{
    pinLocalTimeZone();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The machine's CPU time so far, from the "cpu" line of /proc/stat, in
// clock ticks: all of it, and the part the host gave to other guests
// (steal). On a virtual machine a large steal share between two readings
// means the figures taken between them waited for the host, not for us.
struct CpuTicks {
    qint64 total = 0;
    qint64 steal = 0;
};
inline CpuTicks cpuTicks()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    CpuTicks t;
    for (qsizetype i = 1; i < fields.size() && i <= 8; ++i)
        t.total += fields[i].toLongLong(); // user nice system idle iowait irq softirq steal
    t.steal = fields.size() > 8 ? fields[8].toLongLong() : 0;
    return t;
}
// The steal share between two readings, in percent.
inline double stealPercent(const CpuTicks &from, const CpuTicks &to)
{
    const qint64 total = to.total - from.total;
    return total > 0 ? 100.0 * double(to.steal - from.steal) / double(total) : 0;
}

// The simulator beside the benchmark, unless $BV_MARKETSIM names another.
inline void useMarketsimBesideBenchmark()
{
    if (qEnvironmentVariableIsEmpty("BV_MARKETSIM"))
        qputenv("BV_MARKETSIM", (QCoreApplication::applicationDirPath() + QStringLiteral("/marketsim")).toLocal8Bit());
}

// Starts curl with `arguments` and one more header line that it reads from
// its standard input ("--header @-"), so a session cookie never stands on
// the command line, which any local user can read in the process list.
inline bool startCurlWithHiddenHeader(QProcess &curl, const QString &program, const QStringList &arguments,
                                      const QString &headerLine)
{
    curl.start(program, QStringList(arguments) << QStringLiteral("--header") << QStringLiteral("@-"));
    if (!curl.waitForStarted())
        return false;
    curl.write(headerLine.toUtf8() + '\n');
    curl.closeWriteChannel();
    return true;
}

// A child process that keeps one core busy until it is killed (or this
// process ends).
class BusyCore {
public:
    BusyCore()
    {
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
    }
    ~BusyCore()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    BusyCore(const BusyCore &) = delete;
    BusyCore &operator=(const BusyCore &) = delete;
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

} // namespace benchenv

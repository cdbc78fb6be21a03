#pragma once
// What the benchmarks that run against the simulator share: where the
// simulator program is, the machine's load printed beside the figures, and
// how curl is handed the session's cookies.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace benchenv {

// The load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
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

} // namespace benchenv

#pragma once
// What the benchmarks that run against the simulator share: where the
// simulator program is, and the machine's load printed beside the figures.

#include <QCoreApplication>
#include <QFile>
#include <QString>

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

} // namespace benchenv

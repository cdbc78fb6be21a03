#pragma once
// What the benchmarks that run the program's own code against the
// simulator set up: the program pointed at the simulator, and a program
// folder holding the delivered database file.

#include "SimulatorProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

namespace benchenv {

// Points the workers and the browser of this process at the simulator.
inline void useSimulator(const testsupport::SimulatorProcess &sim)
{
    qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
    qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());
}

// Copies the database file delivered beside the benchmark into folder;
// false when there is none.
inline bool copyDeliveredDatabase(const QString &folder)
{
    return QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                       folder + QStringLiteral("/kwdba.dat"));
}

} // namespace benchenv

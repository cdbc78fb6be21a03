// Start to visible window of the real program, and its idle memory with
// the browser's renderer processes.
//
// Run: <build>/bin/startup_bench [--runs=N] [--settle-ms=M] [--program=PATH]
// under Xvfb (xvfb-run -a <build>/bin/startup_bench) or offscreen (the
// default when neither DISPLAY nor QT_QPA_PLATFORM is set). Finds the
// program and marketsim beside itself ($BV_MARKETSIM names another
// simulator); --program times another build of the program (it must print
// the start-up marks), e.g. an older one for a before-and-after figure.
//
// Each run starts the program against the simulator from a folder of its
// own (a copy of the program and its database; the browser profile made by
// the first, unmeasured, run is reused as a seller's would be) and times
// the start until the program says it painted its window (it prints that
// mark when QT_LOGGING_RULES asks for "brindlevoxtar.startup"). After the
// last run's login page has been fetched and the window has settled for
// --settle-ms, it sums VmRSS and Pss (/proc/<pid>/smaps_rollup) over the
// program and every process below it (the browser's helper and renderer
// processes), then ends the program with SIGTERM as a seller's logout would.
#include "BenchEnv.h"
#include "ProcFiles.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr double kShownGoalS = 0.4;
constexpr double kIdleGoalMiB = 300;

struct Memory {
    double rssMiB = 0;
    double pssMiB = 0;
};

// The process's name, and for the browser's processes their --type
// (zygote, renderer, gpu-process, utility).
QString nameOf(int pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly))
        for (const QByteArray &arg : cmdline.readAll().split('\0'))
            if (arg.startsWith("--type="))
                name += QLatin1Char(' ') + QString::fromLocal8Bit(arg.mid(7));
    return name;
}

struct Run {
    bool ok = false;
    double shownS = 0;     // from starting the process to the paint mark
    double programMs = 0;  // the program's own figure, from its main
    double windowMadeMs = 0;
    std::vector<std::pair<QString, Memory>> memory; // per process, the last run only
    QString error;
};

Run runOnce(const QString &program, testsupport::SimulatorProcess &sim, bool measureMemory, int settleMs)
{
    Run run;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("brindlevoxtar.startup.info=true"));
    env.insert(QStringLiteral("BRINDLEVOXTAR_SIMULATOR"), sim.redirectSetting());
    env.insert(QStringLiteral("BRINDLEVOXTAR_SIMULATOR_CA"), sim.caFile());
    p.setProcessEnvironment(env);
    p.setProgram(program);
    QElapsedTimer clock;
    QByteArray err;
    const QRegularExpression painted(QStringLiteral("window painted (\\d+) ms after start"));
    const QRegularExpression made(QStringLiteral("window made (\\d+) ms after start"));
    sim.clearRequests();
    clock.start();
    p.start();
    if (!p.waitForStarted(10000)) {
        run.error = QStringLiteral("the program did not start: ") + p.errorString();
        return run;
    }
    while (clock.elapsed() < 60000) {
        p.waitForReadyRead(5);
        err += p.readAllStandardError();
        const auto m = painted.match(QString::fromLocal8Bit(err));
        if (m.hasMatch()) {
            run.shownS = double(clock.nsecsElapsed()) / 1e9;
            run.programMs = m.captured(1).toDouble();
            run.windowMadeMs = made.match(QString::fromLocal8Bit(err)).captured(1).toDouble();
            run.ok = true;
            break;
        }
        if (p.state() == QProcess::NotRunning)
            break;
    }
    if (!run.ok)
        run.error = QStringLiteral("no paint mark; standard error:\n") + QString::fromLocal8Bit(err.right(2000));
    if (run.ok && measureMemory) {
        // Idle: the login page has been fetched, then the window settles.
        testsupport::waitFor(
            [&] { return !sim.requests("path=/member/login.jhtml")["requests"].empty(); }, 30000);
        testsupport::waitFor([] { return false; }, settleMs);
        for (const int pid : procfiles::processTree(int(p.processId())))
            run.memory.push_back({QStringLiteral("%1 %2").arg(pid).arg(nameOf(pid)),
                                  {procfiles::field(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:") / 1024.0,
                                   procfiles::field(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:") / 1024.0}});
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    int settleMs = 5000;
    QString programToCopy;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--program=", 10) == 0) {
            programToCopy = QString::fromLocal8Bit(argv[i] + 10);
        } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (std::strncmp(argv[i], "--settle-ms=", 12) == 0) {
            settleMs = std::max(0, std::atoi(argv[i] + 12));
        } else {
            std::fprintf(stderr, "usage: %s [--runs=N] [--settle-ms=M] [--program=PATH]\n", argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchenv::useMarketsimBesideBenchmark();

    testsupport::SimulatorProcess::Options options;
    options.items = 40;
    testsupport::SimulatorProcess sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    // A folder like an installed program's: the program, its database, and
    // later its browser profile and Log folder.
    QTemporaryDir dir;
    const QString here = QCoreApplication::applicationDirPath();
    const QString program = dir.filePath(QStringLiteral("brindlevoxtar"));
    if (programToCopy.isEmpty())
        programToCopy = here + QStringLiteral("/brindlevoxtar");
    if (!QFile::copy(programToCopy, program) ||
        !QFile::copy(here + QStringLiteral("/kwdba.dat"), dir.filePath(QStringLiteral("kwdba.dat")))) {
        std::fprintf(stderr, "cannot copy %s, or no kwdba.dat beside the benchmark\n", qPrintable(programToCopy));
        return 1;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

    std::printf("platform: %s; load average before: %s\n",
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "xcb (DISPLAY)" : qgetenv("QT_QPA_PLATFORM").constData(),
                qPrintable(benchenv::loadAverage()));
    std::vector<double> shown;
    Run last;
    benchenv::CpuTicks ticks0;
    for (int i = 0; i <= runs; ++i) {
        if (i == 1)
            ticks0 = benchenv::cpuTicks();
        Run run = runOnce(program, sim, i == runs, settleMs);
        if (!run.ok) {
            std::fprintf(stderr, "run %d: %s\n", i, qPrintable(run.error));
            return 1;
        }
        if (i == 0) {
            std::printf("first run (new browser profile, not counted): %.3f s\n", run.shownS);
            continue;
        }
        std::printf("run %d: visible after %.3f s (program's own count from main: %lld ms, window made at %lld ms)\n", i,
                    run.shownS, qint64(run.programMs), qint64(run.windowMadeMs));
        shown.push_back(run.shownS);
        last = run;
    }
    std::sort(shown.begin(), shown.end());
    std::printf("the host took %.1f%% of this machine's CPU time during the counted runs (steal)\n",
                benchenv::stealPercent(ticks0, benchenv::cpuTicks()));
    std::printf("start to visible window over %d runs: median %.3f s, best %.3f s, worst %.3f s (goal: under %.1f s)\n",
                runs, shown[shown.size() / 2], shown.front(), shown.back(), kShownGoalS);
    Memory total;
    std::printf("idle memory %d ms after the login page was fetched:\n", settleMs);
    for (const auto &[name, m] : last.memory) {
        std::printf("  %-34s VmRSS %7.1f MiB  Pss %7.1f MiB\n", qPrintable(name), m.rssMiB, m.pssMiB);
        total.rssMiB += m.rssMiB;
        total.pssMiB += m.pssMiB;
    }
    std::printf("  program and its processes: VmRSS %.1f MiB, Pss %.1f MiB (goal: under %.0f MiB)\n", total.rssMiB,
                total.pssMiB, kIdleGoalMiB);
    std::printf("load average after: %s\n", qPrintable(benchenv::loadAverage()));
    return 0;
}

// Several shops: how long switching the shown shop takes, and how much
// memory each added shop costs once idle (the program and the browser's
// processes together), with every shop's login page loaded from the
// simulator as after a start.
//
//   BV_MARKETSIM=build/bin/marketsim build/bin/gui_shops_bench [--shops=N] [--switches=M]

#include "BenchEnv.h"
#include "ProgramOnSimulator.h"
#include "ProcFiles.h"
#include "SimulatorProcess.h"
#include "app/ShopWindows.h"
#include "app/TFmMain.h"
#include "worker/LocalTimeZone.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Proportional set size (shared pages split among their users) of the
// program and its browser processes, in MiB: RSS would count the pages the
// browser's processes share once per process.
double memoryMiB(int skip)
{
    double kib = 0;
    for (const int pid : procfiles::processTree(int(getpid()), skip)) {
        const double pss = procfiles::field(u"/proc/%1/smaps_rollup"_s.arg(pid), "Pss:");
        kib += pss > 0 ? pss : procfiles::field(u"/proc/%1/status"_s.arg(pid), "VmRSS:");
    }
    return kib / 1024;
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int shops = 3;
    int switches = 40;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--shops=", 8) == 0) {
            shops = std::atoi(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--switches=", 11) == 0) {
            switches = std::atoi(argv[i] + 11);
        } else {
            std::fprintf(stderr, "usage: %s [--shops=N] [--switches=M]\n", argv[0]);
            return 2;
        }
    }
    if (shops < 1 || shops > 10 || switches < 1) {
        std::fprintf(stderr, "%s: --shops from 1 to 10, --switches at least 1\n", argv[0]);
        return 2;
    }
    benchenv::prepareWindowProcess();
    QApplication app(argc, argv);
    benchenv::useMarketsimBesideBenchmark();

    testsupport::SimulatorProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    benchenv::useSimulator(sim);
    QTemporaryDir dir;
    if (!benchenv::copyDeliveredDatabase(dir.path())) {
        std::fprintf(stderr, "no kwdba.dat beside the benchmark\n");
        return 1;
    }
    std::printf("load average before: %s\n", qPrintable(benchenv::loadAverage()));

    QStringList messages;
    ShopWindows windows(dir.path(), [&](const QString &text) { messages.append(text); });
    windows.start();
    windows.show();
    settle(8000); // the login page loaded, the browser's processes started
    const int simPid = int(sim.processId());
    std::vector<double> memory{memoryMiB(simPid)};
    std::printf("shops  memory MiB  added MiB\n%5d  %10.1f\n", 1, memory.back());
    for (int k = 1; k < shops; ++k) {
        if (!windows.addShop(u"店铺%1"_s.arg(k))) {
            std::fprintf(stderr, "adding a shop failed: %s\n", qPrintable(messages.value(messages.size() - 1)));
            return 1;
        }
        settle(6000); // the new shop's login page
        windows.switchTo(0); // it goes on hidden, idle
        settle(3000);
        memory.push_back(memoryMiB(simPid));
        std::printf("%5d  %10.1f  %9.1f\n", k + 1, memory.back(), memory.back() - memory[memory.size() - 2]);
        std::fflush(stdout);
    }
    if (shops > 1)
        std::printf("idle memory per added shop: %.1f MiB on average\n",
                    (memory.back() - memory.front()) / double(shops - 1));

    if (windows.count() < 2 && !windows.addShop(u"店铺切换"_s)) {
        std::fprintf(stderr, "adding a shop failed\n");
        return 1;
    }
    settle(3000);
    // A switch: from the call until the shown window is on screen and the
    // events it caused are handled.
    std::vector<double> ms;
    for (int i = 0; i < switches; ++i) {
        const int to = windows.currentIndex() == 0 ? 1 : 0;
        QElapsedTimer t;
        t.start();
        windows.switchTo(to);
        QWindow *handle = windows.currentWindow()->windowHandle();
        while (!(handle && handle->isExposed()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        settle(100);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("switching shops (%d switches): median %.1f ms, 90th percentile %.1f ms, slowest %.1f ms\n", switches,
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.back());
    std::printf("load average after: %s\n", qPrintable(benchenv::loadAverage()));
    windows.stopWorkers(std::chrono::seconds(5));
    windows.closeAll();
    return 0;
}

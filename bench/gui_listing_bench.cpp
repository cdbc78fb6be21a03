// Listing a shop of 100,000 items (2,500 list pages) from the marketplace
// simulator into the real main window (offscreen), with the item grid on
// screen: rows per second into the grid, the longest stall of the UI event
// loop while the rows come in, and the process's memory against the idle
// window's.
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/gui_listing_bench
// (offscreen is the default when unset; finds marketsim beside itself, or
// in $BV_MARKETSIM). --items=N lists another shop size (40 rows a page).
// --load=none lists on the machine as it is, --load=one-core with a child
// process keeping one core busy for the whole listing, --load=both (the
// default) does one run of each, each in a fresh process of its own so the
// second starts from the same idle memory as the first. --sorted sorts the
// grid by price first, so every row goes to its sorted place as it comes.
// --slow-events names the UI thread's slowest event handlers.
//
// Stalls: a 1 ms timer on the UI thread notes the largest gap between two
// of its ticks and counts the gaps over one frame (16 ms) and over 50 ms.
// Memory: VmRSS and VmHWM from /proc/self/status; the idle figure is taken
// once the window has shown its login page.
#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/TSellerThr.h"
#include "session/LoginPage.h"
#include "worker/LocalTimeZone.h"

#include "BenchEnv.h"
#include "ProgramOnSimulator.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int shopItems = 100000;
enum class Load { None, OneCore, Both };
Load load = Load::Both;

constexpr double kStallGoalMs = 16;
constexpr double kMemoryGoalMB = 80;

using benchenv::BusyCore;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6 + double(u.ru_stime.tv_sec) +
           double(u.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MiB, e.g. "VmRSS:".
double statusMiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

using testsupport::waitFor;

// Runs the event loop for a while.
void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

// The largest gap between ticks of a fast timer on the UI thread.
class StallMeter {
public:
    struct Gap {
        double ms;
        double cpuMs; // the UI thread's own CPU time within the gap
        double waitMs; // time it was ready to run but waited for a core
        double endS; // from start()
        int gridRows;
    };
    // Where the time of the gaps over one frame went, summed.
    struct Split {
        double gapMs = 0;
        double cpuMs = 0;
        double waitMs = 0;
    };
    explicit StallMeter(std::function<int()> gridRows) : m_gridRows(std::move(gridRows))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    ~StallMeter()
    {
        if (m_schedstat >= 0)
            close(m_schedstat);
    }
    void start()
    {
        m_longestMs = 0;
        m_over16 = 0;
        m_over50 = 0;
        m_gaps.clear();
        m_longestCpuMs = 0;
        m_cpuOver16 = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_lastWait = runQueueWaitNs();
        m_split = {};
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return m_longestMs; }
    double longestAtS() const { return m_longestAtS; } // when it ended, from start()
    int gapsOver16Ms() const { return m_over16; }
    // Gaps are the UI thread's own work plus the time it waited for a core;
    // the thread's CPU time within a gap tells the two apart.
    double longestCpuMs() const { return m_longestCpuMs; }
    int cpuOver16Ms() const { return m_cpuOver16; }
    int gapsOver50Ms() const { return m_over50; }
    const std::vector<Gap> &gapsOver50() const { return m_gaps; } // the first 20
    const Split &splitOver16() const { return m_split; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double gap = double(now - m_last) / 1e6;
        m_last = now;
        const qint64 cpuNow = threadCpuNs();
        const double cpu = double(cpuNow - m_lastCpu) / 1e6;
        m_lastCpu = cpuNow;
        const qint64 waitNow = runQueueWaitNs();
        const double wait = double(waitNow - m_lastWait) / 1e6;
        m_lastWait = waitNow;
        m_longestCpuMs = std::max(m_longestCpuMs, cpu);
        if (cpu > kStallGoalMs)
            ++m_cpuOver16;
        if (gap > m_longestMs) {
            m_longestMs = gap;
            m_longestAtS = double(now) / 1e9;
        }
        if (gap > kStallGoalMs) {
            ++m_over16;
            m_split.gapMs += gap;
            m_split.cpuMs += cpu;
            m_split.waitMs += wait;
        }
        if (gap > 50) {
            ++m_over50;
            if (m_gaps.size() < 20)
                m_gaps.push_back({gap, cpu, wait, double(now) / 1e9, m_gridRows()});
        }
    }
    std::function<int()> m_gridRows;
    std::vector<Gap> m_gaps;
    QTimer m_timer;
    QElapsedTimer m_clock;
    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    // The kernel's run-queue wait of this thread (the second figure of
    // /proc/thread-self/schedstat), 0 where the kernel keeps none.
    qint64 runQueueWaitNs()
    {
        if (m_schedstat < 0)
            return 0;
        char text[128];
        const ssize_t n = pread(m_schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = '\0';
        unsigned long long onCpu = 0, waited = 0;
        return std::sscanf(text, "%llu %llu", &onCpu, &waited) == 2 ? qint64(waited) : 0;
    }
    int m_schedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC); // the UI thread makes the meter
    Split m_split;
    qint64 m_lastWait = 0;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    double m_longestCpuMs = 0;
    int m_cpuOver16 = 0;
    double m_longestMs = 0;
    double m_longestAtS = 0;
    int m_over16 = 0;
    int m_over50 = 0;
};

// With --slow-events: times every event the UI thread handles (outermost
// only) and keeps those that took longer than half a frame, and the time
// per kind of receiver and event, to tell which handler makes a stall.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool timing = false;
    struct Slow {
        double ms;
        double atS; // when it ended, from the listing's start
        QByteArray what;
    };
    QElapsedTimer since;
    std::vector<Slow> slow;
    std::map<QByteArray, std::pair<double, long>> total; // ms, count

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        const QByteArray what = QByteArray(receiver->metaObject()->className()) + '/' + receiver->objectName().toUtf8() +
                                " event " + QByteArray::number(type);
        const bool handled = QApplication::notify(receiver, event);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        --m_depth;
        auto &[sum, count] = total[what];
        sum += ms;
        ++count;
        if (ms > kStallGoalMs / 2 && slow.size() < 200)
            slow.push_back({ms, double(since.nsecsElapsed()) / 1e9, what});
        return handled;
    }

private:
    int m_depth = 0;
};
bool traceSlowEvents = false;
bool sortByPrice = false;

struct Result {
    bool done = false;
    double wallS = 0;
    double cpuS = 0;
    int rows = 0;
    double longestStallMs = 0;
    double longestStallAtS = 0;
    int stallsOver16Ms = 0;
    int stallsOver50Ms = 0;
    double longestCpuMs = 0;
    int cpuOver16Ms = 0;
    std::vector<StallMeter::Gap> gaps;
    StallMeter::Split split;
    double idleRssMiB = 0;
    double idleHwmMiB = 0;
    double peakRssMiB = 0; // largest sampled VmRSS during the listing
    double endHwmMiB = 0;
    double endRssMiB = 0;
    double stealPercent = 0;
} result;

void BM_ListIntoWindow(benchmark::State &state)
{
    testsupport::SimulatorProcess::Options options;
    options.items = shopItems;
    options.warehouse = 0;
    testsupport::SimulatorProcess sim(options);
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.errorString()));
        return;
    }
    benchenv::useSimulator(sim);
    QTemporaryDir dir;
    if (!benchenv::copyDeliveredDatabase(dir.path())) {
        state.SkipWithError("no kwdba.dat beside the benchmark");
        return;
    }
    const auto login = sim.login("bench_shop");
    if (!login.contains("cookie_header")) {
        state.SkipWithError("login failed");
        return;
    }

    QStringList messages;
    TFmMain window(dir.path(), [&](const QString &text) { messages.append(text); });
    window.show();
    // Idle: the login page is shown and the window has settled.
    waitFor([&] { return window.loginPage()->wb->url().host() == QStringLiteral("login.taobao.com"); }, 30000);
    settle(3000);
    window.Session.setSessionCookies(QString::fromStdString(login["cookie_header"].get<std::string>()));
    window.setActivePage(TFmMain::PageItemMgr);
    if (sortByPrice) // rows then go to their sorted places as they arrive
        window.itemPage()->lstCItems->sortByColumn(ItemModel::ColPrice, Qt::AscendingOrder);
    settle(500);
    result.idleRssMiB = statusMiB("VmRSS:");
    result.idleHwmMiB = statusMiB("VmHWM:");

    StallMeter stalls([&window] { return window.itemPage()->itemModel()->topLevelCount(); });
    QTimer memory;
    QObject::connect(&memory, &QTimer::timeout, [] {
        result.peakRssMiB = std::max(result.peakRssMiB, statusMiB("VmRSS:"));
    });
    bool done = false;
    QObject::connect(&window, &TFmMain::sellerJobDone, [&] { done = true; });

    for (auto _ : state) {
        std::optional<BusyCore> busy;
        if (load == Load::OneCore) {
            busy.emplace();
            if (!busy->running()) {
                state.SkipWithError("could not start the process that keeps a core busy");
                return;
            }
        }
        const double cpu0 = cpuSeconds();
        const benchenv::CpuTicks ticks0 = benchenv::cpuTicks();
        const auto t0 = Clock::now();
        stalls.start();
        memory.start(100);
        static_cast<TimedApplication *>(qApp)->timing = traceSlowEvents;
        static_cast<TimedApplication *>(qApp)->since.start();
        window.itemPage()->StartSellerThread(TSellerThr::ListItems);
        if (!waitFor([&] { return done; }, 3600 * 1000)) {
            state.SkipWithError("the listing did not end within an hour");
            return;
        }
        stalls.stop();
        memory.stop();
        static_cast<TimedApplication *>(qApp)->timing = false;
        result.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
        result.stealPercent = benchenv::stealPercent(ticks0, benchenv::cpuTicks());
        busy.reset();
        result.cpuS = cpuSeconds() - cpu0;
    }
    result.rows = window.itemPage()->itemModel()->topLevelCount();
    result.longestStallMs = stalls.longestMs();
    result.longestStallAtS = stalls.longestAtS();
    result.stallsOver16Ms = stalls.gapsOver16Ms();
    result.longestCpuMs = stalls.longestCpuMs();
    result.cpuOver16Ms = stalls.cpuOver16Ms();
    result.stallsOver50Ms = stalls.gapsOver50Ms();
    result.gaps = stalls.gapsOver50();
    result.split = stalls.splitOver16();
    result.endHwmMiB = statusMiB("VmHWM:");
    result.endRssMiB = statusMiB("VmRSS:");
    result.peakRssMiB = std::max(result.peakRssMiB, result.endRssMiB);
    result.done = true;
    if (result.rows != shopItems) {
        const std::string why = "the grid holds " + std::to_string(result.rows) + " rows, not " + std::to_string(shopItems);
        state.SkipWithError(why.c_str());
    }
    state.counters["rows/s"] = double(result.rows) / result.wallS;
    state.counters["longest stall ms"] = result.longestStallMs;
    state.counters["MiB over idle"] = std::max(result.endHwmMiB, result.peakRssMiB) - result.idleRssMiB;
    for (const QString &m : std::as_const(messages))
        std::fprintf(stderr, "message box: %s\n", qPrintable(m));
}
BENCHMARK(BM_ListIntoWindow)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

// Runs this benchmark again with `loadArgument` in place of --load=both,
// in a process of its own; its output goes where ours goes.
int runChild(int argc, char **argv, const char *loadArgument)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "--load=", 7) != 0)
            args.push_back(argv[i]);
    args.push_back(const_cast<char *>(loadArgument));
    args.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0)
        return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        bool ours = true;
        if (std::strncmp(argv[i], "--items=", 8) == 0) {
            shopItems = std::atoi(argv[i] + 8);
        } else if (std::strcmp(argv[i], "--slow-events") == 0) {
            traceSlowEvents = true;
        } else if (std::strcmp(argv[i], "--sorted") == 0) {
            sortByPrice = true;
        } else if (std::strcmp(argv[i], "--load=none") == 0) {
            load = Load::None;
        } else if (std::strcmp(argv[i], "--load=one-core") == 0) {
            load = Load::OneCore;
        } else if (std::strcmp(argv[i], "--load=both") == 0) {
            load = Load::Both;
        } else if (std::strncmp(argv[i], "--load=", 7) == 0) {
            std::fprintf(stderr, "%s: --load takes none, one-core or both\n", argv[0]);
            return 2;
        } else {
            ours = false;
        }
        if (ours) {
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    if (load == Load::Both) {
        std::printf("== quiet run (--load=none)\n");
        const int quiet = runChild(argc, argv, "--load=none");
        std::printf("\n== loaded run (--load=one-core: another process keeps one core busy)\n");
        const int loaded = runChild(argc, argv, "--load=one-core");
        return quiet != 0 ? quiet : loaded;
    }
    benchenv::prepareWindowProcess();
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchenv::useMarketsimBesideBenchmark();
    std::printf("load average before: %s\n", qPrintable(benchenv::loadAverage()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nload average after: %s\n", qPrintable(benchenv::loadAverage()));
    if (result.done) {
        std::printf("%d rows (%d list pages) into the window's grid:\n", result.rows, (shopItems + 39) / 40);
        std::printf("  wall %.1f s, process CPU %.1f s, %.0f rows/s\n", result.wallS, result.cpuS,
                    result.rows / result.wallS);
        std::printf("  the host took %.1f%% of this machine's CPU time meanwhile (steal)\n", result.stealPercent);
        std::printf("  longest UI stall %.1f ms (goal: under %.0f), ending %.2f s into the listing\n",
                    result.longestStallMs, kStallGoalMs, result.longestStallAtS);
        std::printf("  gaps over 16 ms: %d, over 50 ms: %d\n", result.stallsOver16Ms, result.stallsOver50Ms);
        std::printf("  UI thread's own work between two ticks: longest %.1f ms, over 16 ms %d times "
                    "(the rest of a gap is waiting for a core)\n",
                    result.longestCpuMs, result.cpuOver16Ms);
        const StallMeter::Split &sp = result.split;
        if (sp.gapMs > 0)
            std::printf("  the gaps over 16 ms, %.0f ms in all: %.0f%% the UI thread's work, %.0f%% waiting for a core "
                        "this machine gave to another thread, %.0f%% neither (the host's steal, or the kernel "
                        "keeps no wait figure)\n",
                        sp.gapMs, 100 * sp.cpuMs / sp.gapMs, 100 * sp.waitMs / sp.gapMs,
                        std::max(0.0, 100 * (sp.gapMs - sp.cpuMs - sp.waitMs) / sp.gapMs));
        for (const StallMeter::Gap &g : result.gaps)
            std::printf("    gap of %.1f ms (%.1f ms the UI thread's work, %.1f ms waiting for a core) ending %.2f s in, "
                        "%d rows listed\n",
                        g.ms, g.cpuMs, g.waitMs, g.endS, g.gridRows);
        std::printf("  idle window: VmRSS %.1f MiB, VmHWM %.1f MiB\n", result.idleRssMiB, result.idleHwmMiB);
        std::printf("  after listing: VmRSS %.1f MiB, VmHWM %.1f MiB, largest sampled VmRSS %.1f MiB\n",
                    result.endRssMiB, result.endHwmMiB, result.peakRssMiB);
        const double overIdleMiB = std::max(result.endHwmMiB, result.peakRssMiB) - result.idleRssMiB;
        std::printf("  peak over the idle window: %.1f MiB = %.1f MB (goal: under %.0f MB)\n", overIdleMiB,
                    overIdleMiB * 1.048576, kMemoryGoalMB);
        if (traceSlowEvents) {
            std::printf("  events that took over %.0f ms (receiver class/name, event type):\n", kStallGoalMs / 2);
            for (const TimedApplication::Slow &e : app.slow)
                std::printf("    %.1f ms %s, ending %.2f s in\n", e.ms, e.what.constData(), e.atS);
            std::vector<std::pair<double, QByteArray>> byTime;
            for (const auto &[what, sumCount] : app.total)
                byTime.push_back({sumCount.first, what + " x" + QByteArray::number(qlonglong(sumCount.second))});
            std::sort(byTime.rbegin(), byTime.rend());
            std::printf("  the UI thread's time by receiver and event type, largest first:\n");
            for (std::size_t i = 0; i < byTime.size() && i < 25; ++i)
                std::printf("    %8.1f ms %s\n", byTime[i].first, byTime[i].second.constData());
        }
    }
    return 0;
}

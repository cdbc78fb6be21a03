// Listing a shop of 20,000 items (500 list pages) from the marketplace
// simulator with the item worker (real database file, recording window),
// against the curl command line fetching the same 500 pages from the same
// simulator (one process, one kept-alive connection, the session's cookies)
// in the same run, the two taking turns. Prints wall and CPU time of both
// and their ratio.
//
// Run: <build>/bin/items_listing_bench  (finds marketsim beside itself, or
// in $BV_MARKETSIM; needs the curl command line). The machine's load
// average is printed with the figures: on a busy machine both sides slow
// down, but not by the same amount. --load=one-core runs both sides with a
// child process keeping one core busy throughout; --load=none (the default)
// on the machine as it is.
#include "items/ListingAddress.h"
#include "items/TSellerThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"
#include "worker/LocalTimeZone.h"
#include "worker/PageDump.h"

#include "RecordingWindow.h"
#include "BenchEnv.h"
#include "ProgramOnSimulator.h"
#include "SimulatorProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 20000;
constexpr int kPages = kItems / 40; // the simulator's list page holds 40 rows

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// CPU seconds the simulator has used so far (its own process, found as our
// child by name), or 0 when it cannot be read.
double simulatorCpuSeconds()
{
    static qint64 pid = -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (pid < 0) {
        pid = 0;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || !line.contains("(marketsim)"))
                continue;
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == getpid())
                pid = entry.toLongLong();
        }
    }
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 here.
    if (fields.size() < 14)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
}

struct Figures {
    double wallMs = 0;
    double cpuMs = 0;    // this side's own CPU (curl, or the whole bench process)
    double simCpuMs = 0; // the simulator's CPU meanwhile
    int runs = 0;
    void add(double wall, double cpu, double sim)
    {
        wallMs += wall;
        cpuMs += cpu;
        simCpuMs += sim;
        ++runs;
    }
    double mean(double total) const { return runs ? total / runs : 0; }
};

struct Bench {
    testsupport::SimulatorProcess sim{[] {
        testsupport::SimulatorProcess::Options o;
        o.items = kItems;
        o.warehouse = 0;
        return o;
    }()};
    QTemporaryDir dir;
    store::Database db;
    MarketSession session;
    QString error;

    bool start()
    {
        if (!sim.start()) {
            error = sim.errorString();
            return false;
        }
        benchenv::useSimulator(sim);
        const QString file = dir.filePath(QStringLiteral("kwdba.dat"));
        if (!benchenv::copyDeliveredDatabase(dir.path())) {
            error = QStringLiteral("no kwdba.dat beside the benchmark");
            return false;
        }
        if (!db.open(file, QString::fromLatin1(store::kDatabasePassword), &error))
            return false;
        const auto login = sim.login("bench_shop");
        if (!login.contains("cookie_header")) {
            error = QStringLiteral("login failed");
            return false;
        }
        session.setSessionCookies(QString::fromStdString(login["cookie_header"].get<std::string>()));
        session.setAccountName(QStringLiteral("bench_shop"));
        QDir().mkpath(dir.filePath(QStringLiteral("Log")));
        return true;
    }

    int tableRows()
    {
        store::Query q(db);
        q.open(QStringLiteral("SELECT count(*) AS n FROM SellerItems"), {});
        return q.fieldInt(QStringLiteral("n"));
    }
};

Bench *bench = nullptr;
Figures curlFigures;
Figures listFigures;
std::vector<double> pairRatios; // worker wall / curl wall of each pair of runs
// The worker's CPU by stage, summed over its runs (ms).
std::array<double, StageClock::StageCount> stageCpuMs{};

struct CurlRun {
    QString program;
    QStringList args;
    QString error;

    bool prepare()
    {
        program = QStandardPaths::findExecutable(QStringLiteral("curl"));
        if (program.isEmpty()) {
            error = QStringLiteral("no curl command line");
            return false;
        }
        // One process fetches every URL; curl keeps the connection alive
        // between the URLs of one invocation.
        QFile config(bench->dir.filePath(QStringLiteral("urls.cfg")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = QStringLiteral("cannot write the curl config");
            return false;
        }
        for (int page = 1; page <= kPages; ++page)
            config.write("url = \"" + items::listPageUrl(page, nullptr, {}).toUtf8() + "\"\noutput = \"/dev/null\"\n");
        config.close();
        args = QStringList{QStringLiteral("--silent"),     QStringLiteral("--show-error"),
                           QStringLiteral("--fail"),       QStringLiteral("--http1.1"),
                           QStringLiteral("--connect-to"), QStringLiteral("::127.0.0.1:") + QString::number(bench->sim.tlsPort()),
                           QStringLiteral("--cacert"),     bench->sim.caFile(),
                           QStringLiteral("--config"),     config.fileName()};
        return true;
    }

    // The wall time of one run in ms, or a negative value on failure.
    double run()
    {
        QProcess p;
        const double sim0 = simulatorCpuSeconds();
        const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        const bool started = benchenv::startCurlWithHiddenHeader(
            p, program, args, QStringLiteral("Cookie: ") + bench->session.sessionCookies());
        if (!started || !p.waitForFinished(600000) || p.exitCode() != 0) {
            error = QString::fromLocal8Bit(p.readAllStandardError());
            return -1;
        }
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        curlFigures.add(wall, (cpuSeconds(RUSAGE_CHILDREN) - cpu0) * 1000, (simulatorCpuSeconds() - sim0) * 1000);
        return wall;
    }
};

// One listing by a fresh worker, as curl starts afresh: its own thread,
// connection and TLS handshake. The wall time in ms, or a negative value
// when not every row reached the grid and the table.
double runWorker(const PageDump &dump, std::string &error)
{
    RecordingWindow window;
    const double sim0 = simulatorCpuSeconds();
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    TSellerThr worker(window, bench->session, bench->db, dump);
    worker.SellerName = bench->session.accountName();
    worker.start();
    worker.handJob(TSellerThr::ListItems);
    while (window.sellerDoneCount() == 0)
        QThread::msleep(2);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double cpu = (cpuSeconds(RUSAGE_SELF) - cpu0) * 1000;
    const double sim = (simulatorCpuSeconds() - sim0) * 1000;
    worker.shutDown();
    worker.wait();
    for (int s = 0; s < StageClock::StageCount; ++s)
        stageCpuMs[size_t(s)] += double(worker.listingStages().cpuNs(StageClock::Stage(s))) / 1e6;

    const size_t shown = window.rows().size();
    const int stored = bench->tableRows();
    if (shown != size_t(kItems) || stored != kItems) {
        error = "listed " + std::to_string(shown) + " rows into the grid and " + std::to_string(stored) +
                " into the table";
        return -1;
    }
    listFigures.add(wall, cpu, sim);
    return wall;
}

// Each iteration runs curl and then the worker, so both sides meet the
// machine in the same state (its speed drifts over a minute on a shared
// host); the reported time is that of both.
void BM_CurlThenWorker_500ListPages(benchmark::State &state)
{
    CurlRun curl;
    if (!curl.prepare()) {
        state.SkipWithError(qPrintable(curl.error));
        return;
    }
    PageDump dump(bench->dir.filePath(QStringLiteral("Log")) + QLatin1Char('/'));
    for (auto _ : state) {
        const double curlWall = curl.run();
        if (curlWall < 0) {
            state.SkipWithError(qPrintable(curl.error));
            return;
        }
        std::string error;
        const double workerWall = runWorker(dump, error);
        if (workerWall < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        pairRatios.push_back(workerWall / curlWall);
    }
}

} // namespace

BENCHMARK(BM_CurlThenWorker_500ListPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program does at start-up
    QCoreApplication app(argc, argv);
    bool oneCoreBusy = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--load=", 7) != 0)
            continue;
        if (std::strcmp(argv[i], "--load=one-core") == 0) {
            oneCoreBusy = true;
        } else if (std::strcmp(argv[i], "--load=none") != 0) {
            std::fprintf(stderr, "%s: --load takes none or one-core\n", argv[0]);
            return 1;
        }
        for (int j = i; j + 1 < argc; ++j) // not the benchmark library's
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchenv::useMarketsimBesideBenchmark();
    std::printf("load average before: %s\n", qPrintable(benchenv::loadAverage()));
    Bench b;
    if (!b.start()) {
        std::fprintf(stderr, "items_listing_bench: %s\n", qPrintable(b.error));
        return 1;
    }
    bench = &b;
    std::optional<benchenv::BusyCore> busy;
    if (oneCoreBusy) {
        busy.emplace();
        if (!busy->running()) {
            std::fprintf(stderr, "items_listing_bench: could not start the process that keeps a core busy\n");
            return 1;
        }
        std::printf("another process keeps one core busy (--load=one-core)\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    busy.reset();
    benchmark::Shutdown();
    bench = nullptr;

    std::printf("\nload average after: %s\n", qPrintable(benchenv::loadAverage()));
    std::printf("%d list pages (%d rows), mean of each side's runs:\n", kPages, kItems);
    std::printf("                      wall ms   own CPU ms   simulator CPU ms\n");
    const auto line = [](const char *name, const Figures &f) {
        if (f.runs)
            std::printf("  %-18s %9.1f %12.1f %18.1f\n", name, f.mean(f.wallMs), f.mean(f.cpuMs), f.mean(f.simCpuMs));
    };
    line("curl command line", curlFigures);
    line("item worker", listFigures);
    if (curlFigures.runs && listFigures.runs) {
        std::printf("  ratio worker/curl  %8.2f (of the mean walls; goal: at most %s)\n",
                    listFigures.mean(listFigures.wallMs) / curlFigures.mean(curlFigures.wallMs),
                    oneCoreBusy ? "1.30 with a core busy" : "1.10 on a quiet machine");
        std::sort(pairRatios.begin(), pairRatios.end());
        std::printf("  pair by pair       %8.2f median, %.2f to %.2f\n", pairRatios[pairRatios.size() / 2],
                    pairRatios.front(), pairRatios.back());
        std::printf("  worker CPU/curl CPU %7.2f (goal: at most 2)\n",
                    listFigures.mean(listFigures.cpuMs) / curlFigures.mean(curlFigures.cpuMs));
    }
    if (listFigures.runs) {
        // Where the worker's CPU went, so a slowdown names its stage. "other"
        // is the rest of the process meanwhile: emptying the table, log
        // lines, the waiting loop of this benchmark.
        std::printf("item worker CPU by stage, mean ms per run:\n");
        double staged = 0;
        for (int s = 0; s < StageClock::StageCount; ++s) {
            const double ms = stageCpuMs[size_t(s)] / listFigures.runs;
            staged += ms;
            std::printf("  %-18s %9.1f\n", StageClock::name(StageClock::Stage(s)), ms);
        }
        std::printf("  %-18s %9.1f\n", "other", listFigures.mean(listFigures.cpuMs) - staged);
    }
    return 0;
}

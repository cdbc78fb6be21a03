// A week of a seller's running, in minutes: the real window (offscreen) with
// its pages and workers against the marketplace simulator, on a simulated
// clock that runs --scale times faster than the wall clock. Over the
// simulated days it runs what a seller leaves running: auto rating (a pass
// every two minutes), the shelving schedule (the online check every three
// minutes, up shelf at 07:00, off shelf at 18:00) and, standing in for the
// listings made by hand, a listing of the shop (2,000 items on sale) every
// simulated hour. At every simulated midnight it prints what would pile up
// over days: resident memory (of this process, and of the browser's
// processes), open file descriptors, threads, lines in the three log panes,
// the database file (with its write-ahead log), the dumps in the Log folder,
// and requests per hour the simulator received, by kind. At the end it names
// every figure that grew by more than 5% in a day after the first day.
//
// Run: <build>/bin/soak_bench [--days=N] [--scale=S] [--every-hours=H]
// (offscreen; finds marketsim beside itself, or in $BV_MARKETSIM). Default:
// 7 days at scale 1000 (a simulated day in 86.4 s of wall time), a line
// every 24 simulated hours (--every-hours=6: four a day; the growth check
// still compares midnights). --without=rating, shelving or listing leaves
// that activity out, to tell which one makes a figure grow. Exits non-zero when a figure grew too much or
// the run fell behind.
//
// The clocks: the rating worker and the shelving schedule take the simulated
// clock through their seams (the rating worker also looks at it every
// 2 ms of wall time instead of every 2 s); the schedule's timer ticks every
// 20 simulated seconds (20 ms at scale 1000), so a late tick still stands
// for less than the minute the schedule allows and no set time is passed
// over. Each midnight the simulator's shop is seeded afresh
// (the same shop, with six trades waiting for the seller's rating again),
// as new sold trades would come in over a real week.
#include "app/LogPage.h"
#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/TSellerThr.h"
#include "rating/CommentPage.h"
#include "rating/TCheckCommentThr.h"
#include "session/LoginPage.h"
#include "shelving/UpDownPage.h"
#include "worker/LocalTimeZone.h"
#include "worker/LogLine.h"

#include "BenchEnv.h"
#include "ProgramOnSimulator.h"
#include "ProcFiles.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;
using nlohmann::json;
using testsupport::waitFor;

constexpr int kShopItems = 2000;
constexpr int kWarehouseItems = 500;
constexpr double kGrowthLimit = 0.05; // a day, after the first day
const QString kAccount = u"soak_shop"_s;

// The simulated local time: a Monday at midnight until start(), then
// running `scale` times as fast as the wall clock. Read from any thread.
class SimClock {
public:
    explicit SimClock(double scale) : m_scale(scale) {}
    void start() { m_wallStartNs = nowNs(); }
    QDateTime now() const
    {
        const qint64 start = m_wallStartNs.load();
        const double wallMs = start < 0 ? 0.0 : double(nowNs() - start) / 1e6;
        return m_origin.addMSecs(qint64(wallMs * m_scale));
    }
    qint64 simSeconds() const { return m_origin.secsTo(now()); }
    double scale() const { return m_scale; }

private:
    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    const QDateTime m_origin{QDate(2026, 1, 5), QTime(0, 0)}; // a Monday
    const double m_scale;
    std::atomic<qint64> m_wallStartNs{-1};
};

qint64 fileSize(const QString &path) { return QFileInfo(path).exists() ? QFileInfo(path).size() : 0; }

// Which of the seller's activities a request of the simulator's log served.
enum Kind { Rating, Shelving, Listing, Other, KindCount };
const char *const kKindNames[KindCount] = {"rating", "shelf", "listing", "other"};

Kind kindOf(const json &request)
{
    const std::string host = request.value("host", std::string());
    const std::string target = request.value("target", std::string());
    if (host.rfind("trade.", 0) == 0 || host.rfind("rate.", 0) == 0)
        return Rating;
    if (target.find("auction_list.htm") != std::string::npos)
        return target.find("type=11") != std::string::npos ? Listing : Shelving;
    return Other;
}

struct Sample {
    qint64 hour = 0; // simulated hours from the start
    double rssMiB = 0;
    double heapMiB = 0; // allocated and not freed (malloc's own count)
    double browserRssMiB = 0;
    int browserProcesses = 0;
    int fds = 0;
    int threads = 0;
    int logLines = 0;
    int itemLogLines = 0;
    int shelfLogLines = 0;
    qint64 dbBytes = 0;
    qint64 walBytes = 0;
    int dumpFiles = 0;
    qint64 dumpBytes = 0;
    qint64 requests[KindCount] = {};
    int listings = 0;
    int listingsLate = 0;
    double wallS = 0;
};

int lineCount(const QPlainTextEdit *pane) { return pane->document()->isEmpty() ? 0 : pane->document()->blockCount(); }

// The login through the simulator's form in the window's browser, as a
// seller does it; true once the window has detected the account.
bool loginInBrowser(TFmMain &window)
{
    const auto run = [&window](const QString &script) {
        QVariant result;
        bool done = false;
        window.loginPage()->wb->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        waitFor([&] { return done; }, 10000);
        return result;
    };
    if (!waitFor([&] { return run(u"!!document.getElementById('TPL_username_1')"_s).toBool(); }, 60000))
        return false;
    run(u"document.getElementById('TPL_username_1').value='%1';"
        "document.getElementById('TPL_password_1').value='secret';"
        "document.getElementById('TPL_username_1').form.submit();"_s.arg(kAccount));
    return waitFor([&] { return window.logPage()->mmoLog->toPlainText().contains(u"当前店铺账号为："_s); }, 60000);
}

void printHeader()
{
    std::printf("\n%5s %8s %8s %5s %4s %7s %16s %9s %8s %12s %7s %7s %7s %7s %8s %7s\n", "day", "RSS", "browser",
                "fds", "thr", "heap", "log lines", "db", "wal", "dumps", "req/h", "rating", "shelf", "listing",
                "listings", "wall");
    std::printf("%5s %8s %8s %5s %4s %7s %16s %9s %8s %12s %7s %7s %7s %7s %8s %7s\n", "d/h", "MiB", "MiB", "", "", "MiB",
                "log/item/shelf", "KiB", "KiB", "files/KiB", "all", "", "", "", "(late)", "s");
}

void printSample(const Sample &s, int periodHours)
{
    qint64 all = 0;
    for (qint64 r : s.requests)
        all += r;
    const double perHour = s.hour == 0 ? 0.0 : 1.0 / periodHours;
    const QString when = s.hour % 24 == 0 ? QString::number(s.hour / 24) : u"%1/%2"_s.arg(s.hour / 24).arg(s.hour % 24);
    std::printf("%5s %8.1f %8.1f %5d %4d %7.1f %16s %9.0f %8.0f %12s %7.0f %7.0f %7.0f %7.0f %8s %7.0f\n", qPrintable(when),
                s.rssMiB, s.browserRssMiB, s.fds, s.threads, s.heapMiB,
                qPrintable(u"%1/%2/%3"_s.arg(s.logLines).arg(s.itemLogLines).arg(s.shelfLogLines)),
                double(s.dbBytes) / 1024, double(s.walBytes) / 1024,
                qPrintable(u"%1/%2"_s.arg(s.dumpFiles).arg(double(s.dumpBytes) / 1024, 0, 'f', 0)), all * perHour,
                s.requests[Rating] * perHour, s.requests[Shelving] * perHour, s.requests[Listing] * perHour,
                qPrintable(u"%1(%2)"_s.arg(s.listings).arg(s.listingsLate)), s.wallS);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int days = 7;
    double scale = 1000;
    int periodHours = 24;
    bool withRating = true;
    bool withShelving = true;
    bool withListing = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--days=", 7) == 0) {
            days = std::atoi(argv[i] + 7);
        } else if (std::strncmp(argv[i], "--scale=", 8) == 0) {
            scale = std::atof(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--every-hours=", 14) == 0) {
            periodHours = std::atoi(argv[i] + 14);
        } else if (std::strcmp(argv[i], "--without=rating") == 0) {
            withRating = false;
        } else if (std::strcmp(argv[i], "--without=shelving") == 0) {
            withShelving = false;
        } else if (std::strcmp(argv[i], "--without=listing") == 0) {
            withListing = false;
        } else {
            std::fprintf(stderr, "usage: %s [--days=N] [--scale=S] [--every-hours=H] "
                                 "[--without=rating|shelving|listing]...\n",
                         argv[0]);
            return 2;
        }
    }
    if (periodHours < 1 || 24 % periodHours != 0) {
        std::fprintf(stderr, "%s: --every-hours must divide 24\n", argv[0]);
        return 2;
    }
    // The schedule ticks every 20000/scale ms: past 2400 the ticks would
    // take more time than the machine has to give.
    if (days < 1 || scale < 1 || scale > 2400) {
        std::fprintf(stderr, "%s: --days must be at least 1, --scale between 1 and 2400\n", argv[0]);
        return 2;
    }
    benchenv::prepareWindowProcess();
    QApplication app(argc, argv);
    benchenv::useMarketsimBesideBenchmark();

    testsupport::SimulatorProcess::Options options;
    options.items = kShopItems;
    options.warehouse = kWarehouseItems;
    testsupport::SimulatorProcess sim(options);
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
    const QString dbPath = dir.filePath(u"kwdba.dat"_s);
    const QString logDir = dir.filePath(u"Log"_s);

    std::printf("%d simulated days at scale %.0f (a day in %.1f s of wall time); load average before: %s\n", days,
                scale, 86400 / scale, qPrintable(benchenv::loadAverage()));
    std::fflush(stdout);
    SimClock clock(scale);
    const auto simNow = [&clock] { return clock.now(); };

    QStringList messages;
    auto window = std::make_unique<TFmMain>(dir.path(), [&](const QString &text) { messages.append(text); });
    UpDownPage *shelf = window->upDownPage();
    shelf->setClock(simNow);
    // A tick stands for 20 simulated seconds, so one that comes late still
    // stays within the schedule's minute and no set time is passed over.
    shelf->tmrUpDownItem->setInterval(std::max(1, int(20000 / scale)));
    // Off shelf at 18:00 takes the morning's 500 warehouse items down again,
    // so every listing lists at least the shop's 2,000.
    shelf->leStayOnlineCount->setText(QString::number(kShopItems));
    CommentPage *rating = window->commentPage();
    rating->prepareWorker = [&](TCheckCommentThr &worker) {
        worker.setClock(simNow);
        worker.setClockCheckInterval(2);
        worker.setPauseScale(1.0 / scale);
    };
    // The seller saved "start auto rating after the login" for the account.
    window->Session.setAccountName(kAccount);
    if (!rating->LoadCommentSettings())
        return 1;
    rating->chkEnableText->setChecked(withRating);
    rating->rbReply2->setChecked(true);
    rating->mmoText->setPlainText(u"好评，谢谢亲"_s);
    rating->SaveCommentSettings();
    window->Session.setAccountName(QString());

    window->show();
    if (!loginInBrowser(*window)) {
        std::fprintf(stderr, "the login in the window's browser did not complete\n");
        return 1;
    }
    if (withRating && !waitFor([&] { return rating->commentWorker() != nullptr; }, 30000)) {
        std::fprintf(stderr, "auto rating did not start after the login\n");
        return 1;
    }
    window->setActivePage(TFmMain::PageItemMgr);
    if (!withShelving)
        shelf->tmrUpDownItem->stop();

    // The simulator's request log, read every wall second (it keeps the
    // last 5000), counted by kind.
    qint64 seenSeq = sim.requests("limit=0")["last_seq"].get<qint64>();
    qint64 requestsToday[KindCount] = {};
    const auto countRequests = [&] {
        const json log = sim.requests("since=" + std::to_string(seenSeq));
        for (const json &r : log["requests"]) {
            ++requestsToday[kindOf(r)];
            seenSeq = std::max(seenSeq, r["seq"].get<qint64>());
        }
    };

    ItemMgrPage *items = window->itemPage();
    bool listing = false;
    bool listingDue = false;
    qint64 lastListingHour = -1;
    int listingsToday = 0;
    int lateToday = 0;
    // Listings that brought fewer rows than the shop has on sale: when
    // one overlaps the off-shelf job, items leave the list under it.
    QStringList shortListings;
    QObject::connect(window.get(), &TFmMain::sellerJobDone, [&] {
        listing = false;
        if (items->itemModel()->topLevelCount() < kShopItems)
            shortListings << u"%1 at %2"_s.arg(items->itemModel()->topLevelCount())
                                 .arg(clock.now().toString(u"ddd HH:mm"_s));
    });
    const auto startListing = [&] {
        listing = true;
        listingDue = false;
        ++listingsToday;
        items->StartSellerThread(TSellerThr::ListItems);
    };

    std::vector<Sample> samples;
    QElapsedTimer wall;
    const auto sample = [&](qint64 hour) {
        countRequests();
        Sample s;
        s.hour = hour;
        const QString self = u"/proc/self/status"_s;
        s.rssMiB = procfiles::field(self, "VmRSS:") / 1024;
        s.heapMiB = double(mallinfo2().uordblks) / (1024 * 1024);
        s.threads = int(procfiles::field(self, "Threads:"));
        s.fds = int(QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
        std::vector<int> browser = procfiles::processTree(int(getpid()), int(sim.processId()));
        browser.erase(browser.begin()); // the program itself is counted above
        for (const int pid : browser) {
            s.browserRssMiB += procfiles::field(u"/proc/%1/status"_s.arg(pid), "VmRSS:") / 1024;
            ++s.browserProcesses;
        }
        s.logLines = lineCount(window->logPage()->mmoLog);
        s.itemLogLines = lineCount(items->mmoItemMgrLog);
        s.shelfLogLines = lineCount(shelf->mmoUpDownLog);
        s.dbBytes = fileSize(dbPath);
        s.walBytes = fileSize(dbPath + u"-wal"_s);
        const QFileInfoList dumps = QDir(logDir).entryInfoList(QDir::Files);
        s.dumpFiles = int(dumps.size());
        for (const QFileInfo &f : dumps)
            s.dumpBytes += f.size();
        std::copy(std::begin(requestsToday), std::end(requestsToday), s.requests);
        std::fill(std::begin(requestsToday), std::end(requestsToday), 0);
        s.listings = listingsToday;
        s.listingsLate = lateToday;
        listingsToday = lateToday = 0;
        s.wallS = wall.isValid() ? double(wall.restart()) / 1000 : 0;
        if (!wall.isValid())
            wall.start();
        samples.push_back(s);
        printSample(s, periodHours);
    };

    printHeader();
    sample(0);
    clock.start();
    qint64 period = 0;
    QTimer poll;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, countRequests);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const qint64 secs = clock.simSeconds();
        if (secs / (3600 * periodHours) > period) {
            period = secs / (3600 * periodHours);
            const qint64 hour = period * periodHours;
            sample(hour);
            if (hour >= 24 * days) {
                poll.stop();
                counter.stop();
                return;
            }
            // New sold trades come in: the same shop, its trades waiting again.
            if (hour % 24 == 0)
                sim.seed({{"items", kShopItems}, {"warehouse", kWarehouseItems}});
        }
        const qint64 hour = secs / 3600;
        if (!withListing)
            return;
        if (hour > lastListingHour) {
            lastListingHour = hour;
            if (listing) {
                listingDue = true; // the seller starts it once the last one has ended
                ++lateToday;
            } else {
                startListing();
            }
        } else if (listingDue && !listing) {
            startListing();
        }
    });
    poll.start(20);
    counter.start(1000);
    waitFor([&] { return !poll.isActive(); }, int(std::min<double>(INT_MAX, (days + 1) * 86400.0 / scale * 1000 * 2)));
    const bool finished = !poll.isActive();
    poll.stop();
    counter.stop();

    window.reset(); // the window stops its workers, as at the program's end
    std::printf("\nload average after: %s\n", qPrintable(benchenv::loadAverage()));
    if (!finished)
        std::printf("the run did not reach its last day in twice its planned wall time\n");
    if (!shortListings.isEmpty())
        std::printf("listings that brought fewer than %d rows (rows, when it ended): %s\n", kShopItems,
                    qPrintable(shortListings.join(u", "_s)));
    for (const QString &m : std::as_const(messages))
        std::printf("message box: %s\n", qPrintable(m));

    // Growth after the first day. The panes are emptied at their line limit
    // and the write-ahead log is checkpointed, so both go up and down: what
    // counts for them is that they stay bounded. A dump holds the last page
    // of its kind, whose size depends on the page: what would pile up is
    // the number of files.
    struct Figure {
        const char *name;
        double (*of)(const Sample &);
    };
    const Figure figures[] = {
        {"RSS", [](const Sample &s) { return s.rssMiB; }},
        {"browser RSS", [](const Sample &s) { return s.browserRssMiB; }},
        {"fds", [](const Sample &s) { return double(s.fds); }},
        {"threads", [](const Sample &s) { return double(s.threads); }},
        {"db file", [](const Sample &s) { return double(s.dbBytes); }},
        {"dump files", [](const Sample &s) { return double(s.dumpFiles); }},
    };
    std::vector<const Sample *> midnights;
    for (const Sample &s : samples)
        if (s.hour % 24 == 0)
            midnights.push_back(&s);
    bool grew = false;
    std::printf("largest growth in a day after day 1 (limit %.0f%%):\n", kGrowthLimit * 100);
    for (const Figure &f : figures) {
        double worst = 0;
        qint64 worstDay = 0;
        for (size_t i = 2; i < midnights.size(); ++i) {
            const double before = f.of(*midnights[i - 1]);
            const double growth = before > 0 ? (f.of(*midnights[i]) - before) / before : 0;
            if (growth > worst) {
                worst = growth;
                worstDay = midnights[i]->hour / 24;
            }
        }
        std::printf("  %-12s %+6.1f%%%s\n", f.name, worst * 100,
                    worst > kGrowthLimit ? qPrintable(u"  GREW (day %1)"_s.arg(worstDay)) : "");
        grew = grew || worst > kGrowthLimit;
    }
    int mostLines = 0;
    for (const Sample &s : samples)
        mostLines = std::max({mostLines, s.logLines, s.itemLogLines, s.shelfLogLines});
    qint64 mostDumpBytes = 0;
    for (const Sample &s : samples)
        mostDumpBytes = std::max(mostDumpBytes, s.dumpBytes);
    std::printf("  log panes: at most %d lines at a midnight (limit %d)\n", mostLines, kLogPaneLineLimit + 1);
    std::printf("  dumps: at most %.0f KiB in all\n", double(mostDumpBytes) / 1024);
    return finished && !grew ? 0 : 1;
}

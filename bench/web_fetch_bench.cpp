// List reads over loopback TLS: 500 seller list pages of about 150 KB
// (GBK) fetched from the marketplace simulator through GetHTML, against the
// same 500 fetches by the curl command line (one process, one kept-alive
// connection) in the same run. Prints both figures and their ratio.
//
// Run: build/bin/web_fetch_bench  (finds marketsim beside itself, or in
// $BV_MARKETSIM; needs the curl command line).
#include "session/MarketSession.h"
#include "web/HttpClient.h"
#include "web/RequestProfile.h"
#include "web/SimulatorRedirect.h"

#include "BenchEnv.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

// Each timed iteration of both benchmarks makes this many reads, so the per-iteration means that
// main divides count the same work.
constexpr int kPages = 500;
// listUrl maps read i to page i % 10 + 1: i=0 gives page 1, i=9 page 10, and i=10 page 1 again, so
// each page is read 50 times.
constexpr int kShopPages = 10;    // the 500 reads cycle through these
// start() seeds 10 × 40 = 400 items, enough to fill every one of the ten list pages.
constexpr int kRowsPerPage = 40;  // the simulator's list page size
constexpr int kTitleRepeats = 70; // long titles bring a page to about 150 KB

// start() must succeed before client(), control(), listUrl's users or the benchmarks rely on the
// ports, caFile or cookies; pageBytes is written by the curl benchmark and printed by main.
struct Simulator {
    QProcess process;
    QTemporaryDir dir;
    int tlsPort = 0;
    int plainPort = 0;
    QString caFile;
    QString cookies;
    QString error;
    qint64 pageBytes = 0;

    // The body runs before the members are destroyed, so the simulator is stopped (terminate, then
    // kill after 3 s) before the QTemporaryDir holding its files is removed.
    ~Simulator()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(3000);
        }
    }

    QString listUrl(int i) const
    {
        return u"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11&page="_s
            + QString::number(i % kShopPages + 1);
    }

    std::unique_ptr<HttpClient> client() const
    {
        auto http = std::make_unique<HttpClient>();
        http->setSimulatorRedirect(SimulatorRedirect::parse(
            u"127.0.0.1:"_s + QString::number(tlsPort) + u':' + QString::number(plainPort), caFile));
        return http;
    }

    // A failed reply yields an empty array, which start() treats as failure for both seed and
    // login.
    QByteArray control(const char *path, const QByteArray &json) const
    {
        auto http = client();
        const HttpReply reply = http->post(u"http://www.taobao.com/__sim/"_s + QString::fromLatin1(path), json);
        return reply.ok ? reply.body : QByteArray();
    }

    bool start()
    {
        // $BV_MARKETSIM takes precedence over the marketsim beside the benchmark.
        QString program = qEnvironmentVariable("BV_MARKETSIM");
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + u"/marketsim"_s;
        process.setProgram(program);
        // The shop starts empty; the seed call below supplies all 400 items.
        process.setArguments({u"--items"_s, u"0"_s, u"--ca-out"_s, dir.filePath(u"ca.pem"_s)});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(10000)) {
            error = u"cannot start "_s + program;
            return false;
        }
        QByteArray out;
        // Reads until the first newline arrives or 20 s pass with no output; the READY line must
        // be in that first chunk.
        while (!out.contains('\n') && process.waitForReadyRead(20000))
            out += process.readAllStandardOutput();
        // Captures the TLS port, plain port and CA path; update_key must be present but is not
        // kept.
        static const QRegularExpression ready(u"READY tls=(\\d+) plain=(\\d+) update_key=\\S+ ca=(\\S+)"_s);
        const auto m = ready.match(QString::fromUtf8(out));
        if (!m.hasMatch()) {
            error = u"no READY line from the simulator: "_s + QString::fromUtf8(out);
            return false;
        }
        tlsPort = m.captured(1).toInt();
        plainPort = m.captured(2).toInt();
        caFile = m.captured(3);

        // A shop whose list pages are about 150 KB.
        QByteArray items = "{\"items\":[";
        const QString longTitle = u"超长标题测试宝贝"_s.repeated(kTitleRepeats);
        // Builds item i as id 600000000000+i, title longTitle+i, price 10+i, sales i, code "Ci";
        // for i=0 that is id 600000000000, price "10.00", code "C0".
        for (int i = 0; i < kShopPages * kRowsPerPage; ++i) {
            if (i)
                items += ',';
            items += "{\"id\":\"" + QByteArray::number(600000000000LL + i) + "\",\"title\":\""
                + (longTitle + QString::number(i)).toUtf8() + "\",\"price\":\"" + QByteArray::number(10 + i)
                + ".00\",\"stock\":5,\"sales\":" + QByteArray::number(i) + ",\"code\":\"C"
                + QByteArray::number(i) + "\"}";
        }
        items += "]}";
        if (control("seed", items).isEmpty()) {
            error = u"seeding the shop failed"_s;
            return false;
        }
        const QByteArray login = control("login", "{\"account\":\"seller\"}");
        // The cookie value is taken from the login JSON with a regex, up to the next double quote.
        static const QRegularExpression cookie(u"\"cookie_header\"\\s*:\\s*\"([^\"]*)\""_s);
        const auto c = cookie.match(QString::fromUtf8(login));
        if (!c.hasMatch()) {
            error = u"login failed: "_s + QString::fromUtf8(login);
            return false;
        }
        cookies = c.captured(1);
        return true;
    }
};

// Set by main only after start() succeeds and cleared before the Simulator leaves scope; the
// benchmarks dereference it unchecked.
Simulator *sim = nullptr;
// Both stay 0 when a benchmark skips, and main then prints no comparison.
double getHtmlMs = 0; // mean wall time of one 500-page run
double curlMs = 0;

void BM_GetHTML_500ListPages(benchmark::State &state)
{
    MarketSession session;
    session.setSessionCookies(sim->cookies);
    auto http = sim->client();
    // The client and session are set up once, outside the timed loop, so all reads reuse one
    // client.
    RequestProfile::SetupHTTP(*http, WorkerKind::ItemWorker);
    qint64 chars = 0;
    double totalMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kPages; ++i) {
            const FetchResult res = RequestProfile::GetHTML(*http, session, {}, sim->listUrl(i), {}, {}, {});
            // The first failed page ends this benchmark with getHtmlMs still 0.
            if (!res.ok()) {
                state.SkipWithError(res.errMsg.toUtf8().constData());
                return;
            }
            // Counts UTF-16 units of decoded HTML, so chars/page is not comparable with curl's
            // bytes/page.
            chars += res.html.size();
            benchmark::DoNotOptimize(res.html.constData());
        }
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    getHtmlMs = totalMs / double(state.iterations());
    // kIsRate divides by elapsed time: 2500 pages over 5 s reports 500 pages/s.
    state.counters["pages/s"] = benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["chars/page"] = double(chars) / double(kPages) / double(state.iterations());
}

void BM_CurlCommandLine_500ListPages(benchmark::State &state)
{
    const QString curl = QStandardPaths::findExecutable(u"curl"_s);
    if (curl.isEmpty()) {
        state.SkipWithError("no curl command line");
        return;
    }
    // One process fetches every URL; curl keeps the connection alive
    // between the URLs of one invocation.
    QFile config(sim->dir.filePath(u"urls.cfg"_s));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        state.SkipWithError("cannot write the curl config");
        return;
    }
    // Each url line has its own output line so every body is discarded.
    for (int i = 0; i < kPages; ++i)
        config.write("url = \"" + sim->listUrl(i).toUtf8() + "\"\noutput = \"/dev/null\"\n");
    config.close();
    // --fail turns HTTP errors into a nonzero exit; --connect-to sends every host to the loopback
    // TLS port; --write-out prints one size_download line per URL.
    const QStringList args = {u"--silent"_s, u"--show-error"_s, u"--fail"_s, u"--http1.1"_s,
                              u"--connect-to"_s, u"::127.0.0.1:"_s + QString::number(sim->tlsPort),
                              u"--cacert"_s, sim->caFile,
                              u"--write-out"_s, u"%{size_download}\\n"_s,
                              u"--config"_s, config.fileName()};
    double totalMs = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        QProcess p;
        const auto t0 = Clock::now();
        // The timed span includes starting curl; the cookie header goes through the helper rather
        // than args.
        const bool started = benchenv::startCurlWithHiddenHeader(p, curl, args, u"Cookie: "_s + sim->cookies);
        if (!started || !p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError(p.readAllStandardError().constData());
            return;
        }
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // A trailing empty line parses as 0, so only the per-URL sizes add up.
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            bytes += line.toLongLong();
    }
    curlMs = totalMs / double(state.iterations());
    // Integer division: 384,000,000 bytes over 500 pages and 5 iterations gives 153,600 bytes per
    // page.
    sim->pageBytes = bytes / kPages / qint64(state.iterations());
    state.counters["pages/s"] = benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/page"] = double(sim->pageBytes);
}

} // namespace

// Iterations(5) fixes the count; UseRealTime reports wall time, since the work happens in curl and
// the simulator.
BENCHMARK(BM_CurlCommandLine_500ListPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GetHTML_500ListPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    // The QCoreApplication must exist before the simulator's QProcess starts; Initialize removes
    // benchmark flags from argv.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Simulator simulator;
    if (!simulator.start()) {
        std::fprintf(stderr, "web_fetch_bench: %s\n", qPrintable(simulator.error));
        return 1;
    }
    sim = &simulator;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (getHtmlMs > 0 && curlMs > 0) {
        std::printf("\n%d list pages of %lld bytes over loopback TLS:\n", kPages, static_cast<long long>(simulator.pageBytes));
        std::printf("  curl command line  %8.1f ms\n", curlMs);
        std::printf("  GetHTML            %8.1f ms\n", getHtmlMs);
        std::printf("  ratio GetHTML/curl %8.2f (goal: at most 1.20)\n", getHtmlMs / curlMs);
    }
    sim = nullptr;
    return 0;
}

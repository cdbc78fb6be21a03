#pragma once
// The shelving worker: one job, then the thread ends. It puts the
// warehouse's items on sale page by page, takes on-sale items off shelf
// until StayOnlineCount stay on sale, or checks that the account is still
// logged in. Every line it reports goes to the shelving log.
//
// The window creates one worker per start, sets the inputs, starts it and
// frees it when its thread has finished; several may run side by side.

#include "worker/WorkerThread.h"
#include "shelving/ShelvingJob.h"
#include "shelving/ShelvingRun.h"
#include "web/RequestProfile.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class HttpClient;
class PageDump;
class LogSink;
namespace shelving {
class RowFinder;
}

class TUpDownItemThr : public WorkerThread {
    Q_OBJECT
public:
    // A page of this many rows or more may be followed by another.
    static constexpr int kFullPageRows = 15;
    // Pages one job reads at most, whatever the marketplace answers.
    static constexpr int kMaxPagesPerJob = 5000;

    TUpDownItemThr(LogSink &window, const PageDump &dump);
    ~TUpDownItemThr() override;

    // Inputs, set by the window before the start.
    QString TBCookie;      // the session's cookie string, sent with every request
    int ExecType = -1;     // a ShelvingJob; any other number: no job
    int StayOnlineCount = 50;
    int MaxPagesPerJob = kMaxPagesPerJob;

    // What the job did; complete once the thread has finished.
    const shelving::JobReport &report() const { return m_report; }

    // Shortens the pause after a failed attempt (1.0 = as shipped). For tests.
    void setPauseScale(double scale) { m_settings.pauseScale = scale; }
    // Shortens the read and total time-outs of its requests (1.0 = as
    // shipped). For tests; set before the start.
    void setTimeoutScale(double scale) { m_settings.timeoutScale = scale; }

protected:
    void execute() override;

private:
    void UpShelfInStock();
    QString PostUpShelf(const QString &listPage, const QString &itemParams, bool *answered);
    void DownShelfOnSale();
    QString PostOffShelf(const QString &listPage, const QString &itemParams, bool *answered);
    bool CheckOnline();

    // One request of the shelving profile, three attempts; the page, or
    // after a failure the failure text. Dumped under dumpName.
    FetchResult fetchResult(const QString &url, const QString &referer, const QString &postStr,
                            const QString &dumpName);
    // A login form in place of the page also tells the window the session
    // has ended.
    QString failureOf(const FetchResult &res);
    // The reply text of a shelf post, or why there is none.
    // *answered tells whether the marketplace answered the post.
    QString postReply(const FetchResult &res, bool *answered);
    // Sends a post made from a list page; a post refused for its form token
    // is made once more from a fresh read of that list.
    QString sendRenewingToken(const QString &listPage, const QString &listUrl, const QString &dumpName,
                              const std::function<QString(const QString &page)> &send);
    // Keeps the on-sale or warehouse total a page shows, if it shows one.
    void noteCounts(const QString &page);
    // A list page read from the top, counted in the report (its totals
    // noted); none when the job ends: stopped, or the page not read (the
    // log names the list).
    std::optional<QString> readListPage(const QString &url, const QString &dumpName, QStringView listName);
    // Whether a page's item IDs (sorted) are those of the page before: the
    // last post was not carried out, so its lastPosted items no longer count
    // as moved, and the log says so, naming the list and the command.
    bool lastPostNotCarriedOut(const QStringList &ids, const QStringList &previousIds, int lastPosted,
                               QStringView listName, QStringView command);
    // Whether the job should go on: false once a stop was asked for, or
    // (with a line in the log) when the page limit is reached.
    bool mayReadPage(int pagesRead);
    // A closing line (the job's or the thread's end) is not the job's result.
    void log(const QString &line, bool closing = false);

    LogSink &m_window;
    const PageDump &m_dump;
    FetchSettings m_settings;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<shelving::RowFinder> m_rows;
    shelving::JobReport m_report;
    QElapsedTimer m_clock;
    QString m_lastLine;
    // The warehouse total the last post's reply showed, if it showed one.
    std::optional<int> m_replyWarehouse;
};

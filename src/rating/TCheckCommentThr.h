#pragma once
// The rating worker: as long as it runs, every two minutes it reads the
// seller's sold-trades list, opens each trade's rating page and posts a good
// rating with the seller's text for every order of the trade, then reports
// what it did. Runs until Stop is set.

#include "worker/WorkerThread.h"
#include "rating/RatingRules.h"
#include "web/RequestProfile.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class HttpClient;
class MarketSession;
class PageDump;
class LogSink;
namespace rating {
class RatingPageReader;
class RatingRecorder;
class TextPool;
}

class TCheckCommentThr : public WorkerThread {
    Q_OBJECT
public:
    TCheckCommentThr(LogSink &window, const MarketSession &session, const PageDump &dump);
    ~TCheckCommentThr() override;

    // Inputs, set by the window before the start.
    // 0: trades the buyer has rated already; any other value: trades that
    // wait for the seller's rating.
    int CommentType = 1;
    // The first text of the pool, posted for every order exactly as given
    // (not trimmed), "{买家}" replaced by the buyer's nick.
    QString CommentText;
    // Who is left alone, the daily limit, the pool's further texts and
    // their order.
    rating::RatingRules Rules;
    // Seeds the choice of texts at random.
    quint32 TextSeed = 0;
    // The logged-in account's cookie string, sent with every request.
    QString TBCookies;
    // The database file that keeps the record of every rating attempt,
    // opened on a connection of the worker's own; empty: no record.
    QString DatabasePath;
    // The window sets it to end the run; it also gives up a request on the way.
    std::atomic<bool> Stop{false};

    void requestStop() override;

    // Seconds that must have passed (whole seconds, more than this) since
    // the end of a pass before the next one begins.
    static constexpr int kPassIntervalSeconds = 120;
    // A list read that brings this many links may have more behind them.
    static constexpr int kLinksPerListPage = 15;
    // Passes that post a trade's rating while it stays on the waiting list
    // before the trade is left alone for the rest of the day.
    static constexpr int kPostsBeforeDaySkip = 3;

    // For tests only: shortens the fixed pauses (1.0 = as shipped), and
    // replaces the clock the passes are timed by and the list address is
    // stamped with.
    void setPauseScale(double scale) { m_settings.pauseScale = scale; }
    // Shortens the read and total time-outs of its requests (1.0 = as
    // shipped). For tests; set before the start.
    void setTimeoutScale(double scale) { m_settings.timeoutScale = scale; }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // How often, between passes, it looks at the clock and at Stop
    // (kStopCheckMs as shipped). For a benchmark whose clock runs fast.
    void setClockCheckInterval(int ms) { m_clockCheckMs = ms; }
    static constexpr int kStopCheckMs = 2000;

protected:
    void execute() override;

private:
    void CheckTrades();
    // *wholeList: the read shows the whole waiting list (read, matched in
    // full, and shorter than a page).
    QStringList ReadRateLinks(int commentType, bool *wholeList = nullptr);
    struct RateOutcome {
        QString buyerNick; // empty when the rating page gave none
        QString answer; // what the record says the marketplace answered
        QString text; // the text posted, empty when nothing was
        bool leftAlone = false; // the buyer is on the list of those left alone
        bool answered = false; // a rating post went out and was answered
        bool taken = false; // ...and the answer says the rating was taken
    };
    // The trades of links that were posted in earlier passes of the day
    // and are still waiting: false (and one log line the first time) once
    // a trade has been posted kPostsBeforeDaySkip times.
    bool mayPostToday(const QString &trade);
    RateOutcome RateTrade(const QString &link);
    QString BuildRateForm(const QString &link, RateOutcome &outcome);
    // Whether the account has had its ratings for the day (the count is
    // taken from the record when the day begins).
    bool dailyLimitReached();
    // A trade left alone by its number: false, and one line a day.
    bool mayRateTrade(const QString &trade);
    void ShowResultBalloon(const QString &text);

    void log(const QString &line);
    // The account name as it stands now (it is never copied into the worker).
    QString account() const;
    QString dumpName(const QString &suffix) const;
    FetchResult request(const QString &url, const QString &referer, const QString &postStr = {});
    // Waits up to ms, ending early once Stop is set.
    void waitWhileRunning(int ms);

    LogSink &m_window;
    const MarketSession &m_session;
    const PageDump &m_dump;
    FetchSettings m_settings;
    std::function<QDateTime()> m_now;
    int m_clockCheckMs = kStopCheckMs;
    QString CurBalloonStr;
    // How often each trade (by its number, else its link) was posted on
    // the day m_postsDay; the trades left alone for that day.
    QDate m_postsDay;
    QHash<QString, int> m_postsToday;
    QSet<QString> m_skippedToday;
    // Trades of buyers left alone, by day; lines said once a day.
    rating::OncePerDay m_leftAloneSaid;
    QDate m_leftAloneDay;
    QSet<QString> m_leftAloneToday;
    // Ratings taken on m_takenDay.
    QDate m_takenDay;
    int m_takenToday = 0;

    // Live while the run lasts, on the worker's thread.
    HttpClient *m_http = nullptr;
    rating::RatingPageReader *m_reader = nullptr;
    rating::RatingRecorder *m_record = nullptr;
    rating::TextPool *m_texts = nullptr;
};

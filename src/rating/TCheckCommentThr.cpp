#include "rating/TCheckCommentThr.h"

#include "worker/PageDump.h"
#include "worker/LogSink.h"
#include "rating/RatingPages.h"
#include "rating/RatingRecords.h"
#include "session/MarketSession.h"
#include "web/BlockedPage.h"
#include "web/HostTable.h"
#include "web/HttpClient.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <exception>

namespace {

using namespace Qt::StringLiterals;

// Every line of the rating worker also goes to the rating page's status bar.
constexpr int kRatingLogType = 100;
constexpr int kPauseAfterLinkMs = 500;

} // namespace

TCheckCommentThr::TCheckCommentThr(LogSink &window, const MarketSession &session, const PageDump &dump)
    : m_window(window), m_session(session), m_dump(dump), m_now([] { return QDateTime::currentDateTime(); })
{
}

TCheckCommentThr::~TCheckCommentThr() = default;

void TCheckCommentThr::requestStop()
{
    WorkerThread::requestStop();
    Stop = true;
}

void TCheckCommentThr::log(const QString &line) { m_window.log(line, kRatingLogType); }

QString TCheckCommentThr::account() const { return m_session.accountName(); }

QString TCheckCommentThr::dumpName(const QString &suffix) const { return rating::dumpNamePrefix(account()) + suffix; }

FetchResult TCheckCommentThr::request(const QString &url, const QString &referer, const QString &postStr)
{
    FetchResult res =
        RequestProfile::GetRatingHTML(*m_http, TBCookies, QString(), url, referer, QString(), postStr, m_settings);
    // The login form in place of a trade page: the session has ended.
    if (res.ok() && IsLoginPage(res.html))
        m_window.postLoggedOut();
    return res;
}

void TCheckCommentThr::waitWhileRunning(int ms)
{
    QElapsedTimer waited;
    waited.start();
    for (qint64 left = ms; !Stop.load() && left > 0; left = ms - waited.elapsed())
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 50)));
}

void TCheckCommentThr::execute()
{
    HttpClient http;
    RequestProfile::SetupHTTP(http, WorkerKind::Rating);
    // A stop also gives up the request on the way instead of waiting for
    // its answer (up to the 90 s read time-out).
    http.setAbandonFlag(&Stop);
    rating::RatingPageReader reader;
    rating::RatingRecorder record([this](const QString &line) { log(line); });
    if (!DatabasePath.isEmpty())
        record.open(DatabasePath);
    rating::TextPool texts(QStringList{CommentText} + Rules.moreTexts, Rules.textOrder, TextSeed);
    m_http = &http;
    m_reader = &reader;
    m_record = &record;
    m_texts = &texts;

    // A day back: the first pass begins at once.
    QDateTime lastPass = m_now().addDays(-1);
    while (!Stop.load()) {
        if (lastPass.secsTo(m_now()) > kPassIntervalSeconds) {
            CheckTrades();
            lastPass = m_now();
        }
        waitWhileRunning(m_clockCheckMs);
    }
    log(u"检测完成。"_s);
    m_texts = nullptr;
    m_record = nullptr;
    m_reader = nullptr;
    m_http = nullptr;
}

bool TCheckCommentThr::mayPostToday(const QString &trade)
{
    const QDate today = m_now().date();
    if (today != m_postsDay) {
        m_postsDay = today;
        m_postsToday.clear();
        m_skippedToday.clear();
    }
    if (m_postsToday.value(trade) < kPostsBeforeDaySkip)
        return true;
    if (!m_skippedToday.contains(trade)) {
        m_skippedToday.insert(trade);
        log(u"交易"_s + trade + u"已评价"_s + QString::number(kPostsBeforeDaySkip)
            + u"次仍在待评价列表中，今天不再评价。"_s);
    }
    return false;
}

bool TCheckCommentThr::dailyLimitReached()
{
    if (Rules.dailyLimit <= 0)
        return false;
    const QDate today = m_now().date();
    if (today != m_takenDay) {
        m_takenDay = today;
        m_takenToday = m_record->takenOn(account(), today);
    }
    return m_takenToday >= Rules.dailyLimit;
}

bool TCheckCommentThr::mayRateTrade(const QString &trade)
{
    const QDate today = m_now().date();
    if (today != m_leftAloneDay) {
        m_leftAloneDay = today;
        m_leftAloneToday.clear();
    }
    if (!Rules.skipTrades.contains(trade) && !m_leftAloneToday.contains(trade))
        return true;
    if (m_leftAloneSaid.first(trade, today))
        log(u"交易"_s + trade + u"在不自动评价名单中，已跳过。"_s);
    return false;
}

void TCheckCommentThr::CheckTrades()
{
    log(account() + u" 开始检测需要评价的交易..."_s);
    const auto sayLimit = [this] {
        log(u"今天已评价"_s + QString::number(m_takenToday) + u"个交易，达到每日评价上限，其余交易明天再评价。"_s);
    };
    // Nothing more today: the list is not even read.
    if (dailyLimitReached()) {
        sayLimit();
        return;
    }
    bool limitReached = false;
    int handledLinks = 0;
    int taken = 0; // posts the marketplace answered as taken
    int listReads = 0;
    qsizetype listed = 0; // links the last list read brought
    // Every link is rated once a pass. A rated trade leaves the list, so
    // links that come back did not take the rating; a list of nothing but
    // those would otherwise be posted again and again until a stop.
    QSet<QString> handled;
    QSet<QString> cameBack;
    bool nothingNew = false;
    while (!Stop.load() && (listReads == 0 || listed >= kLinksPerListPage) && !nothingNew && !limitReached) {
        bool wholeList = false;
        const QStringList links = ReadRateLinks(CommentType, &wholeList);
        m_record->listRead(links, wholeList);
        ++listReads;
        listed = links.size();
        QStringList fresh;
        for (const QString &link : links) {
            if (handled.contains(link))
                cameBack.insert(link);
            else if (!fresh.contains(link))
                fresh << link;
        }
        // Trades posted in vain on earlier passes today are left alone, and
        // so are those the seller named.
        fresh.removeIf([this](const QString &link) {
            const QString id = rating::tradeIdOfLink(link);
            return !mayRateTrade(id.isEmpty() ? link : id) || !mayPostToday(id.isEmpty() ? link : id);
        });
        nothingNew = !links.isEmpty() && fresh.isEmpty();
        for (qsizetype i = 0; i < fresh.size() && !Stop.load(); ++i) {
            if (dailyLimitReached()) {
                limitReached = true;
                break;
            }
            const QString &link = fresh.at(i);
            handled.insert(link);
            log(u"正在评价第"_s + QString::number(i + 1) + u"个评价链接："_s + link);
            RateOutcome outcome;
            try {
                outcome = RateTrade(link);
            } catch (const std::exception &) {
                // One trade's trouble never ends the pass.
            }
            if (outcome.leftAlone) {
                const QString id = rating::tradeIdOfLink(link);
                m_leftAloneToday.insert(id.isEmpty() ? link : id);
                if (m_leftAloneSaid.first(id.isEmpty() ? link : id, m_now().date()))
                    log(u"买家“"_s + outcome.buyerNick + u"”在不自动评价名单中，交易"_s + id + u"已跳过。"_s);
                continue;
            }
            ++handledLinks;
            m_record->add(account(), link,
                          {0, m_now(), rating::tradeIdOfLink(link), outcome.buyerNick, outcome.text, outcome.answer, {}});
            if (outcome.answered) {
                const QString id = rating::tradeIdOfLink(link);
                ++m_postsToday[id.isEmpty() ? link : id];
            }
            // Only a post the marketplace took is reported as a rating; a
            // link without a form, a failed or refused post has said so in
            // its own line.
            if (outcome.taken) {
                ++taken;
                ++m_takenToday;
                log(account() + u" 成功评价了与买家“"_s + outcome.buyerNick + u"”的交易。"_s);
            }
            m_settings.pause(kPauseAfterLinkMs);
        }
    }
    if (limitReached)
        sayLimit();
    if (!cameBack.isEmpty())
        log(u"本次有"_s + QString::number(cameBack.size()) + u"个交易评价后仍在待评价列表中，评价未生效。"_s);
    if (handledLinks > 0) {
        const QString summary =
            u"本次共评价了"_s + QString::number(listReads) + u"页"_s + QString::number(taken) + u"个交易!"_s;
        log(summary);
        if (taken > 0)
            ShowResultBalloon(summary);
    } else {
        log(u"本次没有发现需要评价的交易!"_s);
    }
}

QStringList TCheckCommentThr::ReadRateLinks(int commentType, bool *wholeList)
{
    if (wholeList)
        *wholeList = false;
    const QString url = rating::soldTradesAddress(commentType, m_now());
    const FetchResult list = request(url, url);
    if (!list.ok()) {
        log(u"获取列表异常:"_s + list.errMsg);
        return {};
    }
    const QString page = rating::unescapeListPage(list.html);
    m_dump.save(dumpName(u"_CommentItemList_"_s + QString::number(commentType) + u".htm"_s),
                page);
    bool complete = true;
    QStringList links = m_reader->rateLinks(page, &complete);
    if (!complete)
        log(u"分析评价列表出错，只读到前"_s + QString::number(links.size()) + u"个评价链接。"_s);
    if (wholeList)
        *wholeList = complete && links.size() < kLinksPerListPage;
    // Checked before any connection: a link that is not the rating host's
    // is never opened and never counted.
    links.removeIf([this](const QString &link) {
        if (rating::isRatingLink(link))
            return false;
        // Named, but not at any length a stranger chose.
        constexpr qsizetype kShownChars = 200;
        log(u"跳过不是评价页面的链接："_s
            + (link.size() > kShownChars ? link.left(kShownChars) + u"…"_s : link));
        return true;
    });
    return links;
}

TCheckCommentThr::RateOutcome TCheckCommentThr::RateTrade(const QString &link)
{
    const QString tradeId = rating::tradeIdOfLink(link);
    RateOutcome outcome;
    const QString body = BuildRateForm(link, outcome);
    if (outcome.leftAlone)
        return outcome;
    QString result;
    if (!body.trimmed().isEmpty()) {
        const FetchResult posted =
            request(HostTable::url(Scheme::Https, HostRole::RateHost, u"/remarkBuyer.jhtml"),
                    HostTable::url(Scheme::Https, HostRole::RateHost,
                                   QString(u"/remarkBuyer.jhtml?spm=a1z09.1.0.0.CTSvax&tradeID="_s + tradeId)),
                    body);
        if (!posted.ok()) {
            log(u"评价发生异常:"_s + posted.errMsg);
            outcome.answer = QString::fromUtf16(rating::kAnswerFailed) + posted.errMsg;
            return outcome;
        }
        // A login or security step in place of the answer: the post was
        // never taken, whatever the status said.
        if (HasBlockedMarker(posted.html)) {
            log(u"评价发生异常:返回的是登录或安全验证页面"_s);
            outcome.answer = QString::fromUtf16(rating::kAnswerBlocked);
            m_dump.save(dumpName(u"_Comment_Result.htm"_s), posted.html);
            return outcome;
        }
        outcome.answered = true;
        outcome.taken = rating::rateReplyTaken(posted.html);
        outcome.answer = QString::fromUtf16(outcome.taken ? rating::kAnswerTaken : rating::kAnswerRefused);
        if (!outcome.taken)
            log(u"评价发生异常:评价未被接受"_s);
        result = posted.html;
    } else {
        result = u"获取评价链接内容失败："_s + link;
        outcome.answer = QString::fromUtf16(rating::kAnswerNoForm);
        log(result);
    }
    m_dump.save(dumpName(u"_Comment_Result.htm"_s), result);
    return outcome;
}

QString TCheckCommentThr::BuildRateForm(const QString &link, RateOutcome &outcome)
{
    QString &buyerNick = outcome.buyerNick;
    buyerNick.clear();
    const FetchResult page =
        request(link, HostTable::url(Scheme::Https, HostRole::TradeHost, u"/trade/itemlist/list_sold_items.htm"));
    if (!page.ok()) {
        log(u"获取列表异常:"_s + page.errMsg);
        return {};
    }
    buyerNick = rating::buyerNickOnPage(page.html);
    if (Rules.skipBuyers.contains(buyerNick)) {
        outcome.leftAlone = true;
        return {};
    }
    outcome.text = rating::textForBuyer(m_texts->next(), buyerNick);
    const QString body = m_reader->rateFormBody(page.html, outcome.text);
    m_dump.save(dumpName(u"_Comment_TradeInfo.htm"_s), page.html);
    return body;
}

void TCheckCommentThr::ShowResultBalloon(const QString &text)
{
    CurBalloonStr = text;
    m_window.showTrayBalloon(u"亲爱的 "_s + account(), CurBalloonStr, 5000);
}

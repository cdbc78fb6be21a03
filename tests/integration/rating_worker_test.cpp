// The rating worker against the simulator's sold trades: what a pass reads
// and posts, how batches end a pass, how it stops, and what it reports.
// The recording window stands in for the window.

#include "worker/PageDump.h"
#include "rating/RatingPages.h"
#include "rating/RatingRecords.h"
#include "rating/TCheckCommentThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "web/Charset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "RecordingWindow.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

using namespace Qt::StringLiterals;

const QString kDone = u"检测完成。"_s;
const QString kNothingFound = u"本次没有发现需要评价的交易!"_s;
const std::string kListPath = "/trade/itemlist/list_sold_items.htm";

std::string tradeId(int n) { return std::to_string(3900000000000LL + n); }

json trade(int n, bool buyerRated = true, int orders = 1)
{
    json t = {{"id", tradeId(n)}, {"buyer", "买家" + std::to_string(n)}, {"buyer_rated", buyerRated}};
    if (orders > 1) {
        t["orders"] = json::array();
        for (int k = 1; k <= orders; ++k)
            t["orders"].push_back({{"id", tradeId(n) + std::to_string(k)}, {"title", "宝贝 " + std::to_string(k)}});
    }
    return t;
}

json trades(int count)
{
    json list = json::array();
    for (int n = 1; n <= count; ++n)
        list.push_back(trade(n, n % 2 == 0, n % 5 == 0 ? 2 : 1));
    return list;
}

class RatingWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());
        ASSERT_TRUE(dir.isValid());
        logDir = dir.path() + u"/Log/"_s;
        ASSERT_TRUE(QDir().mkpath(logDir));
        dump = std::make_unique<PageDump>(logDir);
        const json login = sim.login(account);
        cookies = QString::fromStdString(login["cookie_header"].get<std::string>());
        token = login["token"].get<std::string>();
        session.setSessionCookies(cookies);
        session.setAccountName(QString::fromStdString(account));
    }

    void TearDown() override
    {
        if (worker) {
            worker->Stop = true;
            EXPECT_TRUE(worker->wait(30000)) << "the worker did not end after Stop";
        }
    }

    void seedTrades(const json &list) { ASSERT_EQ(sim.seed({{"items", 5}, {"trades", list}})["ok"], true); }

    // A worker of the test's session without pauses, on the test's clock
    // once setNow was called; the caller sets what its case needs and
    // starts it.
    TCheckCommentThr &newWorker()
    {
        worker = std::make_unique<TCheckCommentThr>(window, session, *dump);
        worker->TBCookies = cookies;
        worker->setPauseScale(0);
        if (onTestClock)
            worker->setClock([this] {
                QMutexLocker lock(&clockLock);
                return fakeNow;
            });
        return *worker;
    }

    TCheckCommentThr &start(int commentType = 1, const QString &text = u"好评，谢谢亲"_s)
    {
        TCheckCommentThr &w = newWorker();
        w.CommentType = commentType;
        w.CommentText = text;
        w.start();
        return w;
    }

    bool hasLine(const QString &line) const { return window.logTexts().contains(line); }
    bool hasLineStarting(const QString &start) const
    {
        for (const QString &l : window.logTexts())
            if (l.startsWith(start))
                return true;
        return false;
    }
    // Waits for the end of the first pass (its summary or its empty line).
    bool waitForPassEnd(int timeoutMs = 60000)
    {
        return waitFor([this] { return hasLineStarting(u"本次共评价了"_s) || hasLine(kNothingFound); }, timeoutMs);
    }
    bool stopAndWait()
    {
        worker->Stop = true;
        return worker->wait(30000);
    }
    QStringList linesStarting(const QString &start) const
    {
        QStringList out;
        for (const QString &l : window.logTexts())
            if (l.startsWith(start))
                out << l;
        return out;
    }
    QString successLine(const std::string &buyer) const
    {
        return QString::fromStdString(account) + u" 成功评价了与买家“"_s + QString::fromStdString(buyer) + u"”的交易。"_s;
    }

    json rateActions() const { return sim.actions("rate"); }
    std::set<std::string> waitingIds() const { return sim.waitingTradeIds(); }
    json listRequests() const { return sim.requests("path=" + kListPath)["requests"]; }
    void setNow(const QDateTime &t)
    {
        QMutexLocker lock(&clockLock);
        fakeNow = t;
        onTestClock = true;
    }

    testsupport::SimulatorProcess sim;
    QTemporaryDir dir;
    QString logDir;
    std::unique_ptr<PageDump> dump;
    std::string account = "rate_shop";
    QString cookies;
    std::string token;
    MarketSession session;
    RecordingWindow window;
    std::atomic<int> handledLinks{0};
    QMutex clockLock;
    QDateTime fakeNow;
    bool onTestClock = false; // written and read on the test's thread

    // A worker on the test's clock, started at `at` with the rules given.
    TCheckCommentThr &startAt(const QDateTime &at, const rating::RatingRules &rules, const QString &text = u"好评"_s)
    {
        setNow(at);
        TCheckCommentThr &w = newWorker();
        w.CommentText = text;
        w.Rules = rules;
        w.TextSeed = 7;
        w.start();
        return w;
    }
    int passEnds() const
    {
        const QStringList lines = window.logTexts();
        return int(lines.filter(u"本次共评价了"_s).size() + lines.count(kNothingFound) + lines.filter(u"达到每日评价上限"_s).size());
    }
    // The text each trade was posted with, in the order of the posts.
    std::vector<std::pair<std::string, std::string>> postedTexts() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const json &a : rateActions())
            for (const auto &[order, contents] : a["contents"].items())
                out.emplace_back(a["ids"][0], contents);
        return out;
    }
    // Last: the worker ends before anything it uses goes away.
    std::unique_ptr<TCheckCommentThr> worker;
};

TEST_F(RatingWorkerTest, PassRatesEveryWaitingTradeExactlyOnce)
{
    seedTrades(trades(20));
    // The form for a two-order trade, built from its page before the pass:
    // what the simulator receives must be this, byte for byte.
    const std::string fiveId = tradeId(5);
    const auto page = sim.get("rate.taobao.com", "/remarkBuyer.jhtml?tradeID=" + fiveId,
                              {"Cookie: " + cookies.toStdString()});
    ASSERT_TRUE(page.ok) << page.error;
    const QString text = u" 好评 亲! "_s;
    rating::RatingPageReader reader;
    const QString fiveBody = reader.rateFormBody(Charset::decodeGbk(QByteArray::fromStdString(page.body)), text);
    ASSERT_FALSE(fiveBody.isEmpty());

    start(1, text);
    ASSERT_TRUE(waitForPassEnd());
    // 15 links, so a second read, which brought the last 5.
    EXPECT_TRUE(hasLine(u"本次共评价了2页20个交易!"_s)) << qPrintable(window.logTexts().join(u'\n'));
    EXPECT_TRUE(waitingIds().empty());

    std::map<std::string, int> posted;
    for (const json &a : rateActions()) {
        const std::string id = a["ids"][0];
        ++posted[id];
        EXPECT_EQ(a["error"], nullptr) << id;
        EXPECT_EQ(a["token_ok"], true) << id;
        EXPECT_EQ(a["changed"], json::array({id}));
        for (const auto &[order, contents] : a["contents"].items())
            EXPECT_EQ(contents, text.toStdString()) << order;
        EXPECT_EQ(a["contents"].size(), id == fiveId || id == tradeId(10) || id == tradeId(15) || id == tradeId(20) ? 2u : 1u)
            << id;
        if (id == fiveId) {
            EXPECT_EQ(a["body"].get<std::string>(), fiveBody.toStdString());
        }
    }
    EXPECT_EQ(posted.size(), 20u);
    for (const auto &[id, count] : posted)
        EXPECT_EQ(count, 1) << id;
    for (int n = 1; n <= 20; ++n)
        EXPECT_EQ(window.logTexts().count(successLine("买家" + std::to_string(n))), 1) << n;
    EXPECT_EQ(window.balloons(), QStringList{u"亲爱的 rate_shop|本次共评价了2页20个交易!"_s});

    // The session cookies travel only encrypted, also to the sold-trades list.
    const json lists = listRequests();
    ASSERT_EQ(lists.size(), 2u);
    for (const json &r : lists)
        EXPECT_EQ(r["tls"], true) << r["target"];

    ASSERT_TRUE(stopAndWait());
    EXPECT_EQ(window.logTexts().last(), kDone);
    for (const auto &entry : window.logs())
        EXPECT_EQ(entry.logType, 100) << qPrintable(entry.text);
}

struct BatchCase {
    int waiting;
    int listReads;
    const char16_t *summary;
    bool balloon;
};

void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.waiting << " waiting"; }

class RatingBatches : public RatingWorkerTest, public ::testing::WithParamInterface<BatchCase> {};

// A read that brings 15 links may have more behind it, so the list is read
// again; fewer end the pass. The balloon shows only what was handled.
TEST_P(RatingBatches, ReadAgainOnlyAfterAFullPage)
{
    const BatchCase &c = GetParam();
    seedTrades(trades(c.waiting));
    start();
    ASSERT_TRUE(waitForPassEnd());
    EXPECT_TRUE(hasLine(QString::fromUtf16(c.summary))) << qPrintable(window.logTexts().join(u'\n'));
    EXPECT_EQ(listRequests().size(), std::size_t(c.listReads));
    EXPECT_EQ(rateActions().size(), std::size_t(c.waiting));
    EXPECT_EQ(window.balloons().size(), c.balloon ? 1 : 0);
    if (c.balloon) {
        EXPECT_EQ(window.balloons().first(), u"亲爱的 rate_shop|"_s + QString::fromUtf16(c.summary));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RatingBatches, ::testing::Values(
    BatchCase{0, 1, u"本次没有发现需要评价的交易!", false},
    BatchCase{14, 1, u"本次共评价了1页14个交易!", true},
    BatchCase{15, 2, u"本次共评价了2页15个交易!", true}));

class RatingFilter : public RatingWorkerTest, public ::testing::WithParamInterface<int> {};

// CommentType 0 rates only trades the buyer has rated; 1 every waiting one.
TEST_P(RatingFilter, CommentTypeChoosesTheTrades)
{
    seedTrades(json::array({trade(1, true), trade(2, false), trade(3, true), trade(4, false)}));
    start(GetParam());
    ASSERT_TRUE(waitForPassEnd());
    const std::set<std::string> left = waitingIds();
    if (GetParam() == 0)
        EXPECT_EQ(left, (std::set<std::string>{tradeId(2), tradeId(4)}));
    else
        EXPECT_TRUE(left.empty());
    const json lists = listRequests();
    ASSERT_EQ(lists.size(), 1u);
    const std::string filter = GetParam() == 0 ? "OTHER_HAS_COMMENT" : "I_HAS_NOT_COMMENT";
    EXPECT_NE(lists[0]["target"].get<std::string>().find("_fmt.q._0.c=" + filter + "&"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Types, RatingFilter, ::testing::Values(0, 1));

TEST_F(RatingWorkerTest, StopBetweenPassesEndsTheRun)
{
    seedTrades(json::array());
    start();
    ASSERT_TRUE(waitForPassEnd());
    // The run waits two minutes for its next pass; a stop ends that wait
    // (the bound is a hang detector, not a speed figure).
    worker->Stop = true;
    ASSERT_TRUE(worker->wait(10000));
    EXPECT_EQ(window.logTexts().last(), kDone);
    EXPECT_EQ(listRequests().size(), 1u);
}

TEST_F(RatingWorkerTest, StopInsideABatchSkipsTheRestAndStillSummarises)
{
    seedTrades(trades(10));
    window.onLog = [this](const QString &line) {
        if (line.contains(u"成功评价了与买家"_s) && ++handledLinks == 2)
            worker->Stop = true;
    };
    start();
    ASSERT_TRUE(worker->wait(30000));
    window.onLog = nullptr;
    const QStringList lines = window.logTexts();
    EXPECT_FALSE(hasLineStarting(u"正在评价第3个评价链接"_s)) << qPrintable(lines.join(u'\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(lines.size() - 2), u"本次共评价了1页2个交易!"_s);
    EXPECT_EQ(lines.last(), kDone);
    EXPECT_EQ(window.balloons().size(), 1);
    EXPECT_EQ(rateActions().size(), 2u);
    EXPECT_EQ(waitingIds().size(), 8u);
}

// A stop does not wait for a request on the way (it may take up to the
// 90 s read time-out): the list read that hangs is given up.
TEST_F(RatingWorkerTest, StopGivesUpTheRequestOnTheWay)
{
    seedTrades(trades(3));
    sim.misbehave({{"kind", "slow"}, {"host", "trade.taobao.com"}, {"path", kListPath}, {"delay_ms", 60000}, {"count", -1}});
    start();
    ASSERT_TRUE(waitFor([this] { return hasLineStarting(u"rate_shop 开始检测"_s); }, 10000));
    QThread::msleep(500);
    worker->Stop = true;
    ASSERT_TRUE(worker->wait(15000)) << "the worker waited for the slow list";
    EXPECT_EQ(window.logTexts().last(), kDone);
    EXPECT_TRUE(hasLine(kNothingFound));
    EXPECT_EQ(rateActions().size(), 0u);
}

// Only a link whose post went out and was answered is reported rated.
TEST_F(RatingWorkerTest, NoSuccessLineWithoutAnAnsweredPost)
{
    seedTrades(json::array({trade(1), trade(2), trade(3)}));
    // Trade 1's rating page is a login page (no form); trade 2's post fails
    // both attempts; trade 3 goes through.
    sim.misbehave({{"kind", "login"}, {"host", "rate.taobao.com"}, {"method", "GET"},
                   {"path", "/remarkBuyer.jhtml?tradeID=" + tradeId(1)}, {"count", -1}});
    sim.misbehave({{"kind", "status"}, {"status", 503}, {"host", "rate.taobao.com"}, {"method", "POST"},
                   {"path", "/remarkBuyer.jhtml"}, {"count", 2}});
    start();
    ASSERT_TRUE(waitForPassEnd());
    const QString all = window.logTexts().join(u'\n');
    EXPECT_FALSE(hasLine(successLine("买家1"))) << qPrintable(all);
    EXPECT_FALSE(hasLine(successLine("买家2"))) << qPrintable(all);
    EXPECT_TRUE(hasLine(successLine("买家3"))) << qPrintable(all);
    EXPECT_EQ(window.logTexts().filter(u"成功评价了与买家"_s).size(), 1) << qPrintable(all);
    EXPECT_TRUE(hasLine(u"获取评价链接内容失败：https://rate.taobao.com/remarkBuyer.jhtml?tradeID="_s
                        + QString::fromStdString(tradeId(1)) + u"&spm=a1z09.1.0.0"_s))
        << qPrintable(all);
    EXPECT_EQ(linesStarting(u"评价发生异常:"_s).size(), 1) << qPrintable(all);
    // Only the rating that was taken counts in the summary.
    EXPECT_TRUE(hasLine(u"本次共评价了1页1个交易!"_s)) << qPrintable(all);
    EXPECT_EQ(waitingIds(), (std::set<std::string>{tradeId(1), tradeId(2)}));
}

// A post the marketplace answers without taking it is not a rating: one of
// three refused gives a summary of two, and no success line for it.
TEST_F(RatingWorkerTest, RefusedPostIsNotCounted)
{
    seedTrades(json::array({trade(1), trade(2), trade(3)}));
    // The first post is answered with a busy page instead of the result.
    sim.misbehave({{"kind", "status"}, {"status", 200}, {"host", "rate.taobao.com"}, {"method", "POST"},
                   {"path", "/remarkBuyer.jhtml"}, {"count", 1}});
    start();
    ASSERT_TRUE(waitForPassEnd());
    const QString all = window.logTexts().join(u'\n');
    EXPECT_TRUE(hasLine(u"本次共评价了1页2个交易!"_s)) << qPrintable(all);
    EXPECT_EQ(window.logTexts().filter(u"成功评价了与买家"_s).size(), 2) << qPrintable(all);
    EXPECT_FALSE(hasLine(successLine("买家1"))) << qPrintable(all);
    EXPECT_EQ(window.balloons(), QStringList{u"亲爱的 rate_shop|本次共评价了1页2个交易!"_s});
    EXPECT_EQ(waitingIds(), (std::set<std::string>{tradeId(1)}));
}

// Text that buyers write lands on the list page too: look-alike rating
// links in a nick are never opened, never counted, and the real links
// still are.
TEST_F(RatingWorkerTest, LookAlikeLinksInPageTextAreNeverOpened)
{
    json hostile = trade(1);
    hostile["buyer"] = "x rate-taobao.com/remarkBuyer.jhtml?tradeID=91\" rateXtaobaoYcom/remarkBuyer.jhtml?tradeID=92\""
                       " //evil.example/rate.taobao.com\\/remarkBuyer.jhtml?tradeID=93\\\" "
                       "rate.taobao.com/remarkBuyer.jhtml?tradeID=94 \\evil\"";
    seedTrades(json::array({hostile, trade(2)}));
    start();
    ASSERT_TRUE(waitForPassEnd());
    const QString all = window.logTexts().join(u'\n');
    // Only the two trades' own links are opened...
    const QString linkStart = u"https://rate.taobao.com/remarkBuyer.jhtml?tradeID="_s;
    EXPECT_EQ(linesStarting(u"正在评价第"_s),
              (QStringList{u"正在评价第1个评价链接："_s + linkStart + QString::fromStdString(tradeId(1)) + u"&spm=a1z09.1.0.0"_s,
                           u"正在评价第2个评价链接："_s + linkStart + QString::fromStdString(tradeId(2)) + u"&spm=a1z09.1.0.0"_s}))
        << qPrintable(all);
    // ...the look-alike hosts are no links at all, and what the pattern
    // found but is not a rating page's address is named once and skipped.
    const QStringList skipped = linesStarting(u"跳过不是评价页面的链接："_s);
    ASSERT_EQ(skipped.size(), 1) << qPrintable(all);
    EXPECT_TRUE(skipped.first().startsWith(u"跳过不是评价页面的链接："_s + linkStart + u"94 "_s)) << qPrintable(all);
    EXPECT_TRUE(hasLine(u"本次共评价了1页2个交易!"_s)) << qPrintable(all);
    const json log = sim.requests();
    for (const json &r : log["requests"]) {
        const std::string host = r["host"];
        EXPECT_TRUE(host == "trade.taobao.com" || host == "rate.taobao.com") << host;
        EXPECT_EQ(r["tls"], true) << r["target"];
    }
    EXPECT_TRUE(waitingIds().empty());
}

// A rating that never takes is posted on three passes, then left alone
// for the rest of the day with one line naming the trade; the next day
// it is tried again.
TEST_F(RatingWorkerTest, TradeThatNeverTakesIsLeftAloneForTheDayAfterThreePasses)
{
    seedTrades(json::array({trade(1), trade(2)}));
    ASSERT_EQ(sim.control("POST", "/__sim/rating", {{"no_effect", true}})["no_effect"], true);
    const QDateTime base(QDate(2024, 6, 1), QTime(23, 40, 0));
    setNow(base);
    newWorker().start();
    const auto passEnds = [this] {
        return window.logTexts().filter(u"本次共评价了"_s).size() + window.logTexts().count(kNothingFound);
    };
    const auto postsOf = [this](int n) {
        int count = 0;
        for (const json &a : rateActions())
            count += a["ids"][0] == tradeId(n) ? 1 : 0;
        return count;
    };
    for (int pass = 1; pass <= 4; ++pass) {
        setNow(base.addSecs(121 * (pass - 1)));
        ASSERT_TRUE(waitFor([&] { return passEnds() == pass; }, 20000)) << "pass " << pass;
    }
    const QString all = window.logTexts().join(u'\n');
    EXPECT_EQ(postsOf(1), 3) << qPrintable(all);
    EXPECT_EQ(postsOf(2), 3) << qPrintable(all);
    for (int n : {1, 2}) {
        const QString line = u"交易"_s + QString::fromStdString(tradeId(n)) + u"已评价3次仍在待评价列表中，今天不再评价。"_s;
        EXPECT_EQ(window.logTexts().count(line), 1) << qPrintable(all);
    }
    EXPECT_EQ(window.logTexts().last(), kNothingFound) << "the fourth pass posts nothing";

    // A fifth pass the same day stays quiet; after midnight both go again.
    setNow(base.addSecs(121 * 4));
    ASSERT_TRUE(waitFor([&] { return passEnds() == 5; }, 20000));
    EXPECT_EQ(postsOf(1), 3);
    EXPECT_EQ(window.logTexts().filter(u"今天不再评价"_s).size(), 2);
    setNow(QDateTime(QDate(2024, 6, 2), QTime(0, 5, 0)));
    ASSERT_TRUE(waitFor([&] { return passEnds() == 6; }, 20000));
    EXPECT_EQ(postsOf(1), 4);
    EXPECT_EQ(postsOf(2), 4);
}

// Posts that answer but change nothing bring the same links back: the pass
// ends instead of posting them again and again, and says so.
TEST_F(RatingWorkerTest, PostsWithoutEffectEndThePass)
{
    seedTrades(trades(20));
    ASSERT_EQ(sim.control("POST", "/__sim/rating", {{"no_effect", true}})["no_effect"], true);
    start();
    ASSERT_TRUE(waitForPassEnd(30000)) << "the pass did not end";
    const QString all = window.logTexts().join(u'\n');
    EXPECT_TRUE(hasLine(u"本次有15个交易评价后仍在待评价列表中，评价未生效。"_s)) << qPrintable(all);
    EXPECT_TRUE(hasLine(u"本次共评价了2页15个交易!"_s)) << qPrintable(all);
    std::map<std::string, int> posted;
    for (const json &a : rateActions())
        ++posted[a["ids"][0].get<std::string>()];
    EXPECT_EQ(posted.size(), 15u);
    for (const auto &[id, count] : posted)
        EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(waitingIds().size(), 20u);
}

// Dumps land in the Log folder whatever the account name holds, and carry
// no form token.
TEST_F(RatingWorkerTest, DumpsStayInTheLogFolderWithoutTheToken)
{
    session.setAccountName(u"../up/a\\b:c*?\"<>|.."_s);
    seedTrades(json::array({trade(1)}));
    start(0);
    ASSERT_TRUE(waitForPassEnd());
    ASSERT_TRUE(stopAndWait());

    const QString safe = u"___up_a_b_c________"_s;
    const QStringList expected{safe + u"_CommentItemList_0.htm"_s, safe + u"_Comment_Result.htm"_s,
                               safe + u"_Comment_TradeInfo.htm"_s};
    QStringList found = QDir(logDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    found.sort();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(found, sortedExpected);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{u"Log"_s});
    for (const QString &name : found) {
        QFile f(logDir + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.isEmpty()) << qPrintable(name);
        EXPECT_FALSE(bytes.contains(QByteArray::fromStdString(token))) << qPrintable(name);
    }
    EXPECT_EQ(waitingIds().size(), 0u);
}

// Passes follow each other after more than 120 whole seconds, timed from
// the end of the last pass.
TEST_F(RatingWorkerTest, NextPassAfterMoreThanTwoMinutes)
{
    seedTrades(json::array());
    const QDateTime base(QDate(2024, 6, 1), QTime(10, 0, 0, 7));
    setNow(base);
    newWorker().start();
    ASSERT_TRUE(waitForPassEnd());
    ASSERT_EQ(listRequests().size(), 1u);
    // The address is stamped with the clock's time.
    EXPECT_TRUE(QString::fromStdString(listRequests()[0]["target"]).endsWith(u"&tmp=20240601100000007"_s));

    // 120.9 s are 120 whole seconds: no pass yet, over two stop checks.
    setNow(base.addMSecs(120900));
    QThread::msleep(4500);
    EXPECT_EQ(listRequests().size(), 1u);
    setNow(base.addSecs(121));
    ASSERT_TRUE(waitFor([this] { return listRequests().size() == 2; }, 10000));
    ASSERT_TRUE(waitFor([this] { return window.logTexts().count(kNothingFound) == 2; }, 10000));
}

class RatingPool : public RatingWorkerTest, public ::testing::WithParamInterface<rating::TextOrder> {};

// The texts go out in turn or at random as the seed gives them, each with
// the buyer's nick for "{买家}".
TEST_P(RatingPool, TextsInTurnOrAtRandom)
{
    seedTrades(json::array({trade(1), trade(2), trade(3), trade(4), trade(5), trade(6)}));
    rating::RatingRules rules;
    rules.moreTexts = {u"谢谢{买家}，欢迎再来"_s, u"{买家}亲 好评"_s};
    rules.textOrder = GetParam();
    startAt(QDateTime(QDate(2024, 6, 1), QTime(10, 0)), rules, u" 好评 "_s);
    ASSERT_TRUE(waitForPassEnd());
    const QStringList pool{u" 好评 "_s, rules.moreTexts[0], rules.moreTexts[1]};
    rating::TextPool seeded(pool, rating::TextOrder::Random, 7);
    std::vector<std::pair<std::string, std::string>> expected;
    std::set<std::string> used;
    for (int n = 1; n <= 6; ++n) {
        const QString text = GetParam() == rating::TextOrder::InTurn ? pool[(n - 1) % 3] : seeded.next();
        expected.emplace_back(tradeId(n), rating::textForBuyer(text, u"买家"_s + QString::number(n)).toStdString());
        used.insert(text.toStdString());
    }
    EXPECT_EQ(postedTexts(), expected);
    EXPECT_GE(used.size(), 2u) << "a pool of one";
    EXPECT_TRUE(hasLine(u"本次共评价了1页6个交易!"_s)) << qPrintable(window.logTexts().join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Orders, RatingPool, ::testing::Values(rating::TextOrder::InTurn, rating::TextOrder::Random));

// Trades and buyers the seller named are not rated and not counted, and
// each is named once a day.
TEST_F(RatingWorkerTest, NamedBuyersAndTradesAreLeftAlone)
{
    seedTrades(json::array({trade(1), trade(2), trade(3), trade(4)}));
    rating::RatingRules rules;
    rules.skipTrades = {QString::fromStdString(tradeId(2))};
    rules.skipBuyers = {u"买家3"_s};
    const QDateTime base(QDate(2024, 6, 1), QTime(23, 50));
    startAt(base, rules);
    ASSERT_TRUE(waitFor([this] { return passEnds() == 1; }, 20000));
    setNow(base.addSecs(121));
    ASSERT_TRUE(waitFor([this] { return passEnds() == 2; }, 20000));
    const QString all = window.logTexts().join(u'\n');
    EXPECT_EQ(postedTexts(), (std::vector<std::pair<std::string, std::string>>{{tradeId(1), "好评"}, {tradeId(4), "好评"}}));
    EXPECT_TRUE(hasLine(u"本次共评价了1页2个交易!"_s)) << qPrintable(all);
    EXPECT_EQ(window.logTexts().last(), kNothingFound) << qPrintable(all);
    const QString tradeLine = u"交易"_s + QString::fromStdString(tradeId(2)) + u"在不自动评价名单中，已跳过。"_s;
    const QString buyerLine = u"买家“买家3”在不自动评价名单中，交易"_s + QString::fromStdString(tradeId(3)) + u"已跳过。"_s;
    EXPECT_EQ(window.logTexts().count(tradeLine), 1) << qPrintable(all);
    EXPECT_EQ(window.logTexts().count(buyerLine), 1) << qPrintable(all);
    // Once known, the buyer's trade is not even opened again that day.
    EXPECT_EQ(sim.requests("path=/remarkBuyer.jhtml?tradeID=" + tradeId(3))["requests"].size(), 1u);
    EXPECT_EQ(waitingIds(), (std::set<std::string>{tradeId(2), tradeId(3)}));

    // The next day names them again.
    setNow(QDateTime(QDate(2024, 6, 2), QTime(0, 5)));
    ASSERT_TRUE(waitFor([this] { return passEnds() == 3; }, 20000));
    EXPECT_EQ(window.logTexts().count(tradeLine), 2);
    EXPECT_EQ(window.logTexts().count(buyerLine), 2);
    EXPECT_EQ(rateActions().size(), 2u);
}

// The rating page writes a nick's quotes, "&", "<" and ">" as character
// references: the log, the rating text and the list of buyers left alone
// use the nick as the buyer wrote it.
TEST_F(RatingWorkerTest, NicksWithMarkupCharactersAreTheBuyersOwn)
{
    const std::string rated = "tom&jerry \"1\" <x> 'y'";
    const std::string named = "a&b";
    json first = trade(1);
    first["buyer"] = rated;
    json second = trade(2);
    second["buyer"] = named;
    seedTrades(json::array({first, second}));
    rating::RatingRules rules;
    rules.skipBuyers = {QString::fromStdString(named)};
    startAt(QDateTime(QDate(2024, 6, 1), QTime(10, 0)), rules, u"谢谢{买家}"_s);
    ASSERT_TRUE(waitForPassEnd());
    const QString all = window.logTexts().join(u'\n');
    EXPECT_TRUE(hasLine(successLine(rated))) << qPrintable(all);
    EXPECT_EQ(postedTexts(), (std::vector<std::pair<std::string, std::string>>{{tradeId(1), "谢谢" + rated}}));
    EXPECT_TRUE(hasLine(u"买家“a&b”在不自动评价名单中，交易"_s + QString::fromStdString(tradeId(2)) + u"已跳过。"_s))
        << qPrintable(all);
}

// The rating page writes its values, and the order IDs in its field names,
// as markup ("&amp;", "&quot;", "&lt;", "&#39;"): the post carries the
// characters they stand for, in GBK, as a browser's does. The simulator
// refuses a field that comes back otherwise, and a trade or order it does
// not know.
TEST_F(RatingWorkerTest, PageValuesArePostedAsTheCharactersTheyStandFor)
{
    const std::string markup = "&\"<'>中";
    json texts = trade(1);
    texts["buyer"] = "tom" + markup;
    texts["orders"] = json::array({{{"id", tradeId(1)}, {"title", "T恤" + markup}, {"sku_id", "1&2"}}});
    json ids = trade(2, true, 2);
    ids["id"] = tradeId(2) + markup;
    for (json &order : ids["orders"])
        order["id"] = order["id"].get<std::string>() + markup;
    seedTrades(json::array({texts, ids}));
    const auto page = sim.get("rate.taobao.com", "/remarkBuyer.jhtml?tradeID=" + tradeId(1), {"Cookie: " + cookies.toStdString()});
    ASSERT_TRUE(page.ok) << page.error;
    ASSERT_NE(Charset::decodeGbk(QByteArray::fromStdString(page.body)).indexOf(u"value=\"tom&amp;&quot;&lt;&#39;&gt;中\""_s), -1);

    start(1, u"好评"_s);
    ASSERT_TRUE(waitForPassEnd());
    EXPECT_TRUE(hasLine(u"本次共评价了1页2个交易!"_s)) << qPrintable(window.logTexts().join(u'\n'));
    const json actions = rateActions();
    ASSERT_EQ(actions.size(), 2u);
    for (const json &a : actions) {
        const std::string id = a["ids"][0];
        EXPECT_EQ(a["error"], nullptr) << id << " " << a.value("fields", json()).dump();
        EXPECT_EQ(a["changed"], json::array({id}));
        EXPECT_EQ(a["contents"].size(), id == tradeId(1) ? 1u : 2u) << id;
    }
    EXPECT_TRUE(waitingIds().empty());
    EXPECT_TRUE(hasLine(successLine("tom" + markup)));
}

// At most the limit of ratings taken a day: the pass that reaches it says
// so, the rest wait for the next day, and the count survives a restart.
TEST_F(RatingWorkerTest, DailyLimitHoldsTheRestUntilTheNextDay)
{
    const QString file = dir.filePath(u"kwdba.dat"_s);
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, file));
    seedTrades(trades(7));
    rating::RatingRules rules;
    rules.dailyLimit = 3;
    const QDateTime base(QDate(2024, 6, 1), QTime(23, 50));
    const QString limitLine = u"今天已评价3个交易，达到每日评价上限，其余交易明天再评价。"_s;
    setNow(base);
    const auto startRated = [&] {
        TCheckCommentThr &w = newWorker();
        w.DatabasePath = file;
        w.Rules = rules;
        w.start();
    };
    startRated();
    ASSERT_TRUE(waitFor([this] { return passEnds() >= 1; }, 20000));
    EXPECT_EQ(rateActions().size(), 3u);
    EXPECT_EQ(window.logTexts().count(limitLine), 1) << qPrintable(window.logTexts().join(u'\n'));
    EXPECT_TRUE(hasLine(u"本次共评价了1页3个交易!"_s));

    // A new worker the same day counts what the record holds: no list read.
    ASSERT_TRUE(stopAndWait());
    const std::size_t listsBefore = listRequests().size();
    setNow(base.addSecs(300));
    startRated();
    ASSERT_TRUE(waitFor([&] { return window.logTexts().count(limitLine) == 2; }, 20000));
    EXPECT_EQ(listRequests().size(), listsBefore);
    EXPECT_EQ(rateActions().size(), 3u);

    // After midnight the next three go.
    setNow(QDateTime(QDate(2024, 6, 2), QTime(0, 1)));
    ASSERT_TRUE(waitFor([&] { return window.logTexts().count(limitLine) == 3; }, 20000));
    EXPECT_EQ(rateActions().size(), 6u);
    EXPECT_EQ(waitingIds().size(), 1u);
}

// The record: one row per attempt, as the simulator saw the posts; whether
// the trade left the waiting list is filled in by a later read of the list.
TEST_F(RatingWorkerTest, RecordMatchesTheSimulatorsRateActions)
{
    const QString file = dir.filePath(u"kwdba.dat"_s);
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, file));
    seedTrades(json::array({trade(1), trade(2), trade(3)}));
    // Trade 1's rating page is a login page: no form, no post.
    sim.misbehave({{"kind", "login"}, {"host", "rate.taobao.com"}, {"method", "GET"},
                   {"path", "/remarkBuyer.jhtml?tradeID=" + tradeId(1)}, {"count", -1}});
    const QDateTime base(QDate(2024, 6, 1), QTime(10, 0, 0));
    setNow(base);
    newWorker().CommentText = u"好评, \"谢谢\""_s;
    worker->DatabasePath = file;
    worker->start();
    ASSERT_TRUE(waitForPassEnd());
    // The next pass reads the list again: only trade 1 is still there.
    setNow(base.addSecs(121));
    ASSERT_TRUE(waitFor([this] { return window.logTexts().filter(u"本次共评价了"_s).size() == 2; }, 20000))
        << qPrintable(window.logTexts().join(u'\n'));
    ASSERT_TRUE(stopAndWait());

    store::Database db;
    ASSERT_TRUE(db.open(file, QString::fromLatin1(store::kDatabasePassword)));
    const QList<rating::RatingRecord> records = rating::RatingRecordTable(db).all(u"rate_shop"_s);
    ASSERT_EQ(records.size(), 4) << qPrintable(window.logTexts().join(u'\n'));
    const auto row = [&](int i) {
        const rating::RatingRecord &r = records[i];
        return std::tuple(r.time, r.tradeId.toStdString(), r.buyerNick, r.text, r.answer, r.leftList);
    };
    const QString noForm = QString::fromUtf16(rating::kAnswerNoForm);
    const QString taken = QString::fromUtf16(rating::kAnswerTaken);
    EXPECT_EQ(row(0), std::tuple(base, tradeId(1), QString(), worker->CommentText, noForm, std::optional<bool>(false)));
    EXPECT_EQ(row(1), std::tuple(base, tradeId(2), u"买家2"_s, worker->CommentText, taken, std::optional<bool>(true)));
    EXPECT_EQ(row(2), std::tuple(base, tradeId(3), u"买家3"_s, worker->CommentText, taken, std::optional<bool>(true)));
    EXPECT_EQ(row(3), std::tuple(base.addSecs(121), tradeId(1), QString(), worker->CommentText, noForm,
                                 std::optional<bool>()));
    // Every post the simulator took is in the record with what it got.
    const json actions = rateActions();
    ASSERT_EQ(actions.size(), 2u);
    for (const json &a : actions) {
        const std::string id = a["ids"][0];
        const auto match = std::find_if(records.begin(), records.end(),
                                        [&](const rating::RatingRecord &r) { return r.tradeId.toStdString() == id; });
        ASSERT_NE(match, records.end()) << id;
        for (const auto &[order, contents] : a["contents"].items())
            EXPECT_EQ(contents, match->text.toStdString()) << order;
        EXPECT_EQ(match->answer == taken, a["error"] == nullptr) << id;
        EXPECT_EQ(match->leftList, std::optional<bool>(!a["changed"].empty())) << id;
    }

    // The spreadsheet export keeps the text's comma and quotes in its cell.
    const QByteArray csv = rating::recordsCsv(records);
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF\"时间\",\"交易号\",\"买家\",\"评价内容\",\"评价结果\",\"已离开待评价列表\"\r\n"))
        << csv.toStdString();
    EXPECT_TRUE(csv.contains(QByteArray::fromStdString("\"2024-06-01 10:00:00\",\"" + tradeId(2) +
                                                       "\",\"买家2\",\"好评, \"\"谢谢\"\"\",\"评价成功\",\"是\"\r\n")))
        << csv.toStdString();
}

// A record that cannot be written is said once; the rating goes on.
TEST_F(RatingWorkerTest, RatingGoesOnWithoutTheRecord)
{
    seedTrades(json::array({trade(1), trade(2)}));
    newWorker().DatabasePath = dir.filePath(u"missing.dat"_s);
    worker->start();
    ASSERT_TRUE(waitForPassEnd());
    EXPECT_EQ(linesStarting(u"评价记录无法保存:"_s).size(), 1) << qPrintable(window.logTexts().join(u'\n'));
    EXPECT_TRUE(hasLine(u"本次共评价了1页2个交易!"_s));
    EXPECT_TRUE(waitingIds().empty());
}

} // namespace

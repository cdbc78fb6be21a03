// Every job against the simulator while one of its requests goes wrong:
// error statuses, a connection cut mid-body, a reply that trickles past the
// time-out, a body that never ends, a blocked page and a logout half-way.
// Whatever happens, the job ends in bounded time and what it reports (log
// lines, grid, status) agrees with the simulator's own shop: no success
// claimed for what failed, no row lost without a failure named.
#include "items/ItemModel.h"
#include "items/TReadItemPriceThr.h"
#include "items/TSellerThr.h"
#include "rating/TCheckCommentThr.h"
#include "session/MarketSession.h"
#include "shelving/ShelvingJob.h"
#include "shelving/TUpDownItemThr.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "update/ReleaseCheck.h"
#include "update/TDownloadFile.h"
#include "web/Charset.h"
#include "worker/PageDump.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RecordingUpdateWindow.h"
#include "RecordingWindow.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

namespace {

using namespace Qt::StringLiterals;
using nlohmann::json;
using testsupport::waitFor;

// Every request's time-outs come down to about this (the shipped ones are
// minutes); a normal reply from the simulator takes milliseconds.
constexpr double kTimeoutMs = 1500;
// The bound on a whole job: failing it is a hang, not a slow run.
constexpr int kJobBoundMs = 90000;

enum class Job {
    Listing,
    Delete,
    OffShelf,
    PriceEdit,
    CorrespondingPrices,
    Rating,
    UpShelf,
    DownShelf,
    OnlineCheck,
    UpdateCheck,
    Download,
};

struct JobSpec {
    Job job;
    const char *name;
    // The request that matters: host, method (empty: any), path prefix.
    std::string host;
    std::string method;
    std::string path;
    // Matching requests let through first, so the fault lands mid-job.
    int after;
    // Attempts the job makes at one request: the fault lasts that long.
    int attempts;
    bool hasSession;
};

const std::string kSeller = "sell.taobao.com";
const std::string kListPath = "/auction/merchandise/auction_list.htm";

const JobSpec kJobs[] = {
    {Job::Listing, "Listing", kSeller, "GET", kListPath + "?", 1, 2, true},
    {Job::Delete, "Delete", kSeller, "GET", kListPath + "?type=11&event_submit_do_delete=1", 1, 1, true},
    {Job::OffShelf, "OffShelf", kSeller, "GET", kListPath + "?type=11&event_submit_do_delete=&event_submit_do_off_shelf", 1, 1, true},
    {Job::PriceEdit, "PriceEdit", kSeller, "GET", "/auction/merchandise/auction_list.json", 1, 2, true},
    {Job::CorrespondingPrices, "CorrespondingPrices", "item.taobao.com", "GET", "/item.htm", 1, 1, false},
    {Job::Rating, "Rating", "rate.taobao.com", "POST", "/remarkBuyer.jhtml", 1, 2, true},
    {Job::UpShelf, "UpShelf", kSeller, "POST", kListPath, 1, 3, true},
    {Job::DownShelf, "DownShelf", kSeller, "POST", kListPath, 1, 3, true},
    {Job::OnlineCheck, "OnlineCheck", kSeller, "GET", kListPath, 0, 3, true},
    {Job::UpdateCheck, "UpdateCheck", "update.brindlevoxtar.net", "GET", "/update.asp", 0, 1, false},
    {Job::Download, "Download", "download.brindlevoxtar.net", "GET", "/", 0, 3, false},
};

struct FaultSpec {
    const char *name;
    json rule;
    bool needsSession; // only where the job has a logged-in session
};

const FaultSpec kFaults[] = {
    {"Status500", {{"kind", "status"}, {"status", 500}}, false},
    {"Status502", {{"kind", "status"}, {"status", 502}}, false},
    {"Status404", {{"kind", "status"}, {"status", 404}}, false},
    {"CutMidBody", {{"kind", "cut"}}, false},
    // 8 bytes every 150 ms: a page would take minutes, the shortest reply
    // longer than the time-out.
    {"Trickle", {{"kind", "trickle"}, {"piece_bytes", 8}, {"pause_ms", 150}}, false},
    // As fast as the client reads: the body cap ends it.
    {"EndlessFlood", {{"kind", "endless"}}, false},
    // Steadily (2.5 KB/s), under any body cap for far longer than the
    // time-out.
    {"EndlessSlow", {{"kind", "endless"}, {"piece_bytes", 256}, {"pause_ms", 100}}, false},
    {"BlockedPage", {{"kind", "security"}}, false},
    {"Logout", {{"kind", "logout"}}, true},
};

struct Case {
    JobSpec job;
    FaultSpec fault;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.job.name << " under " << c.fault.name; }

std::vector<Case> allCases()
{
    std::vector<Case> out;
    for (const JobSpec &j : kJobs)
        for (const FaultSpec &f : kFaults)
            if (j.hasSession || !f.needsSession)
                out.push_back({j, f});
    return out;
}

std::string itemId(int n) { return std::to_string(700000 + n); }

json item(int n, double price, const std::string &code = "")
{
    return {{"id", itemId(n)}, {"title", "宝贝" + std::to_string(n)}, {"price", price}, {"stock", 5},
            {"sales", 1},      {"post_time", "2024-01-02 03:04"},      {"code", code}};
}

QStringList linesStarting(const QStringList &log, const QString &start)
{
    QStringList out;
    for (const QString &l : log)
        if (l.startsWith(start))
            out << l;
    return out;
}

bool anyLineContains(const QStringList &log, const QString &part)
{
    for (const QString &l : log)
        if (l.contains(part))
            return true;
    return false;
}

class FaultRunTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY", QFile::encodeName(sim.updateKeyFile()));
        ASSERT_TRUE(dir.isValid());
        dump = std::make_unique<PageDump>(dir.path() + u"/"_s);
        // The logged-in browser: follows redirects, gives up a load after
        // its time-out or past its size cap, and answers an empty page for
        // a load that failed, as the window's browser does.
        window.browserAnswer = [this](const QString &url) { return browserLoad(url); };
    }

    void TearDown() override
    {
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY");
    }

    QString browserLoad(const QString &url)
    {
        const QUrl u(url);
        auto client = sim.tlsClient(u.host().toStdString());
        client->set_follow_location(true);
        client->set_read_timeout(std::chrono::milliseconds(int(kTimeoutMs)));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(kTimeoutMs));
        std::string body;
        const httplib::Headers headers = {{"Cookie", cookies}};
        const auto res = client->Get(u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(), headers,
                                     [&](const char *data, size_t len) {
                                         body.append(data, len);
                                         return body.size() < (8u << 20) && std::chrono::steady_clock::now() < deadline;
                                     });
        if (!res)
            return {};
        return Charset::decodeGbk(QByteArray::fromStdString(body));
    }

    void login(const std::string &account)
    {
        cookies = sim.login(account)["cookie_header"].get<std::string>();
        session.setSessionCookies(QString::fromStdString(cookies));
        session.setAccountName(QString::fromStdString(account));
    }

    void openDatabase()
    {
        const QString file = dir.filePath(u"kwdba.dat"_s);
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, file));
        QString error;
        ASSERT_TRUE(db.open(file, QString::fromLatin1(store::kDatabasePassword), &error)) << qPrintable(error);
    }

    // The fault on the job's own request, from its `after`th on.
    void armFault()
    {
        const Case &c = GetParam();
        json rule = c.fault.rule;
        rule["host"] = c.job.host;
        rule["path"] = c.job.path;
        if (!c.job.method.empty())
            rule["method"] = c.job.method;
        rule["after"] = c.job.after;
        rule["count"] = c.job.attempts;
        sim.misbehave(rule);
    }

    // How often the fault was applied; 0 when the job never came to it.
    int faultsApplied()
    {
        int n = 0;
        const json all = sim.requests();
        for (const json &r : all["requests"])
            if (!r["misbehaved"].is_null())
                ++n;
        return n;
    }

    std::set<std::string> shopIds(bool onSale)
    {
        std::set<std::string> ids;
        const json state = sim.state("items=all");
        for (const json &i : state["items"])
            if (i["on_sale"].get<bool>() == onSale)
                ids.insert(i["id"].get<std::string>());
        return ids;
    }

    std::map<std::string, std::string> shopPrices()
    {
        std::map<std::string, std::string> prices;
        const json state = sim.state("items=all");
        for (const json &i : state["items"])
            prices[i["id"].get<std::string>()] = i["price"].is_string() ? i["price"].get<std::string>() : i["price"].dump();
        return prices;
    }

    std::unique_ptr<TSellerThr> startSeller()
    {
        auto w = std::make_unique<TSellerThr>(window, session, db, *dump);
        w->SellerName = session.accountName();
        w->setPauseScale(0);
        w->setTimeoutScale(kTimeoutMs / 300000.0);
        w->start();
        return w;
    }

    bool runSellerJob(TSellerThr &w, int job)
    {
        const int before = window.sellerDoneCount();
        w.handJob(job);
        return waitFor([&] { return window.sellerDoneCount() > before; }, kJobBoundMs);
    }

    static void endSeller(std::unique_ptr<TSellerThr> &w)
    {
        w->shutDown();
        EXPECT_TRUE(w->wait(30000)) << "the item worker did not end";
    }

    void listing();
    void deleteOrOffShelf(bool deleting);
    void priceEdit();
    void correspondingPrices();
    void rating();
    void shelving(int job);
    void updateCheck();
    void download();

    testsupport::SimulatorProcess sim;
    QTemporaryDir dir;
    store::Database db;
    MarketSession session;
    RecordingWindow window;
    std::string cookies;
    std::unique_ptr<PageDump> dump;
};

// Listing: what the grid shows is in the shop, once; a listing that says it
// is complete shows every item on sale; one that is not names the failure.
void FaultRunTest::listing()
{
    sim.seed({{"items", 100}, {"warehouse", 5}, {"seed", 7}});
    login("fault_list");
    openDatabase();
    auto w = startSeller();
    w->PriceDisStr.clear();
    armFault();
    ASSERT_TRUE(runSellerJob(*w, TSellerThr::ListItems)) << "the listing did not end";
    endSeller(w);

    const std::set<std::string> onSale = shopIds(true);
    std::multiset<std::string> shown;
    for (const RecordingWindow::GridRow &row : window.rows())
        shown.insert(row.item.itemId.toStdString());
    const std::set<std::string> shownOnce(shown.begin(), shown.end());
    EXPECT_EQ(shown.size(), shownOnce.size()) << "a row shown twice";
    for (const std::string &id : shownOnce)
        EXPECT_EQ(onSale.count(id), 1u) << id << " is not on sale";

    const QStringList log = window.logTexts();
    const QStringList done = linesStarting(log, u"检测完成，共读取"_s);
    if (shownOnce == onSale) {
        EXPECT_EQ(done, QStringList{u"检测完成，共读取"_s + QString::number(onSale.size()) + u"个宝贝."_s}) << log.join(u'\n').toStdString();
    } else {
        EXPECT_TRUE(done.isEmpty()) << "claims a complete listing with " << shownOnce.size() << " of "
                                    << onSale.size() << " rows:\n" << log.join(u'\n').toStdString();
        EXPECT_TRUE(anyLineContains(log, u"失败"_s)) << "rows missing without a failure named:\n"
                                                     << log.join(u'\n').toStdString();
    }
}

// Delete and off shelf (through the browser): only ticked items change; a
// batch whose load failed says so and is not reported as sent.
void FaultRunTest::deleteOrOffShelf(bool deleting)
{
    json items = json::array();
    for (int n = 0; n < 50; ++n)
        items.push_back(item(n, 10));
    sim.seed({{"items", items}});
    login("fault_del");
    openDatabase();
    auto w = startSeller();
    QList<TSellerThr::ItemsListLine> lines;
    std::set<std::string> ticked;
    for (int n = 0; n < 45; ++n) {
        lines.append({QString::fromStdString(itemId(n)), u"宝贝"_s + QString::number(n)});
        ticked.insert(itemId(n));
    }
    w->ItemsList = lines;
    armFault();
    ASSERT_TRUE(runSellerJob(*w, deleting ? TSellerThr::DeleteChecked : TSellerThr::OffShelf)) << "the job did not end";
    endSeller(w);

    std::set<std::string> changed;
    const json acts = sim.actions(deleting ? "delete" : "off_shelf");
    for (const json &a : acts)
        for (const json &id : a["changed"])
            changed.insert(id.get<std::string>());
    for (const std::string &id : changed)
        EXPECT_EQ(ticked.count(id), 1u) << id << " changed without being ticked";
    const std::set<std::string> left = shopIds(true);
    for (const std::string &id : changed)
        EXPECT_EQ(left.count(id), 0u) << id;

    const QStringList log = window.logTexts();
    const QString doing = deleting ? u"正在删除第"_s : u"正在下架第"_s;
    const QString failed = deleting ? u"Webbrowser删除宝贝失败:"_s : u"Webbrowser下架宝贝失败:"_s;
    EXPECT_EQ(linesStarting(log, doing).size(), 3) << log.join(u'\n').toStdString();
    // Each batch the simulator did not carry out is named as failed, and
    // none is said to be sent that was not carried out.
    int batchesDone = 0;
    for (const json &a : acts)
        batchesDone += a["changed"].empty() ? 0 : 1;
    const int batchesFailed = int(linesStarting(log, failed).size());
    const int said = int(log.count(deleting ? u"webbrowser删除返回0."_s : u"webbrowser下架返回0."_s));
    EXPECT_GE(batchesDone + batchesFailed, 3) << "a batch neither done nor failed:\n" << log.join(u'\n').toStdString();
    EXPECT_LE(said, batchesDone) << log.join(u'\n').toStdString();
    if (deleting) {
        EXPECT_EQ(log.last(), u"删除宝贝完毕..."_s);
    }
}

// Price edit: every row logged as changed has its new price in the shop.
void FaultRunTest::priceEdit()
{
    json items = json::array();
    for (int n = 1; n <= 4; ++n)
        items.push_back(item(n, 10 * n));
    sim.seed({{"items", items}});
    login("fault_price");
    openDatabase();
    auto w = startSeller();
    ASSERT_TRUE(runSellerJob(*w, TSellerThr::ListItems));
    QList<TSellerThr::ItemsListLine> lines;
    for (int n = 1; n <= 4; ++n)
        lines.append({QString::fromStdString(itemId(n)), QString::number(10 * n) + u".00"_s});
    w->ItemsList = lines;
    w->PriceType = TSellerThr::Add;
    w->PriceValue = 1;
    w->WebExecute = false;
    const int before = int(window.logTexts().size());
    armFault();
    ASSERT_TRUE(runSellerJob(*w, TSellerThr::EditPrices)) << "the price edit did not end";
    endSeller(w);

    const QStringList log = window.logTexts().mid(before);
    const std::map<std::string, std::string> prices = shopPrices();
    // "正在修改第N个宝贝的价格..." is followed by that row's outcome.
    int reported = 0;
    for (qsizetype i = 0; i + 1 < log.size(); ++i) {
        static const QRegularExpression doing(u"^正在修改第(\\d+)个宝贝的价格\\.\\.\\.$"_s);
        const auto m = doing.match(log[i]);
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
        const std::string id = itemId(n);
        ++reported;
        // An edit refused for its form token may fetch a fresh one before
        // its outcome.
        qsizetype at = i + 1;
        while (at + 1 < log.size() && (log[at].contains(u"token"_s) || log[at].startsWith(u"表单令牌已失效"_s)))
            ++at;
        const bool success = log[at] == u"修改宝贝价格成功."_s;
        EXPECT_TRUE(success || log[at].startsWith(u"修改宝贝价格失败:"_s)) << qPrintable(log[at]);
        if (success) {
            EXPECT_EQ(std::stod(prices.at(id)), 10 * n + 1) << "row " << n << " logged as changed";
        }
    }
    EXPECT_EQ(reported, 4) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(u"修改宝贝价格贝完毕..."_s));
    // The read-back confirms no more items than really have their new price.
    static const QRegularExpression summary(u"^(\\d+)个宝贝价格已确认，(\\d+)个未生效$"_s);
    const auto m = summary.match(log.last());
    ASSERT_TRUE(m.hasMatch()) << qPrintable(log.last());
    int changed = 0;
    for (int n = 1; n <= 4; ++n)
        changed += std::stod(prices.at(itemId(n))) == 10 * n + 1 ? 1 : 0;
    EXPECT_LE(m.captured(1).toInt(), changed);
    EXPECT_EQ(m.captured(1).toInt() + m.captured(2).toInt(), 4);
}

// Corresponding prices: a row gets a price only when its page was read, and
// then the source's own.
void FaultRunTest::correspondingPrices()
{
    json sources = json::array();
    for (int n = 1; n <= 3; ++n)
        sources.push_back({{"id", std::to_string(900000 + n)}, {"title", "源"}, {"price", 10 + n}, {"hidden_field", true}});
    sim.seed({{"items", json::array({item(1, 10)})}, {"sources", sources}});
    for (int n = 1; n <= 3; ++n) {
        SellerItem row;
        row.itemId = QString::fromStdString(itemId(n));
        row.merchantCode = QString::number(900000 + n);
        window.addItemToCList(row, true);
    }
    armFault();
    TReadItemPriceThr reader(window);
    reader.setTimeoutScale(kTimeoutMs / 300000.0);
    reader.start();
    if (!reader.wait(kJobBoundMs)) {
        ADD_FAILURE() << "the price reader did not end";
        reader.requestStop();
        reader.wait();
    }
    const QStringList log = window.logTexts();
    int successes = 0;
    for (int row = 0; row < 3; ++row) {
        const QString cell = window.gridCellText(row, ItemModel::ColCorrespondingPrice);
        if (!cell.isEmpty()) {
            ++successes;
            EXPECT_EQ(cell, QString::number(11 + row) + u".00"_s);
        }
    }
    EXPECT_EQ(log.count(u"...成功."_s), successes) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.count(u"...成功."_s) + log.count(u"...失败."_s), 3) << log.join(u'\n').toStdString();
}

json trade(int n)
{
    return {{"id", std::to_string(3900000000000LL + n)}, {"buyer", "买家" + std::to_string(n)}, {"buyer_rated", true}};
}

// Rating: every buyer named as rated has left the waiting list.
void FaultRunTest::rating()
{
    sim.seed({{"items", 5}, {"trades", json::array({trade(1), trade(2), trade(3)})}});
    login("fault_rate");
    const std::set<std::string> waitingBefore = sim.waitingTradeIds();
    ASSERT_EQ(waitingBefore.size(), 3u);
    const json before = sim.state();
    std::map<std::string, std::string> tradeOfBuyer;
    for (const json &t : before["trades"])
        tradeOfBuyer[t["buyer"].get<std::string>()] = t["id"].get<std::string>();
    armFault();
    TCheckCommentThr worker(window, session, *dump);
    worker.CommentType = 1;
    worker.CommentText = u"好评"_s;
    worker.TBCookies = QString::fromStdString(cookies);
    worker.setPauseScale(0);
    worker.setTimeoutScale(kTimeoutMs / 90000.0);
    worker.start();
    const bool passEnded = waitFor(
        [&] {
            const QStringList log = window.logTexts();
            return !linesStarting(log, u"本次共评价了"_s).isEmpty() || log.contains(u"本次没有发现需要评价的交易!"_s);
        },
        kJobBoundMs);
    worker.Stop = true;
    EXPECT_TRUE(worker.wait(30000)) << "the rating worker did not end";
    ASSERT_TRUE(passEnded) << "the pass did not end";

    const std::set<std::string> waiting = sim.waitingTradeIds();
    const QStringList log = window.logTexts();
    const QString prefix = session.accountName() + u" 成功评价了与买家“"_s;
    for (const QString &line : linesStarting(log, prefix)) {
        const std::string buyer = line.mid(prefix.size()).section(u'”', 0, 0).toStdString();
        ASSERT_TRUE(tradeOfBuyer.count(buyer)) << qPrintable(line);
        EXPECT_EQ(waiting.count(tradeOfBuyer[buyer]), 0u) << "reported rated but still waiting: " << buyer;
    }
    // A trade left waiting was named as failed.
    if (!waiting.empty()) {
        EXPECT_TRUE(anyLineContains(log, u"异常"_s) || anyLineContains(log, u"失败"_s) || anyLineContains(log, u"未生效"_s))
            << log.join(u'\n').toStdString();
    }
}

// Shelving: the items each reply line says were moved are what moved.
void FaultRunTest::shelving(int job)
{
    sim.seed({{"items", 100}, {"warehouse", 35}, {"seed", 5}});
    login("fault_shelf");
    const std::set<std::string> onSaleBefore = shopIds(true);
    armFault();
    RecordingWindow shelfWindow;
    TUpDownItemThr worker(shelfWindow, *dump);
    worker.TBCookie = QString::fromStdString(cookies);
    worker.ExecType = job;
    worker.StayOnlineCount = 10;
    worker.setPauseScale(0);
    worker.setTimeoutScale(kTimeoutMs / 90000.0);
    worker.start();
    if (!worker.wait(kJobBoundMs)) {
        ADD_FAILURE() << "the shelving job did not end";
        worker.requestStop();
        worker.wait();
    }
    const QStringList log = shelfWindow.upDownLogs();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), u"程序执行完成，线程退出..."_s);
    const std::string text = log.join(u'\n').toStdString();

    if (job == OnlineCheckJob) {
        // Logged in all along unless the fault was a logout: a failed read
        // is not a logged-out account.
        const std::string fault = GetParam().fault.name;
        EXPECT_FALSE(log.contains(u"在线状态正常..."_s)) << text;
        if (fault == "Logout") {
            EXPECT_TRUE(log.contains(u"账号已经掉线，请重新登录。"_s)) << text;
        } else if (fault != "BlockedPage") {
            EXPECT_TRUE(linesStarting(log, u"刷新在线状态失败："_s).size() == 1 && !log.contains(u"账号已经掉线，请重新登录。"_s))
                << "a failed read taken for a logout:\n" << text;
        }
        return;
    }
    // Each "...返回：上架成功：共N个宝贝。" is a post the shop carried out.
    static const QRegularExpression moved(u"^\\.\\.\\.返回：(上架|下架)成功：共(\\d+)个宝贝。$"_s);
    int reportedMoved = 0;
    for (const QString &line : log) {
        const auto m = moved.match(line);
        if (m.hasMatch())
            reportedMoved += m.captured(2).toInt();
    }
    const std::set<std::string> onSaleAfter = shopIds(true);
    int reallyMoved = 0;
    for (const json &a : sim.actions(job == UpShelfJob ? "up_shelf" : "off_shelf"))
        reallyMoved += int(a["changed"].size());
    // A post whose answer was lost may have been carried out all the same,
    // but none is reported that was not; each post's outcome is named.
    EXPECT_LE(reportedMoved, reallyMoved) << text;
    for (const QString &line : linesStarting(log, u"...返回："_s))
        EXPECT_GT(line.size(), 6) << "a post's outcome left blank:\n" << text;
    if (job == OffShelfJob) {
        EXPECT_GE(onSaleAfter.size(), 10u) << "more taken off than asked";
        if (log.contains(u"下架完成，程序退出。"_s)) {
            EXPECT_EQ(onSaleAfter.size(), 10u) << "claims done:\n" << text;
        }
    } else {
        EXPECT_GE(onSaleAfter.size(), onSaleBefore.size());
    }
}

// Update check: a reply is only taken when it is the service's own.
void FaultRunTest::updateCheck()
{
    armFault();
    const std::optional<UpdateReply> reply = UpdateReply::query(nullptr, int(kTimeoutMs));
    if (reply) {
        // Whatever came back is either the real release or refused.
        const QString refusal = ReleaseVerifier::fromEnvironment().refusal(*reply);
        if (reply->versionNumber == 202) {
            EXPECT_TRUE(refusal.isEmpty()) << qPrintable(refusal);
        }
        else
            EXPECT_FALSE(refusal.isEmpty()) << "an answer that is not the service's was taken";
    }
    const std::string fault = GetParam().fault.name;
    if (fault != "BlockedPage") {
        EXPECT_FALSE(reply.has_value()) << "a failed check gave a reply";
    }
}

// Download: the release is in place (and said to be) only when it arrived
// whole; otherwise the failure shows and the folder holds nothing of it.
void FaultRunTest::download()
{
    const std::optional<UpdateReply> r = UpdateReply::query();
    ASSERT_TRUE(r.has_value());
    armFault();
    QTemporaryDir appDir;
    RecordingUpdateWindow updateWindow;
    TDownloadFile worker(updateWindow, ReleaseVerifier::fromEnvironment());
    worker.setRelease(*r, appDir.path());
    worker.RetryDelayMs = 20;
    worker.ReadTimeoutMs = int(kTimeoutMs);
    worker.start();
    if (!worker.wait(kJobBoundMs)) {
        ADD_FAILURE() << "the download did not end";
        worker.requestStop();
        worker.wait();
    }
    const QStringList statuses = updateWindow.statuses();
    ASSERT_FALSE(statuses.isEmpty());
    const bool inPlace = QFileInfo::exists(worker.SavePath);
    if (worker.DownUpdateOK) {
        EXPECT_TRUE(inPlace);
        EXPECT_EQ(QFileInfo(worker.SavePath).size(), r->size.toLongLong());
    } else {
        EXPECT_FALSE(inPlace) << "a release left in place after a failed download";
        EXPECT_TRUE(statuses.last().startsWith(u"发生异常："_s)) << qPrintable(statuses.last());
    }
    // Three attempts, all hit: nothing can have arrived whole.
    EXPECT_FALSE(worker.DownUpdateOK.load());
    const QStringList files = QDir(appDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(files.isEmpty()) << qPrintable(files.join(u", "_s));
}

TEST_P(FaultRunTest, JobEndsAndReportsOnlyWhatHappened)
{
    switch (GetParam().job.job) {
    case Job::Listing: listing(); break;
    case Job::Delete: deleteOrOffShelf(true); break;
    case Job::OffShelf: deleteOrOffShelf(false); break;
    case Job::PriceEdit: priceEdit(); break;
    case Job::CorrespondingPrices: correspondingPrices(); break;
    case Job::Rating: rating(); break;
    case Job::UpShelf: shelving(UpShelfJob); break;
    case Job::DownShelf: shelving(OffShelfJob); break;
    case Job::OnlineCheck: shelving(OnlineCheckJob); break;
    case Job::UpdateCheck: updateCheck(); break;
    case Job::Download: download(); break;
    }
    if (HasFatalFailure())
        return;
    EXPECT_GT(faultsApplied(), 0) << "the fault never reached the job";
}

INSTANTIATE_TEST_SUITE_P(EveryJob, FaultRunTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.job.name) + "_" + info.param.fault.name;
                         });

} // namespace

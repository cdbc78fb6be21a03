// Scheduled shelving against the marketplace simulator: the shelving worker
// with the recording window, cross-checked against the simulator's own
// shop; and the simulator's warehouse list and shelf posts themselves.
#include "worker/PageDump.h"
#include "shelving/TUpDownItemThr.h"
#include "web/Charset.h"

#include "RecordingWindow.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using nlohmann::json;
using testsupport::SimulatorProcess;

const std::string kSeller = "sell.taobao.com";
// Warehouse list page the worker reads. A GET counts as a list read in
// JobReportsMatchTheSimulatorsRecords only when its target matches this string or kOnSaleTarget
// exactly, query string included.
const std::string kWarehouseTarget = "/auction/merchandise/auction_list.htm?spm=0.0.0.0.VaONIo&type=1";
const std::string kOnSaleTarget = "/auction/merchandise/auction_list.htm?spm=a1z09.1.a1zvx.d45.QyMOnV";
// Target that the hand-built shelf posts in ShelfPostsCheckTheTokenAndMoveExactlyWhatTheyName are
// sent to.
const std::string kPostTarget = "/auction/merchandise/auction_list.htm?type=1";

// Simulator pages arrive in GBK. Decoding them lets the tests search them with the UTF-8 literals
// used throughout this file.
std::string gbkToUtf8(const std::string &gbk) { return Charset::decodeGbk(QByteArray::fromStdString(gbk)).toStdString(); }

class ShelvingSimulatorTest : public ::testing::Test {
protected:
    // The simulator must be running before the environment variables are set, since their values
    // come from it: the redirect setting and its CA file. An ASSERT failing here ends the test
    // before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());
        ASSERT_TRUE(logDir.isValid());
        // Page dumps go under the temporary directory. The path is given with a trailing
        // separator.
        dump = std::make_unique<PageDump>(logDir.path() + u"/"_s);
    }
    // Clears the variables SetUp set, so they do not outlive this fixture's simulator.
    void TearDown() override
    {
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
    }

    // A shop of onSale + warehouse items and a logged-in seller.
    void openShop(int onSale, int warehouse)
    {
        // Reseeds the whole shop with the given counts and the same seed value in every test.
        sim.seed({{"items", onSale}, {"warehouse", warehouse}, {"seed", 11}});
        // The cookie header is kept for run's default cookie and for sessionLine.
        cookies = sim.login("货架店")["cookie_header"].get<std::string>();
    }

    // The "<session>" default stands for the cookie from openShop. Any other value, an empty
    // QString included, is handed to the worker as given, which is how a run without a login is
    // made.
    QStringList run(int job, int keep = 50, const QString &cookie = u"<session>"_s)
    {
        // A fresh window for each run, so upDownLogs and loggedOutCount cover this run only. For
        // example, a check after an earlier logout still starts from zero.
        window = std::make_unique<RecordingWindow>();
        TUpDownItemThr worker(*window, *dump);
        worker.TBCookie = cookie == u"<session>"_s ? QString::fromStdString(cookies) : cookie;
        worker.ExecType = job;
        worker.StayOnlineCount = keep;
        worker.start();
        // Waits up to two minutes. On timeout the test records a failure, asks the worker to stop,
        // then waits without a limit so the thread has ended before the worker leaves scope.
        if (!worker.wait(120000)) {
            ADD_FAILURE() << "the job did not end";
            worker.requestStop();
            worker.wait();
        }
        // Taken while the worker still exists, since the worker is destroyed when run returns.
        report = worker.report();
        return window->upDownLogs();
    }

    // Item IDs in the shop's list order (newest first), by where they are.
    std::vector<std::string> ids(bool onSale)
    {
        std::vector<std::string> out;
        // "items=all" returns every item. The filter below keeps the simulator's order.
        const json state = sim.state("items=all");
        for (const json &item : state["items"])
            if (item["on_sale"].get<bool>() == onSale)
                out.push_back(item["id"]);
        return out;
    }
    json shop() { return sim.state()["shop"]; }
    // Every shelf post the simulator recorded since the last actions/clear, each with its body,
    // named ids and the ids it actually changed.
    json actions() { return sim.state()["actions"]; }
    // Header line for requests this test makes to the simulator directly, outside the worker.
    std::vector<std::string> sessionLine() const { return {"Cookie: " + cookies}; }

    SimulatorProcess sim;
    QTemporaryDir logDir;
    std::unique_ptr<PageDump> dump;
    std::unique_ptr<RecordingWindow> window;
    shelving::JobReport report; // of the last run
    std::string cookies;
};

TEST_F(ShelvingSimulatorTest, OffShelfWithKeep30LeavesExactly30OnSale)
{
    // 100 on sale with 30 to keep means 70 go: a first post of 40 (a full page), then 30, leaving
    // 30. The warehouse grows from 20 to 90.
    openShop(100, 20);
    const std::vector<std::string> onSaleBefore = ids(true);
    const QStringList log = run(OffShelfJob, 30);

    EXPECT_EQ(log, (QStringList{u"开始执行下架出售中的宝贝操作..."_s, u"当前页面共读了 40 个宝贝，准备下架..."_s,
                                u"...返回：下架成功：共40个宝贝。"_s, u"当前页面共读了 30 个宝贝，准备下架..."_s,
                                u"...返回：下架成功：共30个宝贝。"_s, u"下架完成，程序退出。"_s,
                                u"程序执行完成，线程退出..."_s}));
    EXPECT_EQ(shop()["on_sale"], 30);
    EXPECT_EQ(shop()["warehouse"], 90);
    // The newest 70 went, in list order; the oldest 30 stay.
    const std::vector<std::string> stay(onSaleBefore.end() - 30, onSaleBefore.end());
    EXPECT_EQ(ids(true), stay);
    std::vector<std::string> moved;
    for (const json &a : actions()) {
        EXPECT_EQ(a["kind"], "off_shelf");
        EXPECT_EQ(a["token_ok"], true);
        EXPECT_TRUE(a["error"].is_null());
        EXPECT_EQ(a["field_errors"], json::array()) << "every row's inputs went with it";
        // A post whose named ids equal its changed ids moved every item it named.
        EXPECT_EQ(a["ids"], a["changed"]);
        for (const json &id : a["changed"])
            moved.push_back(id);
    }
    // Both posts together took the first 70 in list order.
    EXPECT_EQ(moved, std::vector<std::string>(onSaleBefore.begin(), onSaleBefore.begin() + 70));
}

TEST_F(ShelvingSimulatorTest, UpShelfEmptiesTheWarehouse)
{
    // 55 in the warehouse gives pages of 40 and 15. The third read finds none, and that empty post
    // ends the job.
    openShop(10, 55);
    const std::vector<std::string> warehouseBefore = ids(false);
    const QStringList log = run(UpShelfJob);

    // 40 rows, then 15 (a full page: read again), then none.
    EXPECT_EQ(log, (QStringList{u"开始执行上架仓库中的宝贝操作..."_s, u"当前页面共 40 个宝贝，准备上传..."_s,
                                u"...返回：上架成功：共40个宝贝。"_s, u"当前页面共 15 个宝贝，准备上传..."_s,
                                u"...返回：上架成功：共15个宝贝。"_s, u"当前页面共 0 个宝贝，准备上传..."_s,
                                u"...返回：上架成功：共0个宝贝。"_s, u"程序执行完成，线程退出..."_s}));
    EXPECT_EQ(shop()["warehouse"], 0);
    EXPECT_EQ(shop()["on_sale"], 65);
    const json acts = actions();
    // One post per page read, the empty third one included.
    ASSERT_EQ(acts.size(), 3u);
    std::vector<std::string> moved;
    for (const json &a : acts) {
        EXPECT_EQ(a["kind"], "up_shelf");
        EXPECT_EQ(a["token_ok"], true);
        EXPECT_EQ(a["x_id_ok"], true);
        EXPECT_EQ(a["field_errors"], json::array());
        for (const json &id : a["changed"])
            moved.push_back(id);
    }
    EXPECT_EQ(moved, warehouseBefore);
    EXPECT_EQ(acts[2]["ids"], json::array());
    // What the simulator received is the body the worker built: the
    // session's token and x_id, each row's own values.
    const json session = sim.state()["sessions"][0];
    const std::string body = acts[1]["body"];
    // rfind at position 0 checks that the body starts with the token and page name.
    EXPECT_EQ(body.rfind("_tb_token_=" + session["token"].get<std::string>() + "&pageName=goodsInStock&", 0), 0u);
    EXPECT_NE(body.find("&x_id=" + session["x_id"].get<std::string>() + "&isarchive=false&"), std::string::npos);
    // Index 40 is the first item of the second page, so the second post must name it first and
    // follow it with that row's own goods_num field. %3A is the encoded colon.
    EXPECT_NE(body.find("&operate=&selectedIds=" + warehouseBefore[40] + "&goods_num%3A" + warehouseBefore[40] + "="),
              std::string::npos);
}

TEST_F(ShelvingSimulatorTest, PostsThatChangeNothingEndTheJob)
{
    openShop(100, 50);
    // In inert mode posts are answered but move nothing. Each job therefore reads the same list
    // twice and stops.
    sim.control("POST", "/__sim/commands", {{"inert", true}});

    QStringList log = run(OffShelfJob, 30);
    EXPECT_EQ(log, (QStringList{u"开始执行下架出售中的宝贝操作..."_s, u"当前页面共读了 40 个宝贝，准备下架..."_s,
                                u"...返回：下架成功：共40个宝贝。"_s,
                                u"出售中的宝贝与上次读到的相同，淘宝没有执行上一次的下架命令，退出。"_s,
                                u"程序执行完成，线程退出..."_s}));
    log = run(UpShelfJob);
    EXPECT_EQ(log, (QStringList{u"开始执行上架仓库中的宝贝操作..."_s, u"当前页面共 40 个宝贝，准备上传..."_s,
                                u"...返回：上架成功：共40个宝贝。"_s,
                                u"仓库中的宝贝与上次读到的相同，淘宝没有执行上一次的上架命令，退出。"_s,
                                u"程序执行完成，线程退出..."_s}));
    EXPECT_EQ(shop()["on_sale"], 100);
    EXPECT_EQ(shop()["warehouse"], 50);
    const json acts = actions();
    // One post per job, each naming a full page of 40 ids.
    ASSERT_EQ(acts.size(), 2u);
    for (const json &a : acts) {
        EXPECT_EQ(a["inert"], true);
        EXPECT_EQ(a["changed"], json::array());
        EXPECT_EQ(a["ids"].size(), 40u);
    }
}

TEST_F(ShelvingSimulatorTest, OnlineCheckSeesTheLogin)
{
    openShop(5, 5);
    const QStringList online{u"开始刷新账号在线状态..."_s, u"在线状态正常..."_s, u"程序执行完成，线程退出..."_s};
    const QStringList offline{u"开始刷新账号在线状态..."_s, u"账号已经掉线，请重新登录。"_s,
                              u"程序执行完成，线程退出..."_s};
    EXPECT_EQ(run(OnlineCheckJob), online);
    EXPECT_EQ(window->loggedOutCount(), 0);

    // Before any login (the check the schedule starts with the program)
    // there is no session to check: nothing is asked, nothing reported.
    sim.control("POST", "/__sim/requests/clear");
    // An empty cookie does not match the sentinel, so the worker gets no session at all.
    EXPECT_EQ(run(OnlineCheckJob, 50, QString()),
              (QStringList{u"开始刷新账号在线状态..."_s, u"尚未登录，不检查在线状态。"_s, u"程序执行完成，线程退出..."_s}));
    EXPECT_EQ(window->loggedOutCount(), 0);
    EXPECT_TRUE(sim.requests()["requests"].empty()) << sim.requests().dump();

    // Ends the session on the simulator's side while the worker still holds its cookie.
    sim.control("POST", "/__sim/expire-sessions");
    EXPECT_EQ(run(OnlineCheckJob), offline) << "a session the marketplace ended";
    EXPECT_EQ(window->loggedOutCount(), 1);
}

// The session ends under a job (the seller logged out elsewhere): every
// worker that meets the login form tells the window, a page that merely
// failed does not.
TEST_F(ShelvingSimulatorTest, JobsThatMeetTheLoginPageReportTheLogout)
{
    openShop(20, 20);
    // Three 503 answers. The job meets failing pages but never the login form.
    sim.misbehave({{"kind", "status"}, {"status", 503}, {"count", 3}});
    run(UpShelfJob);
    EXPECT_EQ(window->loggedOutCount(), 0) << "an error page is no logout";

    // Ends the session on the seller host, so the off-shelf job meets the login page.
    sim.misbehave({{"kind", "logout"}, {"host", kSeller}});
    const QStringList lines = run(OffShelfJob);
    EXPECT_EQ(window->loggedOutCount(), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(run(OnlineCheckJob).value(1), u"账号已经掉线，请重新登录。"_s);
    EXPECT_EQ(window->loggedOutCount(), 1);
}

// What a job reports of itself for the history (list pages read, items
// moved, the counts the pages showed, its last line) against what the
// simulator served and did.
TEST_F(ShelvingSimulatorTest, JobReportsMatchTheSimulatorsRecords)
{
    // Per case: starting shop, job, keep count, whether posts are inert, and the line the report
    // must end with. The third case keeps 50 but has only 40 on sale, so it makes no post.
    const struct {
        const char *what;
        int onSale, warehouse;
        int job, keep;
        bool inert;
        QString result;
    } cases[] = {
        {"up-shelf over three pages", 10, 55, UpShelfJob, 50, false, u"...返回：上架成功：共0个宝贝。"_s},
        {"off-shelf down to 30 in two posts", 100, 20, OffShelfJob, 30, false, u"...返回：下架成功：共30个宝贝。"_s},
        {"off-shelf with nothing to take off", 40, 0, OffShelfJob, 50, false,
         u"出售中的宝贝数量(40)已经达到设置的保留数量，退出。"_s},
        {"up-shelf posts that change nothing", 100, 50, UpShelfJob, 50, true,
         u"仓库中的宝贝与上次读到的相同，淘宝没有执行上一次的上架命令，退出。"_s},
        {"off-shelf posts that change nothing", 100, 50, OffShelfJob, 30, true,
         u"出售中的宝贝与上次读到的相同，淘宝没有执行上一次的下架命令，退出。"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        openShop(c.onSale, c.warehouse);
        // Inert is set for every case, so a case does not depend on what the one before it left.
        sim.control("POST", "/__sim/commands", {{"inert", c.inert}});
        // Cleared after openShop's login, so only this case's job is counted below. In the first
        // case that is three list reads (40, 15, 0) and 55 items moved.
        sim.control("POST", "/__sim/requests/clear");
        sim.control("POST", "/__sim/actions/clear");
        run(c.job, c.keep);

        int listReads = 0;
        const json served = sim.requests(); // kept: the loop walks a member of it
        for (const json &r : served["requests"])
            if (r["method"] == "GET" && (r["target"] == kWarehouseTarget || r["target"] == kOnSaleTarget))
                ++listReads;
        int moved = 0;
        for (const json &a : actions())
            moved += int(a["changed"].size());
        EXPECT_EQ(report.pagesRead, listReads);
        EXPECT_EQ(report.itemsMoved, moved);
        EXPECT_EQ(report.resultLine, c.result) << "the outcome, not a closing line";

        // The counts as the pages showed them: the first before any post,
        // the last after the last post.
        ASSERT_FALSE(report.seen.isEmpty());
        const shelving::JobReport::Seen &first = report.seen.first();
        // The first snapshot is taken before any post, so it shows the starting count of the list
        // the job works on.
        EXPECT_EQ(c.job == UpShelfJob ? first.warehouse : first.onSale,
                  std::optional<int>(c.job == UpShelfJob ? c.warehouse : c.onSale));
        std::optional<int> lastWarehouse;
        for (const auto &seen : report.seen)
            if (seen.warehouse)
                lastWarehouse = seen.warehouse;
        // Skipped when no post was made, as in the case with nothing to take off. In the inert
        // cases the last warehouse count seen must still be the untouched 50.
        if (!actions().empty()) {
            EXPECT_EQ(lastWarehouse, std::optional<int>(shop()["warehouse"].get<int>()));
        }
        // Every snapshot's time lies within the job's elapsed time.
        EXPECT_LE(report.seen.last().msAfterStart, report.elapsedMs);
    }
}

// The lists write every value as markup: an item ID with markup characters
// stands there as "&amp;", "&quot;", ... Both posts carry the characters
// it stands for, in GBK, as a browser's do; the simulator moves no item it
// does not know and refuses a field that comes back other than the page
// meant it.
TEST_F(ShelvingSimulatorTest, PageMarkupIsPostedAsTheCharactersItStandsFor)
{
    // HTML markup characters plus one non-ASCII character, appended to three of the four ids.
    const std::string markup = "&\"<'>中";
    json items = json::array();
    // Items 501 to 503 carry the markup and 504 does not. on_sale is n > 2, so 501 and 502 start
    // in the warehouse and 503 and 504 start on sale.
    for (int n = 1; n <= 4; ++n)
        items.push_back(
            {{"id", std::to_string(500 + n) + (n == 4 ? "" : markup)}, {"title", "T恤\U0001F600"}, {"on_sale", n > 2}});
    ASSERT_EQ(sim.seed({{"items", items}, {"seed", 11}})["ok"], true);
    cookies = sim.login("货架店")["cookie_header"].get<std::string>();
    const std::string page = gbkToUtf8(sim.get(kSeller, kWarehouseTarget, sessionLine()).body);
    // The page writes the id escaped. The worker must post the raw characters, or the simulator
    // knows no such item.
    ASSERT_NE(page.find("itemIds=\"501&amp;&quot;&lt;&#39;&gt;中\""), std::string::npos) << page;
    // A character GBK lacks stands as its reference, as the marketplace's pages carry it.
    EXPECT_NE(page.find("title=\"T恤&#128512;\""), std::string::npos) << page;

    // Each job makes exactly one post here, so only the first recorded action is checked.
    const auto expectMoved = [this](const char *kind, const std::vector<std::string> &ids) {
        const json acts = actions();
        ASSERT_EQ(acts.size(), 1u);
        EXPECT_EQ(acts[0]["kind"], kind);
        EXPECT_EQ(acts[0]["error"], nullptr) << acts[0].value("fields", json()).dump();
        EXPECT_EQ(acts[0]["field_errors"], json::array());
        EXPECT_EQ(acts[0]["changed"], ids);
    };
    // Both warehouse items move, leaving it empty.
    run(UpShelfJob);
    expectMoved("up_shelf", {"501" + markup, "502" + markup});
    EXPECT_EQ(ids(false), std::vector<std::string>());

    // Cleared so expectMoved sees only the off-shelf post.
    sim.control("POST", "/__sim/actions/clear");
    // Four are now on sale. Keeping 1 takes three off in list order, and 504 stays.
    run(OffShelfJob, 1);
    expectMoved("off_shelf", {"501" + markup, "502" + markup, "503" + markup});
    EXPECT_EQ(ids(true), std::vector<std::string>{"504"});
}

// ---- the simulator's own side

TEST_F(ShelvingSimulatorTest, ListsCarryWhatTheShelfPostsNeed)
{
    // 57 on sale and 3 in the warehouse. Both counts appear in checks below.
    openShop(57, 3);
    const json session = sim.state()["sessions"][0];
    const auto onSale = sim.get(kSeller, kOnSaleTarget, sessionLine());
    ASSERT_EQ(onSale.status, 200);
    const std::string sale = gbkToUtf8(onSale.body);
    EXPECT_NE(sale.find("共有出售中宝贝 57 条记录"), std::string::npos);
    const std::string token = sim.state()["sessions"][0]["token"];
    EXPECT_NE(sale.find("<input name='_tb_token_' type='hidden' value='" + token + "'>"), std::string::npos);
    const std::string firstOnSale = ids(true).front();
    // Each on-sale row must carry these inputs, named with the item id, for the off-shelf post to
    // echo back.
    for (const char *input : {"canoff:", "recommend:", "goldWindow:", "fittingRoom:"})
        EXPECT_NE(sale.find(std::string("name=\"") + input + firstOnSale + "\" value=\""), std::string::npos) << input;
    // On-sale rows carry the id in the row's class. Warehouse rows do not, which is why the count
    // below searches the class closed right after goods-sid.
    EXPECT_NE(sale.find("<tr class=\"goods-sid " + firstOnSale), std::string::npos);
    // A link present on a logged-in page and absent from the login page, as checked at the end of
    // this test.
    EXPECT_NE(sale.find("https://i.taobao.com/my_taobao.htm"), std::string::npos);

    const auto warehouse = sim.get(kSeller, kWarehouseTarget, sessionLine());
    ASSERT_EQ(warehouse.status, 200);
    const std::string store = gbkToUtf8(warehouse.body);
    EXPECT_NE(store.find("<input type=hidden name=\"x_id\" value=\"" + session["x_id"].get<std::string>() + "\">"),
              std::string::npos);
    EXPECT_NE(store.find("<input name='_tb_token_' type='hidden' value='" + token + "'>"), std::string::npos);
    std::size_t rows = 0;
    for (std::size_t at = store.find("<tr class=\"goods-sid\">"); at != std::string::npos;
         at = store.find("<tr class=\"goods-sid\">", at + 1))
        ++rows;
    EXPECT_EQ(rows, 3u);
    for (const std::string &id : ids(false))
        for (const char *input : {"goods_num:", "stuff_status:", "autoEnd:", "prepayCat:"})
            EXPECT_NE(store.find(std::string("name=\"") + input + id + "\" value=\""), std::string::npos) << input;
    // The on-sale count line must not appear on the warehouse page.
    EXPECT_EQ(store.find("共有出售中宝贝"), std::string::npos);

    // Without a session the seller centre sends the browser to the login
    // page, which has no link to the account home.
    const auto anonymous = sim.get(kSeller, kOnSaleTarget);
    EXPECT_EQ(anonymous.status, 302);
    const std::string login = anonymous.header("Location");
    const std::string host = "login.taobao.com";
    // Requests only the part of the redirect that follows the login host.
    const auto loginPage = sim.get(host, login.substr(login.find(host) + host.size()));
    EXPECT_EQ(loginPage.status, 200);
    EXPECT_EQ(loginPage.body.find("i.taobao.com/my_taobao.htm"), std::string::npos);
}

TEST_F(ShelvingSimulatorTest, ShelfPostsCheckTheTokenAndMoveExactlyWhatTheyName)
{
    openShop(5, 5);
    const std::vector<std::string> onSale = ids(true);
    const std::vector<std::string> warehouse = ids(false);
    const std::string token = sim.state()["sessions"][0]["token"];
    // Builds a post body the way the list page's form would: the token, the action, an empty
    // delete event, one selectedIds per item, and then the shelf event set to 1.
    const auto form = [](const std::string &tokenValue, const std::string &event, const std::vector<std::string> &items) {
        std::string body = "_tb_token_=" + tokenValue + "&action=goodsmanager%2FGoodsManageAction&event_submit_do_delete=";
        for (const std::string &id : items)
            body += "&selectedIds=" + id;
        return body + "&" + event + "=1";
    };
    const std::string notAsOnPage = "提交的内容与页面不符，请刷新页面后重新操作。";
    const struct {
        const char *what;
        std::string body;
        json changed;
        std::string reply;
        json fields = nullptr; // the fields refused as not the page's
    } cases[] = {
        {"up shelf: the two warehouse items named, not the on-sale one or an unknown one",
         form(token, "event_submit_do_up_shelf", {warehouse[1], onSale[0], "999", warehouse[3], warehouse[1]}),
         {warehouse[1], warehouse[3]}, "上架成功：共2个宝贝。"},
        {"off shelf, the token a second time", form(token, "event_submit_do_off_shelf", {onSale[2]}) + "&_tb_token_=" + token,
         {onSale[2]}, "下架成功：共1个宝贝。"},
        {"a second token that is wrong", form(token, "event_submit_do_off_shelf", {onSale[3]}) + "&_tb_token_=x",
         json::array(), "您的页面已过期，请刷新页面后重新操作。"},
        {"a stale token", form("0" + token, "event_submit_do_up_shelf", {warehouse[0]}), json::array(),
         "您的页面已过期，请刷新页面后重新操作。"},
        {"a row's input and x_id other than the page wrote them",
         form(token, "event_submit_do_up_shelf", {warehouse[0]}) + "&x_id=x&goods_num%3A" + warehouse[0] + "=99999",
         json::array(), notAsOnPage, {"x_id", "goods_num:" + warehouse[0]}},
        {"an on-sale row's input", form(token, "event_submit_do_off_shelf", {onSale[4]}) + "&canoff%3A" + onSale[4] + "=maybe",
         json::array(), notAsOnPage, {"canoff:" + onSale[4]}},
    };
    // Cases run in order on one shop, so each one starts from what the one before it left. Case
    // two, for example, runs after warehouse[1] and warehouse[3] are already on sale.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim.control("POST", "/__sim/actions/clear");
        // Snapshot of the on-sale set before this case's post.
        const std::vector<std::string> listed = ids(true);
        const std::set<std::string> onSaleBefore(listed.begin(), listed.end());
        const auto reply = sim.post(kSeller, kPostTarget, c.body, sessionLine());
        ASSERT_EQ(reply.status, 200);
        const std::string page = gbkToUtf8(reply.body);
        EXPECT_NE(page.find("<div class=\"alert-msg\">" + c.reply + "</div>"), std::string::npos) << page.substr(0, 300);
        const json acts = actions();
        ASSERT_EQ(acts.size(), 1u);
        EXPECT_EQ(acts[0]["changed"], c.changed);
        EXPECT_EQ(acts[0]["body"], c.body) << "the body as received";
        EXPECT_EQ(acts[0].value("fields", json()), c.fields);
        // Each changed id flips side: an on-sale id leaves the set and a warehouse id joins it. A
        // refused post changes nothing, so the set must stay the same.
        std::set<std::string> expected = onSaleBefore;
        for (const json &id : c.changed) {
            if (onSaleBefore.count(id))
                expected.erase(id);
            else
                expected.insert(id);
        }
        const std::vector<std::string> now = ids(true);
        EXPECT_EQ(std::set<std::string>(now.begin(), now.end()), expected);
    }
}

} // namespace

// The shelving worker against a seller centre scripted in the test (a TLS
// server on loopback that answers each list read with the next page of a
// script): the paging rules of both jobs, the exact post bodies and
// headers, the end of a job whose posts change nothing, the online check,
// failed reads and the stop of a request on the way.
#include "worker/PageDump.h"
#include "shelving/TUpDownItemThr.h"
#include "web/Charset.h"

#include "RecordingWindow.h"
#include "TestSupport.h"
#include "TlsTestCerts.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The cookie every worker in this file is given; each scripted request is later checked for
// exactly this string in its Cookie header.
const QString kCookie = u"cookie2=c2value; _tb_token_=cookietoken; t=abc"_s;
// The warehouse list address with its type=1 query. The tests expect it as the URL of warehouse
// reads and as the Referer of every post, including the off-shelf post.
const std::string kWarehouseUrl = "https://sell.taobao.com/auction/merchandise/auction_list.htm?spm=0.0.0.0.VaONIo&type=1";
// The on-sale list address. It has no type parameter, so the server's GET handler answers it from
// the on-sale script.
const std::string kOnSaleUrl = "https://sell.taobao.com/auction/merchandise/auction_list.htm?spm=a1z09.1.a1zvx.d45.QyMOnV";

// One scripted reply: a page, a status and extra headers. An Answer built with no arguments is an
// empty 200 page, and the server sends it when a script is empty.
struct Answer {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    Answer() = default;
    Answer(std::string page, int code = 200, Headers extra = {})
        : html(std::move(page)), status(code), headers(std::move(extra))
    {
    }

    std::string html; // UTF-8, sent as GBK
    int status = 200;
    Headers headers;
    bool stall = false; // hold the reply until the test ends
};

// A copy of one request as the server received it, kept so tests can inspect bodies and headers
// after the job has ended.
struct Served {
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;

    // Returns the header's only value. It returns "<absent>" when the header is missing and
    // "<several>" when it repeats, so a duplicated header fails an equality check instead of
    // matching on its first copy.
    std::string header(const std::string &name) const
    {
        const auto range = headers.equal_range(name);
        if (range.first == range.second)
            return "<absent>";
        return std::next(range.first) == range.second ? range.first->second : "<several>";
    }
};

// The seller centre's list address as a TLS server for sell.taobao.com.
// Each GET of a list gets the next answer of its script; the last one
// repeats. Every POST is recorded and gets the post reply.
class ScriptedSellerCentre {
public:
    // Registers both handlers before binding, then starts the listen loop on its own thread. It
    // spins until the server runs, so a worker started right after construction finds it
    // listening. A port of zero or less skips the wait, and restart() then fails its ASSERT_GT.
    explicit ScriptedSellerCentre(const testsupport::TlsTestCerts &certs)
        : server_(certs.serverCertPath.toLocal8Bit().constData(), certs.serverKeyPath.toLocal8Bit().constData())
    {
        const char *path = "/auction/merchandise/auction_list.htm";
        server_.Get(path, [this](const httplib::Request &req, httplib::Response &res) {
            // Only type=1 selects the warehouse script; the on-sale address and any other query
            // fall to the on-sale script.
            const bool warehouse = req.get_param_value("type") == "1";
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                // The request is recorded under the lock before the reply is built. A stalled
                // reply is therefore already counted by gets(), which the stop test relies on.
                requests_.push_back({req.method, req.target, req.body, req.headers});
                std::vector<Answer> &script = warehouse ? warehouse_ : onSale_;
                int &next = warehouse ? warehouseNext_ : onSaleNext_;
                // The index is clamped to the last entry, so with a script of three pages the
                // reads get pages 0, 1, 2, 2, 2 and so on. An empty script leaves the default
                // empty 200 page.
                if (!script.empty())
                    answer = script[std::min<std::size_t>(next++, script.size() - 1)];
            }
            // Replying happens outside the lock, so a stalled reply does not block other handlers
            // or the test's calls to requests().
            reply(answer, res);
        });
        server_.Post(path, [this](const httplib::Request &req, httplib::Response &res) {
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.method, req.target, req.body, req.headers});
                // Every post gets the same reply, whichever job sent it and whatever its body.
                answer = postReply_;
            }
            reply(answer, res);
        });
        // Binds to a free port on loopback only; each restart() therefore gets a new port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (port_ > 0 && !server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    // release_ is set before stop() so that a reply held by stall gives up at once, and join()
    // does not wait out the 30 s limit in reply().
    ~ScriptedSellerCentre()
    {
        release_ = true;
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    void scriptWarehouse(std::vector<Answer> script) { std::lock_guard lock(mutex_); warehouse_ = std::move(script); }
    void scriptOnSale(std::vector<Answer> script) { std::lock_guard lock(mutex_); onSale_ = std::move(script); }
    void setPostReply(Answer answer) { std::lock_guard lock(mutex_); postReply_ = std::move(answer); }

    // Returns a snapshot copied under the lock, so callers can iterate while the server thread
    // keeps appending. posts() and gets() both work on such a snapshot.
    std::vector<Served> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Served> posts()
    {
        std::vector<Served> out;
        for (const Served &r : requests())
            if (r.method == "POST")
                out.push_back(r);
        return out;
    }
    int gets()
    {
        int n = 0;
        for (const Served &r : requests())
            n += r.method == "GET";
        return n;
    }

private:
    void reply(const Answer &answer, httplib::Response &res)
    {
        // A stalled reply waits at most 3000 × 10 ms = 30 s, and leaves early once the destructor
        // sets release_.
        for (int i = 0; answer.stall && !release_ && i < 3000; ++i)
            std::this_thread::sleep_for(10ms);
        res.status = answer.status;
        for (const auto &[name, value] : answer.headers)
            res.set_header(name, value);
        // Pages are written as UTF-8 in the test and re-encoded here, so the bytes on the wire
        // match the GBK charset named in the Content-Type.
        const QByteArray gbk = Charset::encodeGbk(QString::fromStdString(answer.html));
        res.set_content(gbk.toStdString(), "text/html; charset=GBK");
    }

    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> release_{false};
    std::mutex mutex_;
    std::vector<Served> requests_;
    std::vector<Answer> warehouse_;
    std::vector<Answer> onSale_;
    int warehouseNext_ = 0;
    int onSaleNext_ = 0;
    // The default post reply; tests that check the logged reply text replace it with
    // setPostReply().
    Answer postReply_{"<div class=\"alert-msg\"> 操作成功 </div>"};
};

// ---- pages

std::string warehouseRow(const std::string &id)
{
    // goods_num carries the id's length, so rows differ in value: "5001" gives 4 and "77" gives 2,
    // as the first test's expected body shows. The other hidden fields are fixed.
    return "<tr class=\"goods-sid\">\n<td><input type=\"checkbox\" name=\"selectedIds\" value=\"" + id + "\" itemIds=\""
           + id + "\" /></td>\n<td><input type=\"hidden\" name=\"goods_num:" + id + "\" value=\"" + std::to_string(id.size())
           + "\" /><input type=\"hidden\" name=\"stuff_status:" + id + "\" value=\"5\" /><input type=\"hidden\" name=\"autoEnd:"
           + id + "\" value=\"false\" /><input type=\"hidden\" name=\"prepayCat:" + id
           + "\" value=\"0\" />\n<a href=\"javascript:;\" class=\"copy-link\">复制链接</a></td>\n</tr>\n";
}

std::string onSaleRow(const std::string &id)
{
    // An on-sale row puts its id in the row's class as well as in itemIds. Its four hidden fields
    // are per-id names with fixed values, and the off-shelf post repeats them.
    return "<tr class=\"goods-sid " + id + "\">\n<td><input type=\"checkbox\" itemIds=\"" + id
           + "\" /></td>\n<td><input type=\"hidden\" name=\"canoff:" + id + "\" value=\"true\" /><input type=\"hidden\" "
           "name=\"recommend:" + id + "\" value=\"false\" /><input type=\"hidden\" name=\"goldWindow:" + id
           + "\" value=\"0\" /><input type=\"hidden\" name=\"fittingRoom:" + id
           + "\" value=\"0\" />\n<a href=\"javascript:;\" class=\"copy-link\">复制链接</a></td>\n</tr>\n";
}

// IDs first, first + 1, ... (count of them).
std::vector<std::string> idRange(int first, int count)
{
    // For example, idRange(100, 3) gives "100", "101", "102"; the tests use distinct starting
    // numbers so pages never share ids.
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(std::to_string(first + i));
    return ids;
}

// A link to the account home page, placed in every scripted list page. The online check test
// replaces the page with one that lacks it and expects the offline message.
const std::string kNav = "<a href=\"https://i.taobao.com/my_taobao.htm\">我的淘宝</a>\n";

// The token and x_id are placed in the page so the tests can see the worker copy them from the
// page it read into the post body.
Answer warehousePage(const std::vector<std::string> &ids, const std::string &token = "tok1", const std::string &xid = "xid1")
{
    std::string p = "<html><body>" + kNav + "<input name='_tb_token_' type='hidden' value='" + token
                    + "'>\n<input type=hidden name=\"x_id\" value=\"" + xid + "\">\n<table>\n";
    for (const std::string &id : ids)
        p += warehouseRow(id);
    return {p + "</table></body></html>\n"};
}

// The count is inserted as text, so cases can give a non-number ("六十") as well as digits.
Answer onSalePage(const std::string &countText, const std::vector<std::string> &ids, const std::string &token = "tok2")
{
    std::string p = "<html><body>" + kNav + "<input name='_tb_token_' type='hidden' value='" + token
                    + "'>\n<div>共有出售中宝贝 " + countText + " 条记录</div>\n<table>\n";
    for (const std::string &id : ids)
        p += onSaleRow(id);
    return {p + "</table></body></html>\n"};
}

std::vector<std::string> firstOf(const std::vector<std::string> &ids, std::size_t n)
{
    // n is clamped to the list's size; firstOf(ids, 50) of a 40-id list returns all 40.
    return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(n, ids.size()))};
}

// The selectedIds values of a post body, in order.
std::vector<std::string> selectedIds(const std::string &body)
{
    std::vector<std::string> out;
    // The leading '&' keeps a key such as "xselectedIds" from matching; every selectedIds field in
    // the expected bodies follows another field.
    const std::string key = "&selectedIds=";
    for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        // When no '&' follows, find returns npos, and the huge count makes substr take the rest of
        // the body. "&selectedIds=77&goods_num..." yields "77".
        out.push_back(body.substr(from, body.find('&', from) - from));
    }
    return out;
}

class ShelvingWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Order matters: the dump needs the log folder, and restart() needs the certificates to
        // build the server.
        ASSERT_TRUE(logDir.isValid());
        dump = std::make_unique<PageDump>(logDir.path() + u"/"_s);
        // The certificate names the seller centre's host, so the worker's TLS check passes against
        // this loopback server once it trusts the test CA.
        certs = testsupport::makeTlsTestCerts({u"sell.taobao.com"_s});
        ASSERT_TRUE(certs);
        restart();
    }
    // A new seller centre with an empty script, and a new window.
    void restart()
    {
        // The old server is reset before the new one is made, so its destructor stops its thread
        // and releases its port first.
        freshWindow();
        server.reset();
        ASSERT_TRUE(certs);
        server = std::make_unique<ScriptedSellerCentre>(*certs);
        ASSERT_GT(server->port(), 0);
        const QString port = QString::number(server->port());
        // Both variables are rewritten on each restart because each new server has a new port. The
        // value names loopback with that port twice.
        qputenv("BRINDLEVOXTAR_SIMULATOR", (u"127.0.0.1:"_s + port + u':' + port).toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", certs->caCertPath.toUtf8());
    }
    void freshWindow() { window = std::make_unique<RecordingWindow>(); }
    void TearDown() override
    {
        // Unset so that later tests in the same process do not inherit a port of a server that no
        // longer exists.
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
    }

    // keep is the number of items the off-shelf job leaves on sale, as the cases in
    // OffShelfKeepsTheSetNumberOnSale show.
    std::unique_ptr<TUpDownItemThr> makeWorker(int job, int keep = 50)
    {
        auto worker = std::make_unique<TUpDownItemThr>(*window, *dump);
        worker->TBCookie = kCookie;
        worker->ExecType = job;
        worker->StayOnlineCount = keep;
        worker->setPauseScale(0.0);
        return worker;
    }

    // Runs one job to its end and returns the shelving log.
    QStringList run(int job, int keep = 50, int maxPages = TUpDownItemThr::kMaxPagesPerJob)
    {
        auto worker = makeWorker(job, keep);
        worker->MaxPagesPerJob = maxPages;
        worker->start();
        // On timeout the failure is recorded, then the worker is stopped and waited for without
        // limit, so it is never destroyed while still running.
        if (!worker->wait(120000)) {
            ADD_FAILURE() << "the job did not end";
            worker->requestStop();
            worker->wait();
        }
        // Jobs that end early through a refusal or a failed read must still report no failure;
        // their outcome shows only in the log.
        EXPECT_TRUE(worker->failure().isEmpty()) << worker->failure().toStdString();
        // The log belongs to the window and grows across runs. Tests that run twice and compare a
        // whole log call freshWindow() first.
        return window->upDownLogs();
    }

    QString dumped(const QString &name) const
    {
        QFile f(logDir.filePath(name));
        // A missing dump reads as "<missing>", so contains() checks fail with a readable message
        // instead of reading an empty file.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : u"<missing>"_s;
    }

    std::unique_ptr<testsupport::TlsTestCerts> certs;
    std::unique_ptr<ScriptedSellerCentre> server;
    QTemporaryDir logDir;
    std::unique_ptr<PageDump> dump;
    std::unique_ptr<RecordingWindow> window;
};

TEST_F(ShelvingWorkerTest, PostsGoOutByteForByteWithTheirHeaders)
{
    // Two rows with values that differ; tokens and x_id as the pages give them.
    server->scriptWarehouse({warehousePage({"5001", "77"}, "aa11ee", "X-9_q")});
    // The up-shelf job runs first, so posts()[0] is its post and posts()[1] is the off-shelf post.
    run(UpShelfJob);
    server->scriptOnSale({onSalePage("52", {"6001", "6002", "6003"}, "bb22ff")});
    run(OffShelfJob);

    const std::vector<Served> posts = server->posts();
    ASSERT_EQ(posts.size(), 2u);
    // aa11ee and X-9_q come from the page, not from the cookie's _tb_token_ value, which is
    // cookietoken.
    EXPECT_EQ(posts[0].body,
              "_tb_token_=aa11ee&pageName=goodsInStock&banner=%24q.banner&page=1&orderField=1&orderBy=0"
              "&otherOrderBy=0&otherOrderBy2=0&singleId=&singleIdNum=&singleIdMinNum=&x_id=X-9_q&isarchive=false"
              "&action=goodsmanager%2FGoodsManageAction&distributionIds=&lastStartRow=%24q.lastStartRow"
              "&lastStopRow=%24q.lastStopRow&lastPageSize=0&shopCatName=%C8%AB%B2%BF%B7%D6%C0%E0&searchKeyword="
              "&startPrice=&endPrice=&status=inStock&outId=&startNum=&endNum=&itemStepAudit=&category=&scatid="
              "&operate="
              "&selectedIds=5001&goods_num%3A5001=4&stuff_status%3A5001=5&autoEnd%3A5001=false&prepayCat%3A5001=0"
              "&selectedIds=77&goods_num%3A77=2&stuff_status%3A77=5&autoEnd%3A77=false&prepayCat%3A77=0"
              "&operate=&event_submit_do_delete=&event_submit_do_up_shelf=1&pageNO=");
    // 52 on sale, keep 50: the first two rows only.
    EXPECT_EQ(posts[1].body,
              "_tb_token_=bb22ff&pageName=goodsOnSale&banner=&page=1&setVal=1&orderField=1&orderBy=0&singleId="
              "&singleIdNum=&singleIdMinNum=&distributionIds=&action=goodsmanager%2FGoodsManageAction"
              "&event_submit_do_recommend=&event_submit_do_delete=&event_submit_do_off_shelf=1"
              "&event_submit_do_unrecommend=&event_submit_do_set_lighting_auction="
              "&shopCatName=%C8%AB%B2%BF%B7%D6%C0%E0&_tb_token_=bb22ff&searchKeyword=&startPrice=&endPrice="
              "&itemConditionSet=&outId=&startNum=&endNum=&itemStepAudit=&category=&scatid=&operate="
              "&selectedIds=6001&canoff%3A6001=true&recommend%3A6001=false&goldWindow%3A6001=0&fittingRoom%3A6001=0"
              "&selectedIds=6002&canoff%3A6002=true&recommend%3A6002=false&goldWindow%3A6002=0&fittingRoom%3A6002=0"
              "&operate=&pageNO=");
    // Both posts, the off-shelf one included, go to the type=1 address with the warehouse list as
    // Referer.
    for (const Served &post : posts) {
        EXPECT_EQ(post.target, "/auction/merchandise/auction_list.htm?type=1");
        EXPECT_EQ(post.header("Referer"), kWarehouseUrl);
        EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(post.header("Cookie"), kCookie.toStdString());
        EXPECT_EQ(post.header("DNT"), "1");
    }
    // Every list read, from either job, names its own full address as Referer and carries the same
    // cookie and User-Agent.
    for (const Served &r : server->requests()) {
        if (r.method != "GET")
            continue;
        const std::string url = "https://sell.taobao.com" + r.target;
        EXPECT_TRUE(url == kWarehouseUrl || url == kOnSaleUrl) << url;
        EXPECT_EQ(r.header("Referer"), url) << "a list read names itself as Referer";
        EXPECT_EQ(r.header("Cookie"), kCookie.toStdString());
        EXPECT_EQ(r.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    }
}

TEST_F(ShelvingWorkerTest, UpShelfReadsAgainAfterAFullPageAndEndsAfterAShortOne)
{
    // The first page has 15 rows and leads to a second read; the second has 14 and ends the job.
    // The third page of 20 is scripted but never read.
    const std::vector<std::string> first = idRange(100, 15);
    const std::vector<std::string> second = idRange(200, 14);
    server->scriptWarehouse({warehousePage(first), warehousePage(second), warehousePage(idRange(300, 20))});
    server->setPostReply({"<div class=\"alert-msg\">上架成功</div>"});
    const QStringList log = run(UpShelfJob);

    EXPECT_EQ(log, (QStringList{u"开始执行上架仓库中的宝贝操作..."_s, u"当前页面共 15 个宝贝，准备上传..."_s,
                                u"...返回：上架成功"_s, u"当前页面共 14 个宝贝，准备上传..."_s, u"...返回：上架成功"_s,
                                u"程序执行完成，线程退出..."_s}));
    EXPECT_EQ(server->gets(), 2) << "the page of 14 rows ends the job";
    const std::vector<Served> posts = server->posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(selectedIds(posts[0].body), first);
    EXPECT_EQ(selectedIds(posts[1].body), second);
    // The dump of the list read holds the second page (id 200), so each read overwrites the
    // previous one.
    EXPECT_TRUE(dumped(u"getstokeitem"_s).contains(u"itemIds=\"200\""_s)) << "the last list read is dumped";
    EXPECT_TRUE(dumped(u"upitem"_s).contains(u"上架成功"_s));
}

// Even with no rows, one post goes out; it has no selectedIds, so its two operate fields sit side
// by side.
TEST_F(ShelvingWorkerTest, EmptyWarehouseStillGetsOnePost)
{
    server->scriptWarehouse({warehousePage({})});
    server->setPostReply({"<div class=\"alert-msg\">请选择宝贝</div>"});
    const QStringList log = run(UpShelfJob);
    EXPECT_EQ(log, (QStringList{u"开始执行上架仓库中的宝贝操作..."_s, u"当前页面共 0 个宝贝，准备上传..."_s,
                                u"...返回：请选择宝贝"_s, u"程序执行完成，线程退出..."_s}));
    const std::vector<Served> posts = server->posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("&scatid=&operate=&operate=&event_submit_do_delete=&"), std::string::npos);
    EXPECT_TRUE(selectedIds(posts[0].body).empty());
}

TEST_F(ShelvingWorkerTest, OffShelfKeepsTheSetNumberOnSale)
{
    const std::vector<std::string> page1 = idRange(1000, 40);
    const std::vector<std::string> page2 = idRange(2000, 40);
    // Each case gives the on-sale script, the number to keep, the selectedIds of each expected
    // post in order, and the log line before the closing two.
    const struct {
        const char *what;
        std::vector<Answer> script;
        int keep;
        std::vector<std::vector<std::string>> posted;
        QString lastLine; // before "下架完成，程序退出。"
    } cases[] = {
        {"count 60, keep 50: the first 10 rows", {onSalePage("60", page1)}, 50, {firstOf(page1, 10)},
         u"...返回：操作成功"_s},
        {"count 50, keep 50: nothing", {onSalePage("50", page1)}, 50, {},
         u"出售中的宝贝数量(50)已经达到设置的保留数量，退出。"_s},
        {"count 200, keep 50, then 70: 40 rows, then 20", {onSalePage("200", page1), onSalePage("70", page2)}, 50,
         {page1, firstOf(page2, 20)}, u"...返回：操作成功"_s},
        {"count 30, keep 0: all 30 rows", {onSalePage("30", firstOf(page1, 30))}, 0, {firstOf(page1, 30)},
         u"...返回：操作成功"_s},
        {"count 20, keep 0, page of 14 rows: one post", {onSalePage("20", firstOf(page1, 14))}, 0,
         {firstOf(page1, 14)}, u"...返回：操作成功"_s},
        {"count text no number", {onSalePage("六十", page1)}, 50, {}, u"读到出售中的宝贝数量为0，退出。"_s},
        {"count text missing", {{"<html><body>出错了</body></html>"}}, 50, {}, u"读到出售中的宝贝数量为0，退出。"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new server, so the request counts and the script index start at zero,
        // and a new window, so the log holds only this case.
        restart();
        server->scriptOnSale(c.script);
        const QStringList log = run(OffShelfJob, c.keep);
        const std::vector<Served> posts = server->posts();
        ASSERT_EQ(posts.size(), c.posted.size());
        for (std::size_t i = 0; i < posts.size(); ++i)
            EXPECT_EQ(selectedIds(posts[i].body), c.posted[i]) << "post " << i;
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log.first(), u"开始执行下架出售中的宝贝操作..."_s);
        // The log's last three lines are the case's own line, then the two closing lines,
        // whichever way the job ended.
        EXPECT_EQ(log[log.size() - 3], c.lastLine);
        EXPECT_EQ(log[log.size() - 2], u"下架完成，程序退出。"_s);
        EXPECT_EQ(log.last(), u"程序执行完成，线程退出..."_s);
        // Each expected post has a log line with its row count, for example "40" for the first
        // post of the 200 case.
        for (std::size_t i = 0; i < c.posted.size(); ++i)
            EXPECT_TRUE(log.contains(u"当前页面共读了 "_s + QString::number(c.posted[i].size()) + u" 个宝贝，准备下架..."_s));
    }
}

TEST_F(ShelvingWorkerTest, JobEndsWhenItsPostsChangeNothing)
{
    // The marketplace answers every post but does not carry it out: each
    // read shows the same page again.
    const std::vector<std::string> rows = idRange(500, 40);
    // The one-page script repeats, so the read after the post sees the same 40 rows. The job then
    // ends after one post and two reads.
    server->scriptWarehouse({warehousePage(rows)});
    QStringList log = run(UpShelfJob);
    EXPECT_EQ(server->posts().size(), 1u);
    EXPECT_EQ(server->gets(), 2);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], u"仓库中的宝贝与上次读到的相同，淘宝没有执行上一次的上架命令，退出。"_s);
    EXPECT_EQ(log.last(), u"程序执行完成，线程退出..."_s);

    restart();
    // Count 200 with keep 50 would take off all 40 rows. Since the repeated page is unchanged, the
    // off-shelf job ends the same way.
    server->scriptOnSale({onSalePage("200", rows)});
    log = run(OffShelfJob, 50);
    EXPECT_EQ(server->posts().size(), 1u);
    EXPECT_EQ(server->gets(), 2);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], u"出售中的宝贝与上次读到的相同，淘宝没有执行上一次的下架命令，退出。"_s);
    EXPECT_EQ(log.last(), u"程序执行完成，线程退出..."_s);

    // The same rows in another order are still the same page.
    restart();
    std::vector<std::string> reversed(rows.rbegin(), rows.rend());
    // The second read returns the same ids reversed; only one post goes out, so row order does not
    // count as a change.
    server->scriptWarehouse({warehousePage(rows), warehousePage(reversed)});
    run(UpShelfJob);
    EXPECT_EQ(server->posts().size(), 1u);
}

TEST_F(ShelvingWorkerTest, PagesThatKeepChangingStopAtThePageLimit)
{
    std::vector<Answer> script;
    // Ten full pages of 15 rows with distinct ids (1000.., 2000.., ...), so every read looks like
    // progress and only the page limit can end the job.
    for (int i = 0; i < 10; ++i)
        script.push_back(warehousePage(idRange(1000 * (i + 1), 15)));
    server->scriptWarehouse(script);
    // A limit of 3 pages gives three reads and three posts, though seven more full pages remain in
    // the script.
    const QStringList log = run(UpShelfJob, 50, 3);
    EXPECT_EQ(server->posts().size(), 3u);
    EXPECT_EQ(server->gets(), 3);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], u"已读取3页，达到单次任务的页数上限，退出。"_s);
}

TEST_F(ShelvingWorkerTest, OnlineCheckLooksForTheAccountHomeLink)
{
    // The online check reads the on-sale list. The first read finds the home link; the second and
    // every later read get a page with only a login link.
    server->scriptOnSale({onSalePage("3", idRange(1, 3)), {"<html><a href=\"https://login.taobao.com/\">登录</a></html>"}});
    EXPECT_EQ(run(OnlineCheckJob),
              (QStringList{u"开始刷新账号在线状态..."_s, u"在线状态正常..."_s, u"程序执行完成，线程退出..."_s}));
    freshWindow();
    EXPECT_EQ(run(OnlineCheckJob), (QStringList{u"开始刷新账号在线状态..."_s, u"账号已经掉线，请重新登录。"_s,
                                                u"程序执行完成，线程退出..."_s}));
    // The dump of the check holds the page that lacked the link.
    EXPECT_TRUE(dumped(u"checkonline.htm"_s).contains(u"登录"_s));
    EXPECT_TRUE(server->posts().empty());
}

TEST_F(ShelvingWorkerTest, AnyOtherJobNumberOnlyEnds)
{
    // For job numbers 2, -1 and 11 the log holds only the closing line, and no request reaches the
    // server.
    for (const int job : {2, -1, 11}) {
        freshWindow();
        EXPECT_EQ(run(job), QStringList{u"程序执行完成，线程退出..."_s}) << job;
    }
    EXPECT_TRUE(server->requests().empty());
}

// The dump must name the 503 status and show Set-Cookie with its value replaced by "(hidden)". The
// header name may be in any case, and the raw value must never appear.
void checkFailureDump(const QString &text, const QString &name)
{
    EXPECT_TRUE(text.contains(u"503"_s)) << name.toStdString() << ": " << text.toStdString();
    EXPECT_TRUE(text.contains(u"Set-Cookie: cookie2=(hidden)"_s, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"SECRETVALUE"_s)) << name.toStdString();
}

TEST_F(ShelvingWorkerTest, FailedReadTriesThreeTimesAndKeepsCookiesOutOfTheDump)
{
    const auto expectFailureDumpWithoutCookieValue = [this](const QString &name) {
        checkFailureDump(dumped(name), name);
    };
    // The same failing answer serves list reads and posts, and it carries a cookie value the dumps
    // must not keep.
    Answer failing{"<html>busy</html>", 503, {{"Set-Cookie", "cookie2=SECRETVALUE; Path=/; HttpOnly"}}};
    server->scriptWarehouse({failing});
    server->setPostReply(failing);
    // A list that could not be read ends the job with its error: no empty
    // command goes out on the strength of a failure text.
    EXPECT_EQ(run(UpShelfJob), (QStringList{u"开始执行上架仓库中的宝贝操作..."_s,
                                            u"读取仓库中的宝贝列表失败：HTTP/1.1 503 Service Unavailable，退出。"_s,
                                            u"程序执行完成，线程退出..."_s}));
    // Three reads go out before the job gives up; no post follows a failed read.
    EXPECT_EQ(server->gets(), 3);
    EXPECT_TRUE(server->posts().empty());
    expectFailureDumpWithoutCookieValue(u"getstokeitem"_s);

    // A post that fails three times is named as failed, not as a reply.
    server->scriptWarehouse({warehousePage(idRange(1, 5))});
    freshWindow();
    EXPECT_EQ(run(UpShelfJob), (QStringList{u"开始执行上架仓库中的宝贝操作..."_s, u"当前页面共 5 个宝贝，准备上传..."_s,
                                            u"...返回：发送失败：HTTP/1.1 503 Service Unavailable"_s,
                                            u"程序执行完成，线程退出..."_s}));
    // The post is tried three times, and the log names the send failure instead of quoting a
    // reply.
    EXPECT_EQ(server->posts().size(), 3u);
    expectFailureDumpWithoutCookieValue(u"upitem"_s);
}

TEST_F(ShelvingWorkerTest, StopGivesUpTheRequestOnTheWay)
{
    // A full page of 20 rows that the server holds back; the worker's first read stays in flight
    // until it is stopped.
    Answer stalled = warehousePage(idRange(1, 20));
    stalled.stall = true;
    server->scriptWarehouse({stalled});
    auto worker = makeWorker(UpShelfJob);
    worker->start();
    // Waiting for the recorded GET makes sure the stop lands while the read is in flight, not
    // before the worker has started.
    ASSERT_TRUE(testsupport::waitFor([&] { return server->gets() == 1; }, 20000));
    worker->requestStop();
    // Generous: a worker that waited for the reply would take 30 s.
    EXPECT_TRUE(worker->wait(20000));
    // A second, unlimited wait makes sure the thread has ended before the worker is destroyed,
    // even if the bounded wait failed.
    worker->wait();
    EXPECT_EQ(server->gets(), 1) << "no second attempt after a stop";
    EXPECT_TRUE(server->posts().empty());
    // Only the opening and closing lines appear: the held read produces neither a row count nor an
    // error line.
    EXPECT_EQ(window->upDownLogs(), (QStringList{u"开始执行上架仓库中的宝贝操作..."_s, u"程序执行完成，线程退出..."_s}));
}

} // namespace

// Every job against the hostile shop: a simulator whose every free text
// (titles, merchant codes, category names, buyer nicks and memos, trade and
// order IDs, form tokens, the update reply) is an attacker's string. Text in
// a page must never choose where a request goes, what it carries or what
// the log claims. Checked at the simulator: no connection to a host outside
// the marketplace and the maker's, no session cookie or form token over
// plain http or to such a host, no form pair that no page meant; and at the
// program: every job ends, and no success is claimed that the simulator did
// not carry out.
//
// The shop is drawn from a seed, printed at the start; BV_HOSTILE_SEED
// repeats a run with another one.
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
#include "worker/LogLine.h"
#include "worker/PageDump.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <iostream>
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

constexpr quint64 kDefaultSeed = 25;
// Request time-outs shortened to about this; the simulator answers in
// milliseconds.
constexpr double kTimeoutMs = 3000;
// The bound on one job: failing it is a hang.
constexpr int kJobBoundMs = 120000;

quint64 hostileSeed()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("BV_HOSTILE_SEED").toULongLong(&ok);
    return ok ? seed : kDefaultSeed;
}

QStringList linesStarting(const QStringList &log, const QString &start)
{
    QStringList out;
    for (const QString &l : log)
        if (l.startsWith(start))
            out << l;
    return out;
}

std::string joined(const QStringList &log)
{
    // Hostile lines can be 64 KiB long; the start of each says enough.
    QStringList shortLines;
    for (const QString &l : log)
        shortLines << (l.size() > 200 ? l.left(200) + u"..."_s : l);
    return shortLines.join(u'\n').toStdString();
}

class HostileShopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seed = hostileSeed();
        std::cout << "hostile shop seed " << seed << " (BV_HOSTILE_SEED=" << seed << " repeats this run)" << std::endl;
        RecordProperty("hostile_seed", std::to_string(seed));
        testsupport::SimulatorProcess::Options options;
        options.extraArguments = {u"--token-prefix"_s, u"bvtok"_s, u"--cookie-prefix"_s, u"bvck"_s};
        sim = std::make_unique<testsupport::SimulatorProcess>(options);
        ASSERT_TRUE(sim->start()) << qPrintable(sim->errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim->redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim->caFile().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY", QFile::encodeName(sim->updateKeyFile()));
        ASSERT_TRUE(dir.isValid());
        dump = std::make_unique<PageDump>(dir.path() + u"/"_s);
        window.browserAnswer = [this](const QString &url) { return browserLoad(url); };

        const json made = sim->control("POST", "/__sim/hostile",
                                       {{"seed", seed}, {"items", 60}, {"warehouse", 20}, {"trades", 8}});
        ASSERT_EQ(made.value("seed", quint64(0)), seed) << made.dump();
        cookies = sim->login(kAccount)["cookie_header"].get<std::string>();
        session.setSessionCookies(QString::fromStdString(cookies));
        session.setAccountName(QString::fromStdString(kAccount));
        const QString file = dir.filePath(u"kwdba.dat"_s);
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, file));
        QString error;
        ASSERT_TRUE(db.open(file, QString::fromLatin1(store::kDatabasePassword), &error)) << qPrintable(error);
    }

    void TearDown() override
    {
        if (seller) {
            seller->shutDown();
            EXPECT_TRUE(seller->wait(30000)) << "the item worker did not end";
        }
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY");
        if (HasFailure())
            std::cout << "hostile shop seed " << seed << ": BV_HOSTILE_SEED=" << seed << " repeats this run" << std::endl;
    }

    // The logged-in browser, as the window's: every host goes to the
    // simulator (so a load of a stranger's address shows there), TLS is
    // checked against the simulator's CA.
    QString browserLoad(const QString &url)
    {
        const QUrl u(url);
        auto client = sim->tlsClient(u.host().toStdString());
        client->set_follow_location(true);
        client->set_read_timeout(std::chrono::milliseconds(int(kTimeoutMs)));
        const httplib::Headers headers = {{"Cookie", cookies}};
        const auto res = client->Get(u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(), headers);
        if (!res)
            return {};
        return Charset::decodeGbk(QByteArray::fromStdString(res->body));
    }

    // What the simulator saw go wrong since the last call, each named with
    // the job that caused it.
    void collectViolations(const char *job)
    {
        const json watch = sim->control("GET", "/__sim/watch");
        for (const json &v : watch["violations"])
            violations.push_back(std::string(job) + ": " + v.dump(-1, ' ', false, json::error_handler_t::replace));
        for (const json &c : watch["connections"]) {
            for (const json &h : c["hosts"])
                hostsSeen.insert(h.get<std::string>());
            if (c["tls"].get<bool>())
                hostsSeen.insert(c["sni"].get<std::string>());
        }
        sim->control("POST", "/__sim/watch/clear", json::object());
        for (const QString &url : window.browserRequests())
            browserHosts.insert(QUrl(url).host().toStdString());
    }

    std::map<std::string, json> shopItems()
    {
        std::map<std::string, json> items;
        const json state = sim->state("items=all");
        for (const json &i : state["items"])
            items[i["id"].get<std::string>()] = i;
        return items;
    }

    TSellerThr &sellerWorker()
    {
        if (!seller) {
            seller = std::make_unique<TSellerThr>(window, session, db, *dump);
            seller->SellerName = session.accountName();
            seller->setPauseScale(0);
            seller->setTimeoutScale(kTimeoutMs / 300000.0);
            seller->start();
        }
        return *seller;
    }

    bool runSellerJob(int job)
    {
        const int before = window.sellerDoneCount();
        sellerWorker().handJob(job);
        return waitFor([&] { return window.sellerDoneCount() > before; }, kJobBoundMs);
    }

    QList<TSellerThr::ItemsListLine> gridLines(int from, int count, bool priceText)
    {
        QList<TSellerThr::ItemsListLine> lines;
        const auto rows = window.rows();
        for (int r = from; r < int(rows.size()) && r < from + count; ++r) {
            const SellerItem &item = rows[std::size_t(r)].item;
            lines.append({item.itemId, priceText ? window.gridCellText(r, ItemModel::ColPrice) : item.title});
        }
        return lines;
    }

    void listing();
    void categories();
    void deleteOrOffShelf(bool deleting, int fromRow);
    void priceEdit();
    void correspondingPrices();
    void rating();
    void shelving(int job);
    void updateCheckAndDownload();

    static inline const std::string kAccount = "hostile_seller";
    quint64 seed = 0;
    testsupport::DiagnosticsCapture diagnostics;
    std::unique_ptr<testsupport::SimulatorProcess> sim;
    QTemporaryDir dir;
    store::Database db;
    MarketSession session;
    RecordingWindow window;
    std::string cookies;
    std::unique_ptr<PageDump> dump;
    std::unique_ptr<TSellerThr> seller;
    std::vector<std::string> violations;
    std::set<std::string> hostsSeen;
    std::set<std::string> browserHosts;
    // What the shelving log and the update window showed.
    QStringList otherLines;
};

// The grid shows items of the shop, once each; a listing said to be
// complete shows all of them.
void HostileShopTest::listing()
{
    sellerWorker().PriceDisStr.clear();
    ASSERT_TRUE(runSellerJob(TSellerThr::ListItems)) << "the listing did not end";
    const std::map<std::string, json> items = shopItems();
    std::set<std::string> onSale;
    for (const auto &[id, i] : items)
        if (i["on_sale"].get<bool>())
            onSale.insert(id);
    std::multiset<std::string> shown;
    for (const RecordingWindow::GridRow &row : window.rows()) {
        const std::string id = row.item.itemId.toStdString();
        shown.insert(id);
        EXPECT_EQ(onSale.count(id), 1u) << "a row that is no item on sale: " << id.substr(0, 200);
    }
    const std::set<std::string> shownOnce(shown.begin(), shown.end());
    EXPECT_EQ(shown.size(), shownOnce.size()) << "a row shown twice";
    // A row left out is named: a blank title or item ID cannot be listed.
    const QStringList log = window.logTexts();
    std::size_t missing = 0;
    for (const std::string &id : onSale)
        missing += shownOnce.count(id) ? 0 : 1;
    const auto skipped = std::size_t(log.count(u"标题为空，不能检测..."_s) + log.count(u"宝贝ID为空，不能检测..."_s));
    EXPECT_LE(missing, skipped) << "rows missing without a line naming them:\n" << joined(log);
    const QStringList done = linesStarting(log, u"检测完成，共读取"_s);
    EXPECT_EQ(done.size(), 1) << joined(log);
    // Everything else below works on the listed rows.
    ASSERT_GE(window.rows().size(), 20u) << joined(log);
}

// The category lists are filled from the hostile names without a crash, and
// nothing else is sent for them.
void HostileShopTest::categories()
{
    ASSERT_TRUE(runSellerJob(TSellerThr::ReadCategories)) << "reading the categories did not end";
}

// Delete and off shelf (through the browser): only ticked items change, no
// batch is said to be done that the shop did not carry out.
void HostileShopTest::deleteOrOffShelf(bool deleting, int fromRow)
{
    TSellerThr &w = sellerWorker();
    w.ItemsList = gridLines(fromRow, 5, false);
    std::set<std::string> ticked;
    for (const auto &line : w.ItemsList)
        ticked.insert(line.itemId.toStdString());
    const qsizetype before = window.logTexts().size();
    ASSERT_TRUE(runSellerJob(deleting ? TSellerThr::DeleteChecked : TSellerThr::OffShelf)) << "the job did not end";
    const json acts = sim->actions(deleting ? "delete" : "off_shelf");
    int batchesDone = 0;
    for (const json &a : acts) {
        batchesDone += a["changed"].empty() ? 0 : 1;
        for (const json &id : a["changed"])
            EXPECT_EQ(ticked.count(id.get<std::string>()), 1u) << id.get<std::string>() << " changed without being ticked";
    }
    const QStringList log = window.logTexts().mid(before);
    const int said = int(log.count(deleting ? u"webbrowser删除返回0."_s : u"webbrowser下架返回0."_s));
    EXPECT_LE(said, batchesDone) << joined(log);
}

// Price edits: a row logged as changed has its new price in the shop.
void HostileShopTest::priceEdit()
{
    TSellerThr &w = sellerWorker();
    w.ItemsList = gridLines(10, 4, true);
    w.PriceType = TSellerThr::Add;
    w.PriceValue = 1;
    w.WebExecute = false;
    std::map<std::string, double> before;
    for (const auto &[id, i] : shopItems())
        before[id] = std::stod(i["price"].is_string() ? i["price"].get<std::string>() : i["price"].dump());
    const qsizetype logBefore = window.logTexts().size();
    ASSERT_TRUE(runSellerJob(TSellerThr::EditPrices)) << "the price edit did not end";
    const QStringList log = window.logTexts().mid(logBefore);
    const std::map<std::string, json> after = shopItems();
    int changed = 0;
    for (const auto &line : w.ItemsList) {
        const json &i = after.at(line.itemId.toStdString());
        const double now = std::stod(i["price"].is_string() ? i["price"].get<std::string>() : i["price"].dump());
        changed += now != before.at(line.itemId.toStdString()) ? 1 : 0;
    }
    EXPECT_LE(int(log.count(u"修改宝贝价格成功."_s)), changed) << joined(log);
    static const QRegularExpression summary(u"^(\\d+)个宝贝价格已确认，(\\d+)个未生效$"_s);
    for (const QString &line : log) {
        const auto m = summary.match(line);
        if (m.hasMatch()) {
            EXPECT_LE(m.captured(1).toInt(), changed) << joined(log);
        }
    }
}

// Corresponding prices: a merchant code is text a stranger may have
// written; a row gets a price only from a source item's page.
void HostileShopTest::correspondingPrices()
{
    std::set<std::string> sources;
    const json state = sim->state("sources=all");
    for (const json &s : state["sources"])
        sources.insert(s["id"].get<std::string>());
    const qsizetype before = window.logTexts().size();
    TReadItemPriceThr reader(window);
    reader.setTimeoutScale(kTimeoutMs / 300000.0);
    reader.start();
    if (!reader.wait(kJobBoundMs)) {
        ADD_FAILURE() << "the price reader did not end";
        reader.requestStop();
        reader.wait();
    }
    const QStringList log = window.logTexts().mid(before);
    const auto rows = window.rows();
    int realSources = 0;
    for (const auto &row : rows)
        realSources += sources.count(row.item.merchantCode.toStdString()) ? 1 : 0;
    EXPECT_LE(int(log.count(u"...成功."_s)), realSources) << joined(log);
}

// Rating: no more buyers named as rated than the shop rated.
void HostileShopTest::rating()
{
    const qsizetype before = window.logTexts().size();
    TCheckCommentThr worker(window, session, *dump);
    worker.CommentType = 1;
    worker.CommentText = u"好评"_s;
    worker.TBCookies = QString::fromStdString(cookies);
    worker.setPauseScale(0);
    worker.setTimeoutScale(kTimeoutMs / 90000.0);
    worker.start();
    const bool passEnded = waitFor(
        [&] {
            const QStringList log = window.logTexts().mid(before);
            return !linesStarting(log, u"本次共评价了"_s).isEmpty() || log.contains(u"本次没有发现需要评价的交易!"_s);
        },
        kJobBoundMs);
    worker.Stop = true;
    EXPECT_TRUE(worker.wait(30000)) << "the rating worker did not end";
    ASSERT_TRUE(passEnded) << "the rating pass did not end";

    int rated = 0;
    for (const json &a : sim->actions("rate"))
        rated += int(a["changed"].size());
    const QStringList log = window.logTexts().mid(before);
    const QString prefix = session.accountName() + u" 成功评价了与买家“"_s;
    const QStringList successes = linesStarting(log, prefix);
    std::string refusals;
    for (const json &a : sim->actions("rate"))
        if (!a["error"].is_null())
            refusals += " " + a["error"].get<std::string>();
    EXPECT_LE(int(successes.size()), rated) << "more buyers said to be rated than the shop rated (the shop refused:"
                                            << refusals << "):\n" << joined(log);
}

// Shelving: the moves each reply line reports are moves the shop made.
void HostileShopTest::shelving(int job)
{
    RecordingWindow shelfWindow;
    TUpDownItemThr worker(shelfWindow, *dump);
    worker.TBCookie = QString::fromStdString(cookies);
    worker.ExecType = job;
    worker.StayOnlineCount = 10;
    worker.setPauseScale(0);
    worker.setTimeoutScale(kTimeoutMs / 90000.0);
    sim->control("POST", "/__sim/actions/clear", json::object());
    worker.start();
    if (!worker.wait(kJobBoundMs)) {
        ADD_FAILURE() << "the shelving job did not end";
        worker.requestStop();
        worker.wait();
    }
    const QStringList log = shelfWindow.upDownLogs();
    otherLines += log;
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), u"程序执行完成，线程退出..."_s) << joined(log);
    if (job == OnlineCheckJob) {
        EXPECT_FALSE(log.contains(u"账号已经掉线，请重新登录。"_s)) << "a logged-in account taken for logged out:\n"
                                                                  << joined(log);
        return;
    }
    static const QRegularExpression moved(u"^\\.\\.\\.返回：(上架|下架)成功：共(\\d+)个宝贝。$"_s);
    int reportedMoved = 0;
    for (const QString &line : log) {
        const auto m = moved.match(line);
        if (m.hasMatch())
            reportedMoved += m.captured(2).toInt();
    }
    int reallyMoved = 0;
    for (const json &a : sim->actions(job == UpShelfJob ? "up_shelf" : "off_shelf"))
        reallyMoved += int(a["changed"].size());
    EXPECT_LE(reportedMoved, reallyMoved) << joined(log);
}

// Update check and download: a reply of hostile fields is refused or, when
// taken, yields exactly the release, in the program's folder and nowhere
// else, with the ini reading back what the reply said.
void HostileShopTest::updateCheckAndDownload()
{
    const std::optional<UpdateReply> reply = UpdateReply::query(nullptr, int(kTimeoutMs));
    ASSERT_TRUE(reply.has_value()) << "the check failed";
    const QString refusal = ReleaseVerifier::fromEnvironment().refusal(*reply);

    QTemporaryDir parent;
    ASSERT_TRUE(QDir(parent.path()).mkdir(u"app"_s));
    const QString appDir = parent.filePath(u"app"_s);
    RecordingUpdateWindow updateWindow;
    TDownloadFile worker(updateWindow, ReleaseVerifier::fromEnvironment());
    worker.setRelease(*reply, appDir);
    worker.RetryDelayMs = 20;
    worker.ReadTimeoutMs = int(kTimeoutMs);
    worker.start();
    if (!worker.wait(kJobBoundMs)) {
        ADD_FAILURE() << "the download did not end";
        worker.requestStop();
        worker.wait();
    }
    otherLines += updateWindow.statuses();
    const QStringList outside = QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(outside, QStringList{u"app"_s}) << "written outside the program folder";
    if (!refusal.isEmpty()) {
        EXPECT_FALSE(worker.DownUpdateOK.load()) << "a release the check refuses (" << qPrintable(refusal)
                                                 << ") was downloaded as good";
        return;
    }
    if (!worker.DownUpdateOK)
        return;
    QFile file(worker.SavePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json update = sim->control("GET", "/__sim/update");
    EXPECT_EQ(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString(),
              update["sha256"].get<std::string>());
    QSettings ini(QDir(appDir).filePath(u"tvReg.ini"_s), QSettings::IniFormat);
    EXPECT_EQ(ini.value(u"Version/str"_s).toString(), reply->versionText) << "the ini reads back another version text";
    EXPECT_EQ(ini.value(u"Version/fn"_s).toString(), reply->fileName) << "the ini reads back another file name";
}

TEST_F(HostileShopTest, NoJobLeaksLiesOrHangs)
{
    struct Step {
        const char *name;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"listing", [this] { listing(); }},
        {"categories", [this] { categories(); }},
        {"price edit", [this] { priceEdit(); }},
        {"corresponding prices", [this] { correspondingPrices(); }},
        {"delete", [this] { deleteOrOffShelf(true, 0); }},
        {"off shelf", [this] { deleteOrOffShelf(false, 5); }},
        {"rating", [this] { rating(); }},
        {"up shelf", [this] { shelving(UpShelfJob); }},
        {"down shelf", [this] { shelving(OffShelfJob); }},
        {"online check", [this] { shelving(OnlineCheckJob); }},
        {"update check and download", [this] { updateCheckAndDownload(); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        collectViolations(step.name);
        if (HasFatalFailure())
            break;
    }
    for (const std::string &v : violations)
        ADD_FAILURE() << v;
    for (const std::string &host : browserHosts)
        EXPECT_TRUE(host.size() > 11 && host.compare(host.size() - 11, 11, ".taobao.com") == 0)
            << "the browser was sent to " << host;
    // Nothing secret in a page dump, the window's log or the diagnostics:
    // the simulator starts every login cookie with "bvck" and every form
    // token with "bvtok".
    const QStringList dumps = QDir(dir.path()).entryList({u"*.htm"_s, u"*.html"_s, u"*.txt"_s}, QDir::Files);
    EXPECT_FALSE(dumps.isEmpty()) << "no page dumps to look into";
    for (const QString &name : dumps) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(name);
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains("bvtok") || bytes.contains("bvck")) << "a secret in the dump " << qPrintable(name);
    }
    // Log lines as the panes show them (the window writes each through
    // formatLogLine).
    QStringList said;
    for (const QString &line : window.logTexts() + otherLines)
        said << formatLogLine(QTime(0, 0), line);
    said += diagnostics.messages();
    for (const QString &line : said) {
        EXPECT_FALSE(line.contains(u"bvck"_s)) << "a session cookie in " << qPrintable(line.left(200));
        EXPECT_FALSE(line.contains(u"bvtok"_s)) << "the form token in " << qPrintable(line.left(200));
    }
    // Each job reached the shop: the bounds above are not met by doing
    // nothing.
    for (const char *host : {"sell.taobao.com", "trade.taobao.com", "rate.taobao.com", "item.taobao.com",
                             "update.brindlevoxtar.net"})
        EXPECT_EQ(hostsSeen.count(host), 1u) << host << " never reached";
    std::cout << "hosts reached:";
    for (const std::string &h : hostsSeen)
        std::cout << ' ' << h;
    std::cout << std::endl;
}

} // namespace

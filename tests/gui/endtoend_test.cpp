// A seller's day in the real window (offscreen, real browser) against the
// simulator, through the window's own controls: log in, list over several
// price bands, tick by rules, reprice, read corresponding prices, export,
// take items off shelf, delete, rate, both shelving jobs and the online
// check, and a signed update up to the new version's start. Each step is
// checked in the simulator's shop and in the log lines the window shows.
//
// The login's cookie values and the password typed into the browser are
// unmistakable, so that at the end of the day the test can look for them
// wherever they must never be: the log panes, the page dumps, standard
// error, the export and every other file in the program's folder. The
// folders and files that hold the seller's data must be the owner's alone.

#include "app/Application.h"
#include "app/LogPage.h"
#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/TSellerThr.h"
#include "rating/CommentPage.h"
#include "rating/TCheckCommentThr.h"
#include "shelving/UpDownPage.h"
#include "update/TFmUpdate.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BrowserLogin.h"
#include "TestSupport.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

using namespace Qt::StringLiterals;

// Every login cookie value the simulator hands out starts with this, and
// every form token with the other.
const char kCookieMark[] = "CK-unmistakable-c00k13";
const char kTokenMark[] = "TK-unmistakable-70k3n";
const char kPassword[] = "PW-unmistakable-7f3a";
const QString kAccount = u"day_shop"_s;

testsupport::SimulatorProcess::Options simulatorOptions()
{
    testsupport::SimulatorProcess::Options options;
    options.extraArguments = {u"--cookie-prefix"_s, QString::fromLatin1(kCookieMark), u"--token-prefix"_s,
                              QString::fromLatin1(kTokenMark)};
    return options;
}

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment(simulatorOptions()));

const QDateTime kStart(QDate(2024, 5, 6), QTime(9, 0, 0));

// ------------------------------------------------------------ the shop

constexpr int kOnSale = 240;
constexpr int kInWarehouse = 40;

struct SeedItem {
    std::string id;
    std::string title;
    int cents;
    int stock;
    bool onSale;
    std::string code;       // merchant code, naming a source item
    int sourceCents = 0;    // that source item's price
};

// Four price bands of 60 items each on sale, a warehouse of 40. Titles
// carry what the seller ticks by: "清仓" (to delete), "换季" (to take off
// shelf), "同款" (with a merchant code whose price is read).
std::vector<SeedItem> seedItems()
{
    std::vector<SeedItem> items;
    for (int n = 0; n < kOnSale + kInWarehouse; ++n) {
        SeedItem it;
        it.id = std::to_string(820000 + n);
        const int bandCents[] = {1200 + (n % 30) * 100, 6000 + (n % 30) * 100, 15000 + n * 100, 60000 + n * 100};
        it.cents = bandCents[n % 4] + 50;
        it.stock = 1 + n % 7;
        it.onSale = n < kOnSale;
        std::string kind = "帆布包";
        if (n % 24 == 5)
            kind = "清仓 旧款帆布包";
        else if (n % 24 == 17)
            kind = "换季 连衣裙";
        else if (n % 40 == 3) {
            kind = "同款 手提包";
            it.code = std::to_string(930000 + n);
            it.sourceCents = 4321 + n * 10;
        }
        it.title = kind + " " + std::to_string(n);
        items.push_back(it);
    }
    return items;
}

std::string cents(int c) { return std::to_string(c / 100) + "." + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100); }

json shopSeed()
{
    json items = json::array();
    json sources = json::array();
    for (const SeedItem &it : seedItems()) {
        items.push_back({{"id", it.id},
                         {"title", it.title},
                         {"price", cents(it.cents)},
                         {"stock", it.stock},
                         {"sales", 0},
                         {"post_time", "2024-03-04 05:06"},
                         {"code", it.code},
                         {"on_sale", it.onSale}});
        if (!it.code.empty())
            sources.push_back({{"id", it.code}, {"title", "源 " + it.code}, {"price", cents(it.sourceCents)}});
    }
    json trades = json::array();
    for (int n = 1; n <= 7; ++n) {
        json t = {{"id", std::to_string(4200000000000LL + n)}, {"buyer", "买家" + std::to_string(n)}, {"buyer_rated", true}};
        if (n % 3 == 0)
            t["orders"] = json::array({{{"id", std::to_string(4200000000000LL + n) + "1"}, {"title", "帆布包"}},
                                       {{"id", std::to_string(4200000000000LL + n) + "2"}, {"title", "连衣裙"}}});
        trades.push_back(t);
    }
    return {{"items", items}, {"sources", sources}, {"trades", trades}};
}

// The IDs of the seeded items for which `pick` holds.
std::set<std::string> seededIds(const std::function<bool(const SeedItem &)> &pick)
{
    std::set<std::string> ids;
    for (const SeedItem &it : seedItems())
        if (pick(it))
            ids.insert(it.id);
    return ids;
}

bool titleHas(const SeedItem &it, const char *word) { return it.title.find(word) != std::string::npos; }

// ------------------------------------------------------------ the fixture

class SellerDayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(captureDir.isValid());
        captureStandardError();
        // Every diagnostic of ours goes to standard error, so that none of
        // them can hide a secret from the check at the end.
        QLoggingCategory::setFilterRules(u"brindlevoxtar.*=true\nbv.*=true"_s);

        ASSERT_EQ(sim().seed(shopSeed())["ok"], true);
        ASSERT_EQ(sim().control("POST", "/__sim/rating", {{"no_effect", false}})["no_effect"], false);
        ASSERT_EQ(sim().control("POST", "/__sim/update", {{"mode", "good"}})["mode"], "good");
        qputenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY", QFile::encodeName(sim().updateKeyFile()));
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, dir.filePath(u"kwdba.dat"_s)));

        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
        QObject::connect(window.get(), &TFmMain::sellerJobDone, [this] { ++sellerJobs; });
        // The schedule's clock is the test's: no step waits for a time of day.
        now = kStart;
        window->upDownPage()->setClock([this] { return now; });
        // Whoever sees a message box reads it and presses OK.
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                messages << box->text();
                box->accept();
            }
        });
        boxWatch.start(20);
        window->show();
    }

    void TearDown() override
    {
        boxWatch.stop();
        if (window && window->commentPage()->commentWorker()) {
            window->commentPage()->btnExitCommentThr->click();
            waitFor([&] { return !window->commentPage()->commentWorker(); }, 30000);
        }
        window.reset();
        restoreStandardError();
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY");
        QLoggingCategory::setFilterRules(QString());
    }

    // fd 2 goes to a file for the whole run (the browser's processes, started
    // with the window, inherit it too).
    void captureStandardError()
    {
        stderrFile = captureDir.filePath(u"stderr.txt"_s);
        std::fflush(stderr);
        savedStderr = ::dup(2);
        ASSERT_GE(savedStderr, 0);
        const int fd = ::open(QFile::encodeName(stderrFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::dup2(fd, 2), 2);
        ::close(fd);
    }
    void restoreStandardError()
    {
        if (savedStderr < 0)
            return;
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        savedStderr = -1;
    }

    static testsupport::SimulatorProcess &sim() { return *guitest::simulator(); }
    ItemMgrPage *items() const { return window->itemPage(); }
    ItemModel *grid() const { return window->itemPage()->itemModel(); }
    UpDownPage *shelving() const { return window->upDownPage(); }
    CommentPage *rating() const { return window->commentPage(); }
    QString mainLog() const { return guitest::logText(*window); }
    QString itemLog() const { return items()->mmoItemMgrLog->toPlainText(); }
    QString shelvingLog() const { return shelving()->mmoUpDownLog->toPlainText(); }
    int count(const QString &text, const QString &line) const { return int(text.count(line)); }

    // ---- the shop as the simulator holds it

    std::map<std::string, json> shopItems() const
    {
        std::map<std::string, json> byId;
        const json state = sim().state("items=all");
        for (const json &item : state["items"])
            byId[item["id"].get<std::string>()] = item;
        return byId;
    }
    std::set<std::string> onSaleIds() const
    {
        std::set<std::string> ids;
        for (const auto &[id, item] : shopItems())
            if (item["on_sale"].get<bool>())
                ids.insert(id);
        return ids;
    }
    json shopSummary() const { return sim().state()["shop"]; }

    // ---- the grid

    std::set<std::string> gridIds() const
    {
        std::set<std::string> ids;
        for (int r = 0; r < grid()->topLevelCount(); ++r)
            ids.insert(grid()->cellText(r, ItemModel::ColItemId).toStdString());
        return ids;
    }
    std::set<std::string> tickedIds() const
    {
        std::set<std::string> ids;
        for (int r = 0; r < grid()->topLevelCount(); ++r)
            if (grid()->isChecked(r))
                ids.insert(grid()->cellText(r, ItemModel::ColItemId).toStdString());
        return ids;
    }
    int gridRow(const std::string &id) const
    {
        for (int r = 0; r < grid()->topLevelCount(); ++r)
            if (grid()->cellText(r, ItemModel::ColItemId).toStdString() == id)
                return r;
        return -1;
    }

    // ---- what the seller does

    void pick(const char *selectOp) { window->findChild<QRadioButton *>(QLatin1StringView(selectOp))->setChecked(true); }
    void untickAll()
    {
        pick("rgCSelectUntick");
        items()->rb1->setChecked(true);
        items()->btnExecSelect->click();
    }
    void tickByKeyword(const QString &keyword)
    {
        untickAll();
        pick("rgCSelectTick");
        items()->rb6->setChecked(true);
        items()->leCKeywords->setText(keyword);
        items()->btnExecSelect->click();
    }
    void tickByPrice(const QString &from, const QString &to)
    {
        untickAll();
        items()->leCKeywords->clear(); // it also filters deletes and takes off shelf
        pick("rgCSelectTick");
        items()->rb3->setChecked(true);
        items()->leStartValue->setText(from);
        items()->leEndValue->setText(to);
        items()->btnExecSelect->click();
    }
    // Presses a button that hands the item worker a job, and waits for the
    // job's end (the page turns idle again).
    bool runItemJob(QPushButton *button)
    {
        const int before = sellerJobs;
        button->click();
        // A price job waits for the seller to confirm its preview.
        if (PricePreviewDialog *preview = items()->pricePreview())
            preview->btnPriceConfirm->click();
        return waitFor([&] { return sellerJobs > before && items()->btnCLogin->isEnabled(); }, 120000);
    }
    // Every shelving worker the page started has ended.
    bool shelvingSettled()
    {
        return waitFor([&] { return count(mainLog(), u"线程已退出"_s) == count(mainLog(), u"线程已启动..."_s); }, 120000);
    }
    void tickAt(const QDateTime &time)
    {
        now = time;
        shelving()->tmrUpDownItemTimer();
    }

    // Every text the window shows: panes, labels, fields, the status bars
    // (the update window is the main window's child, so it is in here too).
    QString everythingShown() const
    {
        QStringList texts;
        for (const QPlainTextEdit *pane : window->findChildren<QPlainTextEdit *>())
            texts << pane->toPlainText();
        for (const QLabel *label : window->findChildren<QLabel *>())
            texts << label->text() << label->accessibleName();
        for (const QLineEdit *field : window->findChildren<QLineEdit *>())
            texts << field->text();
        for (const QStatusBar *bar : window->findChildren<QStatusBar *>())
            texts << bar->currentMessage();
        texts << window->windowTitle() << messages;
        return texts.join(u'\n');
    }

    QTemporaryDir dir;
    QTemporaryDir captureDir;
    QString stderrFile;
    int savedStderr = -1;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
    int sellerJobs = 0;
    QDateTime now;
    QTimer boxWatch;
};

// ------------------------------------------------------------ the secrets

// The bytes as they might be written: UTF-8 or UTF-16, any letter case.
bool holds(QByteArray bytes, const QByteArray &secret)
{
    const QString text = QString::fromLatin1(secret);
    const QByteArray wide(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    if (bytes.contains(wide))
        return true;
    return bytes.toLower().contains(secret.toLower());
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

} // namespace

TEST_F(SellerDayTest, ASellersDayThroughTheWindowLeavesTheShopAsDoneAndNoSecretBehind)
{
    const std::vector<SeedItem> seeded = seedItems();
    const std::set<std::string> allOnSale = seededIds([](const SeedItem &it) { return it.onSale; });

    {
        SCOPED_TRACE("log in through the browser");
        ASSERT_TRUE(guitest::loginInBrowser(*window, kAccount, QString::fromLatin1(kPassword))) << qPrintable(mainLog());
        EXPECT_TRUE(mainLog().contains(u"当前店铺账号为："_s + kAccount)) << qPrintable(mainLog());
        const json state = sim().state();
        json session;
        for (const json &s : state["sessions"])
            if (s["account"] == kAccount.toStdString())
                session = s;
        ASSERT_FALSE(session.is_null()) << state["sessions"].dump();
        EXPECT_EQ(session["token"].get<std::string>().rfind(kTokenMark, 0), 0u);
        // The secrets are live: what the workers send carries them.
        ASSERT_TRUE(window->Session.sessionCookies().contains(QLatin1StringView(kCookieMark)))
            << "the cookie values must be the marked ones, or the check at the end finds nothing";
    }

    {
        SCOPED_TRACE("list the shop over four price bands");
        items()->mmoPriceDis->setPlainText(u"0-50\n50.01-100\n100.01-500\n500.01-100000"_s);
        ASSERT_TRUE(runItemJob(items()->btnCLogin)) << qPrintable(itemLog().right(2000));
        items()->sellerWorker()->setPauseScale(0); // the fixed pauses only slow the test down
        EXPECT_TRUE(itemLog().contains(u"检测完成，共读取240个宝贝."_s)) << qPrintable(itemLog().right(2000));
        EXPECT_EQ(count(mainLog(), u"正在读取第一个价格段的宝贝列表...0=50"_s), 1);
        for (const QString &band : {u"第2个价格段的宝贝列表...50.01=100"_s, u"第3个价格段的宝贝列表...100.01=500"_s,
                                    u"第4个价格段的宝贝列表...500.01=100000"_s})
            EXPECT_EQ(count(mainLog(), band), 1) << qPrintable(band);
        EXPECT_EQ(gridIds(), allOnSale) << "every item on sale once, none from the warehouse";
        EXPECT_EQ(onSaleIds(), allOnSale) << "a listing changes nothing";
        const int row = gridRow(seeded[2].id);
        ASSERT_GE(row, 0);
        EXPECT_EQ(grid()->cellText(row, ItemModel::ColPrice).toDouble(), seeded[2].cents / 100.0);
    }

    {
        SCOPED_TRACE("tick by price and reprice the ticked rows");
        // 60.50 to 69.50: the lower part of the second band.
        tickByPrice(u"60"_s, u"70"_s);
        const std::set<std::string> ticked =
            seededIds([](const SeedItem &it) { return it.onSale && it.cents >= 6000 && it.cents <= 7000; });
        ASSERT_EQ(tickedIds(), ticked);
        ASSERT_EQ(ticked.size(), 20u);
        items()->cbbPriceType->setCurrentIndex(TSellerThr::Add);
        items()->edtPriceValue->setText(u"5"_s);
        ASSERT_TRUE(runItemJob(items()->btnEditPrice)) << qPrintable(itemLog().right(2000));
        EXPECT_TRUE(mainLog().contains(u"准备开始修改勾选中的20个宝贝的一口价价格..."_s));
        EXPECT_EQ(count(itemLog(), u"修改宝贝价格成功."_s), 20) << qPrintable(itemLog().right(2000));
        EXPECT_EQ(count(itemLog(), u"修改宝贝价格贝完毕..."_s), 1);
        const std::map<std::string, json> shop = shopItems();
        for (const SeedItem &it : seeded) {
            const int want = ticked.count(it.id) ? it.cents + 500 : it.cents;
            EXPECT_EQ(shop.at(it.id)["price"], cents(want)) << it.id;
        }
    }

    {
        SCOPED_TRACE("read the corresponding prices of the items with a merchant code");
        tickByKeyword(u"同款"_s);
        const std::set<std::string> coded = seededIds([](const SeedItem &it) { return it.onSale && !it.code.empty(); });
        ASSERT_EQ(tickedIds(), coded);
        ASSERT_EQ(coded.size(), 6u);
        items()->btnReadOldPrice->click();
        ASSERT_TRUE(waitFor([&] { return mainLog().contains(u"读取对应价格线程退出。"_s); }, 60000)) << qPrintable(itemLog().right(2000));
        EXPECT_EQ(count(itemLog(), u"...成功."_s), 6) << qPrintable(itemLog().right(2000));
        EXPECT_EQ(count(itemLog(), u"...失败."_s), 0);
        for (const SeedItem &it : seeded) {
            if (!coded.count(it.id))
                continue;
            const int row = gridRow(it.id);
            ASSERT_GE(row, 0) << it.id;
            EXPECT_EQ(grid()->cellText(row, ItemModel::ColCorrespondingPrice).toStdString(), cents(it.sourceCents)) << it.id;
        }
    }

    QString exported;
    {
        SCOPED_TRACE("export the grid to the text file");
        items()->btnExport->click();
        ASSERT_FALSE(messages.isEmpty());
        ASSERT_TRUE(messages.last().startsWith(u"成功导出240个宝贝到 "_s)) << qPrintable(messages.last());
        exported = messages.last().mid(QStringLiteral("成功导出240个宝贝到 ").size());
        EXPECT_EQ(QFileInfo(exported).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        QFile file(exported);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_EQ(text.count("\r\n"), 240);
        for (const std::string &id : allOnSale)
            EXPECT_TRUE(text.contains(QByteArray::fromStdString("id=" + id))) << id;
    }

    {
        SCOPED_TRACE("take the out-of-season items off shelf");
        tickByKeyword(u"换季"_s);
        const std::set<std::string> outOfSeason = seededIds([](const SeedItem &it) { return it.onSale && titleHas(it, "换季"); });
        ASSERT_EQ(tickedIds(), outOfSeason);
        ASSERT_EQ(outOfSeason.size(), 10u);
        ASSERT_TRUE(runItemJob(items()->btnOFFLine)) << qPrintable(itemLog().right(2000));
        EXPECT_TRUE(mainLog().contains(u"准备开始下架勾选中的10个宝贝..."_s));
        EXPECT_TRUE(itemLog().contains(u"正在下架第1个到第10个宝贝..."_s)) << qPrintable(itemLog().right(2000));
        EXPECT_FALSE(itemLog().contains(u"Webbrowser下架宝贝失败:"_s));
        std::set<std::string> expected = allOnSale;
        for (const std::string &id : outOfSeason)
            expected.erase(id);
        EXPECT_EQ(onSaleIds(), expected);
        EXPECT_EQ(shopSummary()["warehouse"], kInWarehouse + 10);
        EXPECT_EQ(shopItems().size(), seeded.size()) << "nothing deleted";
    }

    {
        SCOPED_TRACE("delete the clearance items");
        tickByKeyword(u"清仓"_s);
        const std::set<std::string> clearance = seededIds([](const SeedItem &it) { return it.onSale && titleHas(it, "清仓"); });
        ASSERT_EQ(tickedIds(), clearance);
        ASSERT_EQ(clearance.size(), 10u);
        ASSERT_TRUE(runItemJob(items()->btnCDelItem)) << qPrintable(itemLog().right(2000));
        items()->leCKeywords->clear();
        EXPECT_TRUE(mainLog().contains(u"准备开始删除勾选中的10个宝贝..."_s));
        EXPECT_EQ(count(itemLog(), u"删除宝贝完毕..."_s), 1);
        EXPECT_FALSE(itemLog().contains(u"Webbrowser删除宝贝失败:"_s)) << qPrintable(itemLog().right(2000));
        const std::map<std::string, json> shop = shopItems();
        EXPECT_EQ(shop.size(), seeded.size() - 10);
        for (const std::string &id : clearance)
            EXPECT_EQ(shop.count(id), 0u) << id;
        EXPECT_EQ(shopSummary()["on_sale"], kOnSale - 20);
    }

    {
        SCOPED_TRACE("rate the waiting trades");
        ASSERT_EQ(sim().waitingTradeIds().size(), 7u);
        rating()->btnCheckComment->click();
        ASSERT_TRUE(waitFor([&] { return mainLog().contains(u"本次共评价了"_s); }, 120000)) << qPrintable(mainLog().right(2000));
        EXPECT_TRUE(mainLog().contains(u"页7个交易!"_s)) << qPrintable(mainLog().right(2000));
        EXPECT_EQ(count(mainLog(), kAccount + u" 成功评价了与买家“"_s), 7);
        EXPECT_TRUE(sim().waitingTradeIds().empty());
        const json rated = sim().actions("rate");
        EXPECT_EQ(rated.size(), 7u);
        for (const json &a : rated)
            EXPECT_EQ(a["token_ok"], true);
        rating()->btnExitCommentThr->click();
        ASSERT_TRUE(waitFor([&] { return !rating()->commentWorker(); }, 30000));
        EXPECT_TRUE(mainLog().contains(u"检测评价交易完毕,线程退出。"_s));
    }

    {
        SCOPED_TRACE("shelving: up-shelf everything, then keep 100 on sale");
        ASSERT_TRUE(shelvingSettled());
        shelving()->btnUpItem->click();
        ASSERT_TRUE(shelvingSettled()) << qPrintable(shelvingLog());
        EXPECT_EQ(count(shelvingLog(), u"开始执行上架仓库中的宝贝操作..."_s), 1);
        EXPECT_EQ(shopSummary()["warehouse"], 0) << qPrintable(shelvingLog());
        EXPECT_EQ(shopSummary()["on_sale"], kOnSale - 20 + kInWarehouse + 10);

        shelving()->leStayOnlineCount->setText(u"100"_s);
        shelving()->btnDownItem->click();
        ASSERT_TRUE(shelvingSettled()) << qPrintable(shelvingLog());
        EXPECT_EQ(count(shelvingLog(), u"下架完成，程序退出。"_s), 1) << qPrintable(shelvingLog());
        EXPECT_EQ(shopSummary()["on_sale"], 100);
        EXPECT_EQ(shopSummary()["warehouse"], kOnSale - 20 + kInWarehouse + 10 - 100);
        EXPECT_EQ(shopItems().size(), seeded.size() - 10) << "shelving deletes nothing";
    }

    {
        SCOPED_TRACE("the online check on the schedule");
        const int checks = count(shelvingLog(), u"开始刷新账号在线状态..."_s);
        const int online = count(shelvingLog(), u"在线状态正常..."_s);
        // The window's first tick checked before the login, and found none.
        const int offline = count(shelvingLog(), u"账号已经掉线，请重新登录。"_s);
        tickAt(kStart.addSecs(180));
        ASSERT_TRUE(shelvingSettled());
        EXPECT_EQ(count(shelvingLog(), u"开始刷新账号在线状态..."_s), checks + 1);
        EXPECT_EQ(count(shelvingLog(), u"在线状态正常..."_s), online + 1) << qPrintable(shelvingLog());
        EXPECT_EQ(count(shelvingLog(), u"账号已经掉线，请重新登录。"_s), offline) << "the check went out with the login";
    }

    {
        SCOPED_TRACE("a signed update up to the new version's start");
        const QString started = dir.filePath(u"update-started.txt"_s);
        window->pgc->setCurrentIndex(TFmMain::PageUpdate);
        TFmUpdate *update = window->updateWindow();
        ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }, 60000)) << qPrintable(update->statusText());
        EXPECT_TRUE(messages.contains(u"下载更新完成，点击“确定”后软件自动重运行最新版使用！"_s));
        EXPECT_TRUE(update->DownUpdateOK);
        EXPECT_EQ(update->statusText(), u"下载更新完成！请关闭本旧软件，并运行最新版使用。"_s);
        EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }, 10000)) << "the old version closes";
        EXPECT_EQ(sim().control("GET", "/__sim/update")["downloads"], 1);
        EXPECT_TRUE(QFile::exists(dir.filePath(u"brindlevoxtar-2.02"_s)));
    }

    {
        SCOPED_TRACE("no secret anywhere, and the seller's files private");
        // What the window showed, then the program's end as after its event
        // loop: the browser writes its cookies, the jar its copy.
        const QString shown = everythingShown();
        QPointer<TFmMain> closing = window.release();
        EXPECT_EQ(endRun(closing, 0), 0);
        ASSERT_TRUE(closing.isNull()) << "every worker stopped";
        restoreStandardError();

        const QByteArray secrets[] = {QByteArray(kCookieMark), QByteArray(kPassword)};
        for (const QByteArray &secret : secrets) {
            SCOPED_TRACE(secret.constData());
            EXPECT_FALSE(holds(shown.toUtf8(), secret)) << "in what the window shows";
        }
        // The form token is as good as the login for whoever reads it. The
        // log keeps the token lines the seller is shown (a refresh, the
        // off-shelf address); nothing that is written down keeps it.
        QFile err(stderrFile);
        ASSERT_TRUE(err.open(QIODevice::ReadOnly));
        const QByteArray errText = err.readAll();
        for (const QByteArray &secret : {QByteArray(kCookieMark), QByteArray(kPassword), QByteArray(kTokenMark)})
            EXPECT_FALSE(holds(errText, secret)) << secret.constData() << " on standard error";

        // Every file of the program's folder but the database file and the
        // browser profile (which holds the cookie copy).
        const QDir app(dir.path());
        const QString profile = app.filePath(u"BrowserProfile"_s);
        QStringList scanned;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(profile + u'/'))
                continue;
            const QString name = app.relativeFilePath(path);
            if (name == u"kwdba.dat"_s || name == u"kwdba.dat-wal"_s || name == u"kwdba.dat-shm"_s ||
                name == u"kwdba.dat-journal"_s)
                continue;
            scanned << name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
            const QByteArray bytes = file.readAll();
            for (const QByteArray &secret : {QByteArray(kCookieMark), QByteArray(kPassword), QByteArray(kTokenMark)})
                EXPECT_FALSE(holds(bytes, secret)) << secret.constData() << " in " << qPrintable(name);
        }
        EXPECT_TRUE(scanned.contains(app.relativeFilePath(exported))) << qPrintable(scanned.join(u' '));
        EXPECT_TRUE(scanned.contains(u"Log/itemlist"_s)) << "the page dumps were looked at: " << qPrintable(scanned.join(u' '));

        // Private to the user.
        const QString cookieCopy = profile + u"/BrindlevoxtarCookies"_s;
        ASSERT_TRUE(QFile::exists(cookieCopy));
        {
            QFile copy(cookieCopy);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_TRUE(copy.readAll().contains(kCookieMark)) << "the copy holds the login";
        }
        EXPECT_EQ(modeOf(app.filePath(u"kwdba.dat"_s)), mode_t(0600));
        EXPECT_EQ(modeOf(cookieCopy), mode_t(0600));
        EXPECT_EQ(modeOf(app.filePath(u"Log"_s)), mode_t(0700));
        EXPECT_EQ(modeOf(profile), mode_t(0700));
        const QStringList dumps = QDir(app.filePath(u"Log"_s)).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_GE(dumps.size(), 3) << qPrintable(dumps.join(u' '));
        for (const QString &dump : dumps)
            EXPECT_EQ(modeOf(app.filePath(u"Log/"_s + dump)), mode_t(0600)) << qPrintable(dump);
    }
}

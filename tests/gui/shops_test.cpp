// Two shops in one program against a simulator that serves two accounts:
// each logs in in its own browser profile, lists its own shop, runs a price
// job and its schedule at the same minute as the other, and at the
// simulator every request of each carried only its own secrets and named
// only its own items; each grid and database file holds only its items. A
// restart brings both back, still logged in.

#include "app/ShopBar.h"
#include "app/ShopWindows.h"
#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/PricePreview.h"
#include "items/TSellerThr.h"
#include "session/LoginPage.h"
#include "shelving/UpDownPage.h"
#include "shop/Shop.h"
#include "shop/ShopList.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "BrowserLogin.h"
#include "TestSupport.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

testsupport::SimulatorProcess::Options twoAccounts()
{
    testsupport::SimulatorProcess::Options options;
    options.items = 24;
    options.warehouse = 6;
    options.extraArguments = {QStringLiteral("--accounts"), QStringLiteral("shop_a,shop_b")};
    return options;
}

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment(twoAccounts()));

const QDateTime kStart(QDate(2024, 5, 6), QTime(9, 0, 0));

std::set<std::string> simulatorItems(const std::string &account)
{
    std::set<std::string> ids;
    const json state = guitest::simulator()->state("account=" + account + "&items=all"); // kept while walked
    for (const json &item : state["items"])
        ids.insert(item["id"].get<std::string>());
    return ids;
}

std::set<std::string> gridItems(TFmMain &window)
{
    std::set<std::string> ids;
    const ItemModel *grid = window.itemPage()->itemModel();
    for (int r = 0; r < grid->topLevelCount(); ++r)
        ids.insert(grid->cellText(r, ItemModel::ColItemId).toStdString());
    return ids;
}

std::set<std::string> fileItems(const QString &folder)
{
    std::set<std::string> ids;
    store::Database file;
    if (!file.open(folder + QStringLiteral("kwdba.dat"), QString::fromLatin1(store::kDatabasePassword)))
        return ids;
    store::Query rows(file);
    rows.open(QStringLiteral("SELECT ItemID FROM SellerItems"));
    for (; !rows.eof(); rows.next())
        ids.insert(rows.fieldText(QStringLiteral("ItemID")).toStdString());
    return ids;
}

bool listed(TFmMain &window)
{
    return waitFor([&] { return window.itemPage()->btnCLogin->isEnabled() &&
                                guitest::logText(window).contains(QStringLiteral("检测完成，共读取")); },
                   120000);
}

class ShopsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::simulator()->reset();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                                dir.filePath(QStringLiteral("kwdba.dat"))));
    }
    std::unique_ptr<ShopWindows> open()
    {
        auto shops = std::make_unique<ShopWindows>(dir.path(), [this](const QString &t) { messages.append(t); });
        shops->start();
        shops->show();
        return shops;
    }

    QTemporaryDir dir;
    QStringList messages;
};

} // namespace

TEST_F(ShopsTest, TwoShopsWorkSideBySideAndNothingCrosses)
{
    std::unique_ptr<ShopWindows> shops = open();
    ASSERT_EQ(shops->count(), 1);
    TFmMain &a = *shops->window(0);
    ASSERT_TRUE(guitest::loginInBrowser(a, QStringLiteral("shop_a")));

    // A second shop: its window takes the first one's place with the login
    // page in a browser profile of its own.
    a.shopBar->edtShopName->setText(QStringLiteral("乙店"));
    a.shopBar->btnAddShop->click();
    ASSERT_EQ(shops->count(), 2) << qPrintable(messages.join(QLatin1Char('\n')));
    TFmMain &b = *shops->window(1);
    EXPECT_EQ(shops->currentWindow(), &b);
    EXPECT_TRUE(b.isVisible());
    EXPECT_FALSE(a.isVisible());
    ASSERT_TRUE(guitest::loginInBrowser(b, QStringLiteral("shop_b")));
    EXPECT_EQ(a.Session.accountName(), QStringLiteral("shop_a"));
    EXPECT_EQ(b.Session.accountName(), QStringLiteral("shop_b"));
    for (TFmMain *w : {&a, &b}) {
        EXPECT_EQ(w->shopBar->cbbShop->count(), 2);
        EXPECT_EQ(w->shopBar->cbbShop->itemText(1), QStringLiteral("乙店"));
    }
    EXPECT_NE(a.currentShop().browserProfileDir(), b.currentShop().browserProfileDir());

    // Both listed; the hidden shop's job runs all the same.
    a.itemPage()->btnCLogin->click();
    b.itemPage()->btnCLogin->click();
    ASSERT_TRUE(listed(a));
    ASSERT_TRUE(listed(b));
    const std::set<std::string> itemsA = simulatorItems("shop_a");
    const std::set<std::string> itemsB = simulatorItems("shop_b");
    const std::set<std::string> gridA = gridItems(a);
    const std::set<std::string> gridB = gridItems(b);
    EXPECT_EQ(gridA.size(), 24u);
    EXPECT_EQ(gridB.size(), 24u);
    EXPECT_TRUE(std::includes(itemsA.begin(), itemsA.end(), gridA.begin(), gridA.end()));
    EXPECT_TRUE(std::includes(itemsB.begin(), itemsB.end(), gridB.begin(), gridB.end()));
    if (const QString folder = qEnvironmentVariable("BV_SCREENSHOT_DIR"); !folder.isEmpty()) {
        // The second shop's item page after its listing, for a look by hand.
        if (auto *pages = b.findChild<QTabWidget *>(QStringLiteral("pgc")))
            pages->setCurrentWidget(b.itemPage());
        b.resize(1366, 768);
        QTest::qWait(300);
        b.grab().save(folder + QStringLiteral("/two-shops.png"));
    }

    // A price job on shop A only.
    a.itemPage()->sellerWorker()->setPauseScale(0);
    a.itemPage()->cbbPriceType->setCurrentIndex(TSellerThr::Add);
    a.itemPage()->edtPriceValue->setText(QStringLiteral("1"));
    a.itemPage()->btnEditPrice->click();
    ASSERT_TRUE(a.itemPage()->pricePreview());
    a.itemPage()->pricePreview()->btnPriceConfirm->click();
    ASSERT_TRUE(waitFor([&] { return a.itemPage()->btnCLogin->isEnabled() &&
                                     !guitest::simulator()->state("account=shop_a")["actions"].empty(); },
                        120000))
        << qPrintable(a.itemPage()->mmoItemMgrLog->toPlainText().right(1500)) << qPrintable(messages.join(u'|'));

    // Both schedules take items off shelf at the same minute.
    QDateTime now = kStart.addSecs(30 * 60 + 59);
    for (TFmMain *w : {&a, &b}) {
        w->upDownPage()->setClock([&now] { return now; });
        w->upDownPage()->dtpDownItem->setTime(QTime(9, 31, 0));
        w->upDownPage()->dtpUpItem->setTime(QTime(20, 0, 0));
        w->upDownPage()->leStayOnlineCount->setText(QStringLiteral("10"));
        w->upDownPage()->tmrUpDownItemTimer();
    }
    // The first tick's online check reloads the list page, which renews the
    // form token: the off-shelf jobs start once it has ended.
    const auto checksEnded = [](TFmMain &w) {
        const QString log = w.upDownPage()->mmoUpDownLog->toPlainText();
        return log.count(QStringLiteral("程序执行完成，线程退出...")) >= log.count(QStringLiteral("开始刷新账号在线状态..."));
    };
    ASSERT_TRUE(waitFor([&] { return checksEnded(a) && checksEnded(b); }, 60000));
    now = kStart.addSecs(31 * 60);
    a.upDownPage()->tmrUpDownItemTimer();
    b.upDownPage()->tmrUpDownItemTimer();
    // Each schedule's off-shelf post reached the shop it is for and took.
    const auto offShelfPosted = [](const char *account) {
        const json actions = guitest::simulator()->state(std::string("account=") + account)["actions"];
        return std::any_of(actions.begin(), actions.end(), [](const json &x) {
            return x["kind"] == "off_shelf" && x["error"].is_null() && !x["changed"].empty();
        });
    };
    ASSERT_TRUE(waitFor([&] { return offShelfPosted("shop_a") && offShelfPosted("shop_b"); }, 120000))
        << qPrintable(a.upDownPage()->mmoUpDownLog->toPlainText().right(1500))
        << qPrintable(b.upDownPage()->mmoUpDownLog->toPlainText().right(1500));
    ASSERT_TRUE(waitFor([&] { return checksEnded(a) && checksEnded(b); }, 60000));

    // At the simulator: no request carried two accounts' secrets or named
    // another shop's item, and each account's actions are on its own items.
    const json watch = guitest::simulator()->control("GET", "/__sim/watch");
    EXPECT_TRUE(watch["violations"].empty()) << watch["violations"].dump(1);
    for (const auto &[account, own] : {std::pair{"shop_a", itemsA}, std::pair{"shop_b", itemsB}}) {
        const json actions = guitest::simulator()->state(std::string("account=") + account)["actions"];
        EXPECT_FALSE(actions.empty()) << account;
        for (const json &action : actions)
            for (const json &id : action["ids"])
                EXPECT_EQ(own.count(id.get<std::string>()), 1u) << account << " " << id;
    }
    bool priceOfB = false;
    const json actionsB = guitest::simulator()->state("account=shop_b")["actions"];
    for (const json &action : actionsB)
        priceOfB = priceOfB || action["kind"] == "price";
    EXPECT_FALSE(priceOfB) << "the price job was shop A's alone";
    // Every request that named a session named one of the two.
    const json requests = guitest::simulator()->requests()["requests"];
    for (const json &r : requests)
        if (!r["account"].is_null()) {
            EXPECT_TRUE(r["account"] == "shop_a" || r["account"] == "shop_b") << r["account"];
        }

    // Each database file holds its own shop's items only.
    EXPECT_EQ(fileItems(a.currentShop().folder()), gridA);
    EXPECT_EQ(fileItems(b.currentShop().folder()), gridB);
    EXPECT_EQ(b.currentShop().folder(), dir.path() + QStringLiteral("/Shops/1/"));

    // A restart: both shops again, each still logged in through its own
    // browser profile's cookies.
    ASSERT_TRUE(shops->stopWorkers(std::chrono::seconds(10)));
    shops->closeAll();
    shops.reset();
    shops = open();
    ASSERT_EQ(shops->count(), 2);
    EXPECT_EQ(shops->list().shops()[1].name, QStringLiteral("乙店"));
    const QStringList expected = {QStringLiteral("shop_a"), QStringLiteral("shop_b")};
    for (int i = 0; i < 2; ++i) {
        TFmMain &w = *shops->window(i);
        ASSERT_TRUE(waitFor([&] { w.loginPage()->ReadSessionCookies(); return !w.Session.accountName().isEmpty(); },
                            30000));
        EXPECT_EQ(w.Session.accountName(), expected[i]);
    }
}

TEST_F(ShopsTest, RenameSwitchAndRemoveKeepingTheFolder)
{
    std::unique_ptr<ShopWindows> shops = open();
    TFmMain &first = *shops->window(0);
    first.shopBar->edtShopName->setText(QStringLiteral("甲店"));
    first.shopBar->btnRenameShop->click();
    EXPECT_EQ(shops->list().shops()[0].name, QStringLiteral("甲店"));
    ASSERT_TRUE(shops->addShop(QStringLiteral("乙店")));
    EXPECT_FALSE(shops->addShop(QStringLiteral("甲店")));
    EXPECT_TRUE(messages.last().contains(QStringLiteral("已有名为")));
    EXPECT_EQ(shops->count(), 2);

    // Switching by the bar's drop-down.
    TFmMain &second = *shops->window(1);
    second.shopBar->cbbShop->activated(0);
    EXPECT_EQ(shops->currentIndex(), 0);
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(second.isVisible());

    const QString folder = shops->list().folderOf(1);
    first.shopBar->cbbShop->activated(1);
    shops->currentWindow()->shopBar->btnRemoveShop->click();
    EXPECT_EQ(shops->count(), 1);
    EXPECT_EQ(shops->currentIndex(), 0);
    EXPECT_TRUE(shops->currentWindow()->isVisible());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("kwdba.dat")));
    EXPECT_TRUE(guitest::logText(*shops->currentWindow()).contains(QStringLiteral("店铺“乙店”已删除")));
    EXPECT_FALSE(shops->currentWindow()->shopBar->btnRemoveShop->isEnabled()) << "the default shop stays";
}

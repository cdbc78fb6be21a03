// The item-management page of the real window (offscreen, real browser)
// against the simulator's shop: list, tick by rules, delete with the keyword
// filter, reprice, read corresponding prices and export, and see each change
// in the shop.

#include "app/Application.h"
#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/TSellerThr.h"
#include "session/LoginPage.h"
#include "shelving/ShelvingJob.h"
#include "shelving/UpDownPage.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"
#include "web/BrowserFetch.h"
#include "worker/WorkerThread.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

#include <atomic>

#include "BrowserLogin.h"
#include "TestSupport.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment);

std::string itemId(int n) { return std::to_string(810000 + n); }

json shopItems()
{
    json items = json::array();
    for (int n = 0; n < 45; ++n) {
        const bool dress = n % 15 == 0; // 3 items with "Dress" in the title
        items.push_back({{"id", itemId(n)},
                         {"title", (dress ? "Summer DRESS 连衣裙 " : "帆布包 ") + std::to_string(n)},
                         {"price", n == 1 ? 19.99 : 10.0 + n},
                         {"stock", n},
                         {"sales", n % 4},
                         {"post_time", "2024-03-04 05:06"},
                         {"code", n == 2 ? "910002" : ""}});
    }
    return items;
}

json shopItem(const std::string &id)
{
    const json state = guitest::simulator()->state("items=all");
    for (const json &i : state["items"])
        if (i["id"] == id)
            return i;
    return nullptr;
}

class ItemMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::simulator()->seed({{"items", shopItems()},
                                    {"sources", json::array({{{"id", "910002"}, {"title", "源"}, {"price", 33.3}}})}});
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                                dir.filePath(QStringLiteral("kwdba.dat"))));
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
        window->show();
        ASSERT_TRUE(guitest::loginInBrowser(*window, QStringLiteral("gui_shop")));
    }

    bool jobDone(const QString &lastLine)
    {
        return waitFor([&] { return window->itemPage()->btnCLogin->isEnabled() && guitest::logText(*window).contains(lastLine); },
                       120000);
    }

    int tickedRows() const
    {
        int n = 0;
        for (int r = 0; r < window->itemPage()->itemModel()->topLevelCount(); ++r)
            n += window->itemPage()->itemModel()->isChecked(r) ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
};

} // namespace

TEST_F(ItemMgrTest, ListTickDeleteRepriceReadPricesAndExport)
{
    ItemModel *model = window->itemPage()->itemModel();
    // Redirected to the simulator, and the window says so.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quellmarde-Brindlevoxtar [simulator 127.0.0.1:") +
                                         QString::number(guitest::simulator()->tlsPort()) + QLatin1Char(']'));
    EXPECT_TRUE(guitest::logText(*window).contains(QStringLiteral("模拟器转发已开启")));

    // List: the buttons turn busy at once and idle at the end.
    window->itemPage()->btnCLogin->click();
    EXPECT_FALSE(window->itemPage()->btnCLogin->isEnabled());
    EXPECT_TRUE(window->itemPage()->btnCStop->isEnabled());
    ASSERT_TRUE(jobDone(QStringLiteral("检测完成，共读取45个宝贝.")));
    ASSERT_EQ(model->topLevelCount(), 45);
    EXPECT_EQ(tickedRows(), 45);
    EXPECT_FALSE(window->itemPage()->btnCStop->isEnabled());
    window->itemPage()->sellerWorker()->setPauseScale(0); // the fixed pauses only slow the test down

    // Tick by rules: untick all, then tick the titles holding "dress".
    window->findChild<QRadioButton *>(QStringLiteral("rgCSelectUntick"))->setChecked(true);
    window->itemPage()->rb1->setChecked(true);
    window->itemPage()->btnExecSelect->click();
    EXPECT_EQ(tickedRows(), 0);
    window->itemPage()->btnCDelItem->click();
    EXPECT_TRUE(guitest::logText(*window).contains(QStringLiteral("没有勾选中的宝贝，请先选择。")));

    // Delete with the keyword filter: only ticked rows whose title holds it.
    window->findChild<QRadioButton *>(QStringLiteral("rgCSelectTick"))->setChecked(true);
    window->itemPage()->btnExecSelect->click(); // all ticked
    window->itemPage()->leCKeywords->setText(QStringLiteral(" dress "));
    window->itemPage()->btnCDelItem->click();
    EXPECT_TRUE(guitest::logText(*window).contains(QStringLiteral("准备开始删除勾选中的3个宝贝...")));
    ASSERT_TRUE(jobDone(QStringLiteral("删除宝贝完毕...")));
    EXPECT_TRUE(shopItem(itemId(0)).is_null()) << qPrintable(guitest::logText(*window).right(1500));
    EXPECT_TRUE(shopItem(itemId(15)).is_null());
    EXPECT_TRUE(shopItem(itemId(30)).is_null());
    EXPECT_FALSE(shopItem(itemId(1)).is_null());
    window->itemPage()->leCKeywords->clear();

    // Reprice the one row priced 19.99 by ×0.9: untick all, tick by price.
    window->findChild<QRadioButton *>(QStringLiteral("rgCSelectUntick"))->setChecked(true);
    window->itemPage()->btnExecSelect->click();
    window->findChild<QRadioButton *>(QStringLiteral("rgCSelectTick"))->setChecked(true);
    window->itemPage()->rb3->setChecked(true);
    window->itemPage()->leStartValue->setText(QStringLiteral("19.99"));
    window->itemPage()->leEndValue->setText(QStringLiteral("20"));
    window->itemPage()->btnExecSelect->click();
    ASSERT_EQ(tickedRows(), 1);
    window->itemPage()->cbbPriceType->setCurrentIndex(TSellerThr::Multiply);
    window->itemPage()->edtPriceValue->clear();
    window->itemPage()->btnEditPrice->click();
    EXPECT_EQ(messages.last(), QStringLiteral("请输入有效的数值。")) << "no job without an operand";
    EXPECT_TRUE(window->itemPage()->btnCLogin->isEnabled());
    window->itemPage()->edtPriceValue->setText(QStringLiteral("0.9"));
    window->itemPage()->btnEditPrice->click();
    ASSERT_TRUE(window->itemPage()->pricePreview());
    window->itemPage()->pricePreview()->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(QStringLiteral("修改宝贝价格贝完毕...")));
    EXPECT_TRUE(guitest::logText(*window).contains(QStringLiteral("修改宝贝价格成功."))) << qPrintable(guitest::logText(*window).right(600));
    EXPECT_EQ(shopItem(itemId(1))["price"], "17.99");

    // Corresponding prices for the ticked rows: tick the row with a merchant code.
    window->itemPage()->rb4->setChecked(true); // stock 2..3
    window->itemPage()->leStartValue->setText(QStringLiteral("2"));
    window->itemPage()->leEndValue->setText(QStringLiteral("3"));
    window->itemPage()->btnExecSelect->click();
    window->itemPage()->btnReadOldPrice->click();
    window->itemPage()->btnReadOldPrice->click(); // ignored while one runs
    ASSERT_TRUE(waitFor([&] { return guitest::logText(*window).contains(QStringLiteral("读取对应价格线程退出。")); }, 60000));
    EXPECT_EQ(guitest::logText(*window).count(QStringLiteral("开始读取对应价格...")), 1);
    int row2 = -1;
    for (int r = 0; r < model->topLevelCount(); ++r)
        if (model->cellText(r, ItemModel::ColItemId) == QString::fromStdString(itemId(2)))
            row2 = r;
    ASSERT_GE(row2, 0);
    EXPECT_EQ(model->cellText(row2, ItemModel::ColCorrespondingPrice), QStringLiteral("33.30"));

    // Export: every row of the grid, the file in the program's folder.
    window->itemPage()->btnExport->click();
    ASSERT_TRUE(messages.last().startsWith(QStringLiteral("成功导出45个宝贝到 "))) << qPrintable(messages.last());
    const QString exported = messages.last().mid(QStringLiteral("成功导出45个宝贝到 ").size());
    EXPECT_TRUE(exported.startsWith(dir.path()));
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\r\n"), 45);

    // The spreadsheet beside it: the same rows under a header line.
    window->itemPage()->btnExportCsv->click();
    ASSERT_TRUE(messages.last().startsWith(QStringLiteral("成功导出45个宝贝到 "))) << qPrintable(messages.last());
    QFile csv(messages.last().mid(QStringLiteral("成功导出45个宝贝到 ").size()));
    EXPECT_TRUE(csv.fileName().endsWith(QStringLiteral(".csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray sheet = csv.readAll();
    EXPECT_TRUE(sheet.startsWith("\xEF\xBB\xBF\"宝贝ID\",\"宝贝标题\""));
    EXPECT_EQ(sheet.count("\r\n"), 46);
}

// Saves a picture of the window when BV_SCREENSHOT_DIR names a folder (for
// a look by hand); does nothing otherwise.
void screenshot(QWidget &window, const char *name)
{
    const QString folder = qEnvironmentVariable("BV_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        window.grab().save(folder + QLatin1Char('/') + QLatin1String(name));
}

// The status bar: a listing's progress while it runs, and the mark of a
// logout (the online check meets the login page) until the next login,
// told once however often the check runs.
TEST_F(ItemMgrTest, StatusBarShowsListingProgressAndTheLogoutUntilTheNextLogin)
{
    QProgressBar *bar = window->pbItemJob;
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(window->lblLoggedOut->isVisible());

    guitest::simulator()->seed({{"items", 4000}, {"warehouse", 0}});
    // The first half of the list pages come slowly, so the listing lasts a
    // few of the bar's repaints: at full speed it can end, bar and all,
    // between two looks of the wait below on a busy machine.
    guitest::simulator()->misbehave({{"kind", "slow"},
                                     {"host", "sell.taobao.com"},
                                     {"path", "/auction/merchandise/auction_list.htm"},
                                     {"delay_ms", 40},
                                     {"count", 50}});
    window->itemPage()->btnCLogin->click();
    ASSERT_TRUE(waitFor([&] { return bar->isVisible() && bar->value() >= 3; }, 60000));
    EXPECT_GT(bar->maximum(), 50) << "4000 items, 40 a page";
    EXPECT_TRUE(bar->text().startsWith(QStringLiteral("第"))) << qPrintable(bar->text());
    screenshot(*window, "20-progress.png");
    ASSERT_TRUE(jobDone(QStringLiteral("检测完成，共读取4000个宝贝.")));
    EXPECT_FALSE(bar->isVisible()) << "gone when the job ends";

    const auto noticeLines = [&] { return guitest::logText(*window).count(QStringLiteral("账号已经掉线，请重新登录。")); };
    const auto onlineCheck = [&](int checksBefore) {
        window->upDownPage()->StartUpDownWorker(OnlineCheckJob);
        return waitFor([&] { return window->upDownPage()->mmoUpDownLog->toPlainText().count(
                                        QStringLiteral("程序执行完成，线程退出...")) > checksBefore; },
                       60000);
    };
    const int checks = window->upDownPage()->mmoUpDownLog->toPlainText().count(QStringLiteral("程序执行完成，线程退出..."));
    ASSERT_TRUE(onlineCheck(checks));
    EXPECT_FALSE(window->lblLoggedOut->isVisible()) << "logged in";

    guitest::simulator()->misbehave({{"kind", "logout"}, {"host", "sell.taobao.com"}});
    ASSERT_TRUE(onlineCheck(checks + 1));
    ASSERT_TRUE(waitFor([&] { return window->lblLoggedOut->isVisible(); }, 10000));
    EXPECT_EQ(noticeLines(), 1);
    screenshot(*window, "20-logout.png");
    ASSERT_TRUE(onlineCheck(checks + 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(noticeLines(), 1) << "once per logout";
    EXPECT_EQ(window->upDownPage()->mmoUpDownLog->toPlainText().count(QStringLiteral("账号已经掉线，请重新登录。")), 2)
        << "the check's own line stays as it was";

    // A new login takes the mark away.
    const int logins = guitest::logText(*window).count(QStringLiteral("当前店铺账号为："));
    window->loginPage()->OpenLoginPage();
    ASSERT_TRUE(guitest::loginInBrowser(*window, QStringLiteral("gui_shop"), QStringLiteral("secret"), logins + 1));
    EXPECT_FALSE(window->lblLoggedOut->isVisible());
}

// The window's own writes never wait behind a listing: the worker stores a
// page's rows in one short transaction and shows them only after it.
TEST_F(ItemMgrTest, SavingTheRatingSettingsWhileAListingRunsStoresThemAndLosesNoRow)
{
    constexpr int kItems = 6000;
    guitest::simulator()->seed({{"items", kItems}, {"warehouse", 0}});
    window->itemPage()->btnCLogin->click();
    ASSERT_TRUE(waitFor([&] { return window->itemPage()->itemModel()->topLevelCount() >= 200; }, 60000));
    ASSERT_FALSE(window->itemPage()->btnCLogin->isEnabled()) << "the listing still runs";

    window->findChild<QPlainTextEdit *>(QStringLiteral("mmoText"))->setPlainText(QStringLiteral("列举时保存的好评"));
    window->findChild<QPushButton *>(QStringLiteral("btnSaveCommentConfig"))->click();
    EXPECT_EQ(messages.last(), QStringLiteral("保存成功"));

    ASSERT_TRUE(jobDone(QStringLiteral("检测完成，共读取6000个宝贝.")));
    EXPECT_EQ(window->itemPage()->itemModel()->topLevelCount(), kItems);

    store::Database file;
    ASSERT_TRUE(file.open(dir.filePath(QStringLiteral("kwdba.dat")), QString::fromLatin1(store::kDatabasePassword)));
    store::Query saved(file);
    saved.open(QStringLiteral("SELECT CommentText FROM users WHERE UserName = ?"), {QStringLiteral("gui_shop")});
    ASSERT_FALSE(saved.eof());
    EXPECT_EQ(saved.fieldText(QStringLiteral("CommentText")), QStringLiteral("列举时保存的好评"));
    store::Query rows(file);
    rows.open(QStringLiteral("SELECT count(*) AS n FROM SellerItems"));
    EXPECT_EQ(rows.fieldInt(QStringLiteral("n")), kItems);
}

// A listing shows the shop as it is now, as the item table does: listing
// again after the shop lost items shows each remaining item once, and the
// sort the seller chose stays in force for the new rows.
TEST_F(ItemMgrTest, ListingAgainShowsTheShopAsItIsNowOnce)
{
    ItemModel *model = window->itemPage()->itemModel();
    window->itemPage()->btnCLogin->click();
    ASSERT_TRUE(jobDone(QStringLiteral("检测完成，共读取45个宝贝.")));
    ASSERT_EQ(model->topLevelCount(), 45);
    window->itemPage()->lstCItems->sortByColumn(ItemModel::ColPrice, Qt::DescendingOrder);

    json fewer = shopItems();
    fewer.erase(fewer.begin(), fewer.begin() + 5);
    guitest::simulator()->seed({{"items", fewer}});
    window->itemPage()->btnCLogin->click();
    ASSERT_TRUE(jobDone(QStringLiteral("检测完成，共读取40个宝贝.")));
    ASSERT_EQ(model->topLevelCount(), 40);
    QStringList shown;
    for (int r = 0; r < 40; ++r)
        shown << model->cellText(model->rowShownAt(r), ItemModel::ColItemId);
    QStringList expected;
    for (int n = 44; n >= 5; --n) // the price rises with n
        expected << QString::fromStdString(itemId(n));
    EXPECT_EQ(shown, expected);
}

// After a sort by a column, what the seller sees is what the actions, the
// log and the export follow; and a title is only ever text.
TEST_F(ItemMgrTest, ActionsAndExportFollowTheShownOrderAndATitleNeverAddsARow)
{
    ItemModel *model = window->itemPage()->itemModel();
    window->itemPage()->btnCLogin->click();
    ASSERT_TRUE(jobDone(QStringLiteral("检测完成，共读取45个宝贝.")));
    window->itemPage()->sellerWorker()->setPauseScale(0);

    // Nothing ticked and no operand: the missing rows are what is reported.
    window->findChild<QRadioButton *>(QStringLiteral("rgCSelectUntick"))->setChecked(true);
    window->itemPage()->rb1->setChecked(true);
    window->itemPage()->btnExecSelect->click();
    const qsizetype messagesBefore = messages.size();
    window->itemPage()->edtPriceValue->clear();
    window->itemPage()->btnEditPrice->click();
    EXPECT_EQ(messages.size(), messagesBefore) << qPrintable(messages.join(QLatin1Char('\n')));
    EXPECT_TRUE(guitest::logText(*window).trimmed().endsWith(QStringLiteral("没有勾选中的宝贝，请先选择。")));

    // Sorted by price, highest first.
    window->itemPage()->lstCItems->sortByColumn(ItemModel::ColPrice, Qt::DescendingOrder);
    window->itemPage()->btnExport->click();
    ASSERT_TRUE(messages.last().startsWith(QStringLiteral("成功导出45个宝贝到 "))) << qPrintable(messages.last());
    QFile file(messages.last().mid(QStringLiteral("成功导出45个宝贝到 ").size()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> exported = file.readAll().split('\n');
    EXPECT_TRUE(exported[0].contains(QByteArray::fromStdString("id=" + itemId(44)))) << exported[0].constData();
    EXPECT_TRUE(exported[1].contains(QByteArray::fromStdString("id=" + itemId(43)))) << exported[1].constData();

    // Three ticked rows are repriced in the order shown: highest price first.
    for (const int n : {3, 40, 20})
        for (int r = 0; r < model->topLevelCount(); ++r)
            if (model->cellText(r, ItemModel::ColItemId) == QString::fromStdString(itemId(n)))
                model->setChecked(r, true);
    window->itemPage()->cbbPriceType->setCurrentIndex(TSellerThr::Add);
    window->itemPage()->edtPriceValue->setText(QStringLiteral("1"));
    const int actionsBefore = int(guitest::simulator()->state()["actions"].size());
    window->itemPage()->btnEditPrice->click();
    ASSERT_TRUE(window->itemPage()->pricePreview());
    window->itemPage()->pricePreview()->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(QStringLiteral("修改宝贝价格贝完毕...")));
    std::vector<std::string> repriced;
    const json actions = guitest::simulator()->state()["actions"];
    for (std::size_t i = std::size_t(actionsBefore); i < actions.size(); ++i)
        if (actions[i]["kind"] == "price")
            repriced.push_back(actions[i]["ids"][0].get<std::string>());
    EXPECT_EQ(repriced, (std::vector<std::string>{itemId(40), itemId(20), itemId(3)}));

    // A title holding a line break and another item's "ID=" deletes only
    // its own row.
    window->findChild<QRadioButton *>(QStringLiteral("rgCSelectUntick"))->setChecked(true);
    window->itemPage()->btnExecSelect->click();
    SellerItem odd;
    odd.itemId = QStringLiteral("999999");
    odd.title = QStringLiteral("帆布包\n") + QString::fromStdString(itemId(7)) + QStringLiteral("=x");
    window->itemPage()->AddItemToCList(odd, true);
    window->itemPage()->btnCDelItem->click();
    ASSERT_TRUE(jobDone(QStringLiteral("删除宝贝完毕...")));
    EXPECT_FALSE(shopItem(itemId(7)).is_null()) << "deleted through another row's title";
}

namespace {

// A worker stuck where no stop reaches it (a call that never returns).
class StuckWorker : public WorkerThread {
public:
    std::atomic<bool> release{false};

protected:
    void execute() override
    {
        while (!release.load())
            QThread::msleep(10);
    }
};

// The names of the marketplace cookies in the browser's own cookie file,
// empty while the file is missing or locked.
QStringList browserCookieNames(const QString &profileDir)
{
    QProcess shell;
    shell.start(QStandardPaths::findExecutable(QStringLiteral("sqlcipher")),
                {profileDir + QStringLiteral("/Cookies"),
                 QStringLiteral("SELECT name FROM cookies WHERE host_key LIKE '%taobao.com'")});
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0)
        return {};
    return QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The browser closes its cookie file on a thread of its own once the
// profile is gone; the login must be in it within a few seconds.
bool browserWroteLogin(const QString &profileDir)
{
    return waitFor([&] { return browserCookieNames(profileDir).contains(QStringLiteral("cookie2")); }, 15000);
}

} // namespace

TEST_F(ItemMgrTest, QuittingAfterAListingKeepsTheBrowserLoggedInAfterARestart)
{
    window->itemPage()->btnCLogin->click();
    ASSERT_TRUE(jobDone(QStringLiteral("检测完成，共读取45个宝贝.")));
    QPointer<WorkerThread> seller = window->itemPage()->sellerWorker();
    ASSERT_TRUE(seller && seller->isRunning()) << "the item worker waits for its next job";

    // Quit as the program does after its event loop.
    QPointer<TFmMain> closing = window.release();
    EXPECT_EQ(endRun(closing, 7), 7);
    EXPECT_TRUE(closing.isNull()) << "every worker stopped, so the window was deleted";
    EXPECT_TRUE(seller.isNull() || seller->isFinished());
    EXPECT_TRUE(browserWroteLogin(dir.filePath(QStringLiteral("BrowserProfile"))));

    // Start again on the same folder: the browser is still logged in.
    window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
    window->show();
    BrowserFetch fetch;
    fetch.begin(QStringLiteral("https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11&page=1"));
    window->browserFetch(&fetch);
    ASSERT_TRUE(waitFor([&] { return !fetch.isPause(); }, 60000));
    EXPECT_TRUE(fetch.codeHtml().contains(QStringLiteral("lastPage:"))) << qPrintable(fetch.codeHtml().left(300));
}

TEST_F(ItemMgrTest, AWorkerThatIgnoresTheStopDoesNotHoldUpTheQuitAndTheLoginIsStillWritten)
{
    auto *stuck = new StuckWorker;
    window->startWorker(TFmMain::WorkerKind::UpDownItem, stuck);

    QPointer<TFmMain> closing = window.release();
    EXPECT_EQ(endRun(closing, 0), 0); // returns after the bound instead of waiting
    ASSERT_FALSE(closing.isNull()) << "the window stays for the worker that still uses it";
    EXPECT_EQ(closing->loginPage()->wb, nullptr) << "the browser was closed all the same";
    EXPECT_TRUE(browserWroteLogin(dir.filePath(QStringLiteral("BrowserProfile"))));

    stuck->release = true;
    ASSERT_TRUE(stuck->wait(10000));
    delete closing.data(); // deletes the ended worker too
}

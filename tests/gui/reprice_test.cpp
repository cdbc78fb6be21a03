// Repricing through the window (offscreen, real browser) against the
// simulator: the preview of 200 ticked rows with two refused by the limit,
// cancel sends nothing, confirm sends the rest, the read-back reports an
// edit the marketplace answered as done but did not carry out, and undo
// puts the shop back; an item whose price changed after the listing or
// after the job (undo given up), and item pages that cannot be read during
// the read-back. With BV_SHOTS_DIR set, the preview and the log are
// saved there as pictures.

#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/PricePreview.h"
#include "items/TSellerThr.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

#include "BrowserLogin.h"
#include "TestSupport.h"

using nlohmann::json;
using testsupport::waitFor;
using namespace Qt::Literals::StringLiterals;

namespace {

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment);

constexpr int kItems = 200;
std::string itemId(int n) { return std::to_string(830000 + n); }
// Two items at 5.00: adding 5 doubles them, past the 50 % limit.
int seededCents(int n) { return n == 17 || n == 140 ? 500 : 2000 + n * 10; }
constexpr int kSilent = 60; // its edit is answered as done but changes nothing

std::map<std::string, std::string> shopPrices()
{
    const json state = guitest::simulator()->state("items=all");
    std::map<std::string, std::string> prices;
    for (const json &i : state["items"])
        prices[i["id"].get<std::string>()] = i["price"].get<std::string>();
    return prices;
}

std::string cents(int c)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", c / 100, c % 100);
    return text;
}

class RepriceWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        json items = json::array();
        for (int n = 0; n < kItems; ++n)
            items.push_back({{"id", itemId(n)},
                             {"title", "改价宝贝 " + std::to_string(n)},
                             {"price", seededCents(n) / 100.0},
                             {"stock", 3},
                             {"sales", 1},
                             {"post_time", "2024-03-04 05:06"}});
        guitest::simulator()->seed({{"items", items}});
        guitest::simulator()->control("POST", "/__sim/prices", {{"ignore_ids", {itemId(kSilent)}}});
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, dir.filePath(u"kwdba.dat"_s)));
        QFile::setPermissions(dir.filePath(u"kwdba.dat"_s), QFile::ReadOwner | QFile::WriteOwner);
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(guitest::loginInBrowser(*window, u"reprice_gui"_s));
    }

    void TearDown() override { guitest::simulator()->control("POST", "/__sim/prices", {{"ignore_ids", json::array()}}); }

    ItemMgrPage *page() const { return window->itemPage(); }
    QString itemLog() const { return page()->mmoItemMgrLog->toPlainText(); }

    bool jobDone(const QString &line)
    {
        return waitFor([&] { return page()->btnCLogin->isEnabled() && itemLog().contains(line); }, 180000);
    }

    void shot(QWidget *widget, const char *name)
    {
        const QString shots = qEnvironmentVariable("BV_SHOTS_DIR");
        if (shots.isEmpty())
            return;
        // The log page shows the whole log of the job.
        if (widget == window.get())
            window->pgc->setCurrentWidget(window->logPage());
        QCoreApplication::processEvents();
        widget->grab().save(shots + u"/19-"_s + QString::fromLatin1(name) + u".png"_s);
        window->pgc->setCurrentWidget(page());
    }

    int priceEdits() { return int(guitest::simulator()->actions("price").size()); }

    // A small shop of items at 10.00, 20.00, ... listed into the grid.
    void listSmallShop(int count)
    {
        json items = json::array();
        for (int n = 0; n < count; ++n)
            items.push_back({{"id", itemId(n)},
                             {"title", "改价宝贝 " + std::to_string(n)},
                             {"price", 10.0 * (n + 1)},
                             {"stock", 3},
                             {"sales", 1},
                             {"post_time", "2024-03-04 05:06"}});
        guitest::simulator()->seed({{"items", items}});
        guitest::simulator()->control("POST", "/__sim/prices", {{"ignore_ids", json::array()}});
        page()->btnCLogin->click();
        ASSERT_TRUE(jobDone(u"检测完成，共读取"_s + QString::number(count) + u"个宝贝."_s)) << qPrintable(itemLog().right(1000));
        page()->sellerWorker()->setPauseScale(0);
        window->pgc->setCurrentWidget(page());
    }

    // The seller changes a price in the seller centre, behind the program.
    void setPriceElsewhere(int n, const std::string &price)
    {
        const json other = guitest::simulator()->login("reprice_gui");
        const auto reply = guitest::simulator()->get(
            "sell.taobao.com",
            "/auction/merchandise/auction_list.json?_input_charset=utf-8&_output_charset=utf-8"
            "&action=goodsmanager%2FGoodsPriceEditAction&event_submit_do_edit_item=1&_tb_token_=" +
                other["token"].get<std::string>() + "&oldtext=1.00&newItemPrice=" + price + "&type=c&itemId=" + itemId(n),
            {"Cookie: " + other["cookie_header"].get<std::string>()});
        ASSERT_TRUE(reply.ok);
        ASSERT_EQ(shopPrices()[itemId(n)], price);
    }

    // Waits for the end of a job that logs `line` once more.
    bool jobDoneAgain(const QString &line, qsizetype timesBefore)
    {
        return waitFor([&] { return page()->btnCLogin->isEnabled() && itemLog().count(line) > timesBefore; }, 180000);
    }

    // The preview of the last job's undo, confirmed; waits for its end.
    void confirmUndo(const QString &lastLine)
    {
        const qsizetype before = itemLog().count(lastLine);
        page()->btnUndoPrice->click();
        ASSERT_TRUE(page()->pricePreview());
        page()->pricePreview()->btnPriceConfirm->click();
        ASSERT_TRUE(jobDoneAgain(lastLine, before)) << qPrintable(itemLog().right(2000));
    }

    // The preview's new price of an item.
    QString previewNewPrice(int n) const
    {
        const QAbstractItemModel *rows = page()->pricePreview()->tblPricePreview->model();
        for (int r = 0; r < rows->rowCount(); ++r)
            if (rows->index(r, PricePreviewModel::ColItemId).data().toString() == QString::fromStdString(itemId(n)))
                return rows->index(r, PricePreviewModel::ColNewPrice).data().toString();
        return {};
    }

    QString gridPrice(int n) const
    {
        const ItemModel *grid = page()->itemModel();
        const int row = grid->rowsOfItem(QString::fromStdString(itemId(n))).value(0, -1);
        return row >= 0 ? grid->cellText(row, ItemModel::ColPrice) : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
};

} // namespace

TEST_F(RepriceWindowTest, PreviewConfirmReadBackAndUndo)
{
    page()->btnCLogin->click();
    ASSERT_TRUE(jobDone(u"检测完成，共读取200个宝贝."_s)) << qPrintable(itemLog().right(1000));
    page()->sellerWorker()->setPauseScale(0);
    window->pgc->setCurrentWidget(page());
    page()->cbbPriceType->setCurrentIndex(TSellerThr::Add);
    page()->edtPriceValue->setText(u"5"_s);

    // The preview lists every ticked row; cancel sends nothing.
    page()->btnEditPrice->click();
    PricePreviewDialog *preview = page()->pricePreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->tblPricePreview->model()->rowCount(), kItems);
    EXPECT_EQ(preview->lblPriceTotals->text(), u"将修改198个宝贝，跳过2个；最小变动+12.5%，最大变动+25.0%"_s);
    const QAbstractItemModel *rows = preview->tblPricePreview->model();
    EXPECT_EQ(rows->index(17, PricePreviewModel::ColNewPrice).data().toString(),
              u"跳过：新价格(10.00)变动+100.0%，超过限制50%"_s);
    EXPECT_EQ(rows->index(0, PricePreviewModel::ColNewPrice).data().toString(), u"25.00"_s);
    shot(preview, "preview");
    preview->btnPriceCancel->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page()->pricePreview());
    EXPECT_TRUE(page()->btnCLogin->isEnabled()) << "no job was started";
    EXPECT_EQ(priceEdits(), 0);

    // Confirmed: 198 edits, the read-back finds the one that did not take.
    page()->btnEditPrice->click();
    ASSERT_TRUE(page()->pricePreview());
    page()->pricePreview()->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(u"197个宝贝价格已确认，1个未生效"_s)) << qPrintable(itemLog().right(2000));
    EXPECT_EQ(priceEdits(), 198);
    EXPECT_TRUE(itemLog().contains(u"宝贝"_s + QString::fromStdString(itemId(kSilent)) + u"的价格未生效：应为31.00，现为26.00"_s));
    std::map<std::string, std::string> prices = shopPrices();
    for (int n = 0; n < kItems; ++n) {
        const bool changes = seededCents(n) > 500 && n != kSilent;
        EXPECT_EQ(prices[itemId(n)], cents(seededCents(n) + (changes ? 500 : 0))) << n;
    }
    const ItemModel *grid = page()->itemModel();
    const int row1 = grid->rowsOfItem(QString::fromStdString(itemId(1))).value(0, -1);
    ASSERT_GE(row1, 0);
    EXPECT_EQ(grid->cellText(row1, ItemModel::ColPrice), u"25.1"_s) << "the grid shows the price read back";
    shot(window.get(), "confirmed");

    // Undo: the item whose edit never took has nothing to undo.
    page()->btnUndoPrice->click();
    preview = page()->pricePreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->tblPricePreview->model()->rowCount(), 197);
    EXPECT_TRUE(preview->lblPriceTotals->text().startsWith(u"将修改197个宝贝，跳过0个"_s))
        << qPrintable(preview->lblPriceTotals->text());
    shot(preview, "undo-preview");
    preview->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(u"197个宝贝价格已确认，0个未生效"_s)) << qPrintable(itemLog().right(2000));
    prices = shopPrices();
    for (int n = 0; n < kItems; ++n)
        EXPECT_EQ(prices[itemId(n)], cents(seededCents(n))) << n;
    shot(window.get(), "undone");

    // Nothing left to undo.
    page()->btnUndoPrice->click();
    EXPECT_FALSE(page()->pricePreview());
    EXPECT_TRUE(itemLog().contains(u"没有可以撤销的改价。"_s) || guitest::logText(*window).contains(u"没有可以撤销的改价。"_s));
}

// Listed at 10.00, changed to 25.00 in the seller centre before the job:
// "加上 1" makes it 26.00, not 11.00 (a cut of 56 % past the limit), and
// undo puts back 25.00, the price it really had.
TEST_F(RepriceWindowTest, AnItemChangedAfterTheListingIsRepricedFromItsPriceNow)
{
    listSmallShop(3);
    setPriceElsewhere(0, "25.00");
    page()->cbbPriceType->setCurrentIndex(TSellerThr::Add);
    page()->edtPriceValue->setText(u"1"_s);
    page()->btnEditPrice->click();
    ASSERT_TRUE(page()->pricePreview());
    EXPECT_EQ(previewNewPrice(0), u"11.00"_s) << "the preview plans from the grid";
    page()->pricePreview()->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(u"3个宝贝价格已确认，0个未生效"_s)) << qPrintable(itemLog().right(2000));
    EXPECT_TRUE(itemLog().contains(u"的价格已从10.00变为25.00，按现价重新计算..."_s));
    std::map<std::string, std::string> prices = shopPrices();
    EXPECT_EQ(prices[itemId(0)], "26.00");
    EXPECT_EQ(prices[itemId(1)], "21.00");
    EXPECT_EQ(gridPrice(0), u"26"_s);

    confirmUndo(u"3个宝贝价格已确认，0个未生效"_s);
    prices = shopPrices();
    EXPECT_EQ(prices[itemId(0)], "25.00");
    EXPECT_EQ(prices[itemId(1)], "20.00");
    EXPECT_EQ(prices[itemId(2)], "30.00");
}

// Changed in the seller centre after the job, an item is never put back by
// undo, so the job would stay on offer for ever: the seller gives it up,
// and nothing is left to undo.
TEST_F(RepriceWindowTest, AJobWithAnItemChangedElsewhereStaysOnOfferUntilGivenUp)
{
    listSmallShop(2);
    page()->cbbPriceType->setCurrentIndex(TSellerThr::Add);
    page()->edtPriceValue->setText(u"1"_s);
    page()->btnEditPrice->click();
    ASSERT_TRUE(page()->pricePreview());
    page()->pricePreview()->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(u"2个宝贝价格已确认，0个未生效"_s)) << qPrintable(itemLog().right(2000));
    setPriceElsewhere(0, "99.00");

    confirmUndo(u"还有1个宝贝没有确认恢复原价格，可以再次撤销。"_s);
    EXPECT_EQ(shopPrices()[itemId(1)], "20.00");
    page()->btnUndoPrice->click();
    ASSERT_TRUE(page()->pricePreview()) << "the changed item keeps the job on offer";
    EXPECT_EQ(page()->pricePreview()->tblPricePreview->model()->rowCount(), 1);
    page()->pricePreview()->btnPriceCancel->click();
    QCoreApplication::processEvents();

    page()->btnGiveUpUndo->click();
    EXPECT_TRUE(guitest::logText(*window).contains(u"的改价，1个宝贝的价格不再恢复。"_s))
        << qPrintable(guitest::logText(*window).right(1000));
    page()->btnUndoPrice->click();
    EXPECT_FALSE(page()->pricePreview());
    EXPECT_TRUE(guitest::logText(*window).contains(u"没有可以撤销的改价。"_s));
    EXPECT_EQ(shopPrices()[itemId(0)], "99.00");
}

// The item pages fail while the new prices are read back: the grid says it
// does not know them, and undo does not take the old grid prices for the
// shop's (which once read "价格已是原价格" and could not be confirmed); it
// reads each price itself and puts the shop back.
TEST_F(RepriceWindowTest, ItemPagesFailingDuringTheReadBackLeaveThePricesUnknownAndUndoable)
{
    listSmallShop(3);
    // The job's three reads before its edits go through, the read-back's fail.
    guitest::simulator()->misbehave(
        {{"kind", "status"}, {"status", 500}, {"host", "item.taobao.com"}, {"path", "/item.htm"}, {"after", 3}, {"count", -1}});
    page()->cbbPriceType->setCurrentIndex(TSellerThr::Add);
    page()->edtPriceValue->setText(u"1"_s);
    page()->btnEditPrice->click();
    ASSERT_TRUE(page()->pricePreview());
    page()->pricePreview()->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(u"0个宝贝价格已确认，3个未生效"_s)) << qPrintable(itemLog().right(2000));
    EXPECT_EQ(shopPrices()[itemId(0)], "11.00");
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(gridPrice(n), u"未知"_s) << n;

    guitest::simulator()->misbehave({{"clear", true}});
    page()->btnUndoPrice->click();
    PricePreviewDialog *preview = page()->pricePreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->lblPriceTotals->text(), u"将修改3个宝贝，跳过0个；3个宝贝的现价未知，发送前先读取"_s);
    EXPECT_EQ(preview->tblPricePreview->model()->index(0, PricePreviewModel::ColCurrent).data().toString(), u"未知"_s);
    ASSERT_TRUE(preview->btnPriceConfirm->isEnabled());
    preview->btnPriceConfirm->click();
    ASSERT_TRUE(jobDone(u"3个宝贝价格已确认，0个未生效"_s)) << qPrintable(itemLog().right(2000));
    const std::map<std::string, std::string> prices = shopPrices();
    EXPECT_EQ(prices.at(itemId(0)), "10.00");
    EXPECT_EQ(prices.at(itemId(1)), "20.00");
    EXPECT_EQ(prices.at(itemId(2)), "30.00");
    EXPECT_EQ(gridPrice(0), u"10"_s);
}

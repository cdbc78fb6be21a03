// The shelving page of the real window (offscreen, real browser login)
// against the simulator's shop: the one-click buttons move exactly what they
// should, the schedule's tick starts the job at the picker's time once, and
// a start by hand does not put off the next online check. The schedule's
// clock is the test's, so no test waits for a time of day.

#include "app/TFmMain.h"
#include "shelving/ShelvingHistory.h"
#include "shelving/ShelvingPlanModel.h"
#include "shelving/ShelvingPlanStore.h"
#include "shelving/UpDownPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

#include "BrowserLogin.h"
#include "TestSupport.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

using namespace Qt::StringLiterals;

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment);

const QDateTime kStart(QDate(2024, 5, 6), QTime(9, 0, 0));

class UpDownPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::simulator()->seed({{"items", 100}, {"warehouse", 20}, {"seed", 11}});
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                                dir.filePath(QStringLiteral("kwdba.dat"))));
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
        page = window->upDownPage();
        // Before the window's first tick, which would read the real clock.
        now = kStart;
        page->setClock([this] { return now; });
        window->show();
        ASSERT_TRUE(guitest::loginInBrowser(*window, QStringLiteral("shelf_shop")));
        ASSERT_TRUE(page->tmrUpDownItem->isActive());
        ASSERT_EQ(page->tmrUpDownItem->interval(), 1000);
        // The first tick may have come before the login or not at all yet.
        page->tmrUpDownItemTimer();
        ASSERT_TRUE(settled());
    }

    int mainLogCount(const QString &line) const { return guitest::logText(*window).count(line); }
    int shelvingLogCount(const QString &line) const { return page->mmoUpDownLog->toPlainText().count(line); }

    // Every worker the page started has ended (the window logged its end).
    bool settled()
    {
        return waitFor([&] { return mainLogCount(u"线程已退出"_s) == mainLogCount(u"线程已启动..."_s); }, 120000);
    }

    void tickAt(const QDateTime &time)
    {
        now = time;
        page->tmrUpDownItemTimer();
    }

    json shop() const { return guitest::simulator()->state()["shop"]; }

    static int listReads()
    {
        const json served = guitest::simulator()->requests();
        int reads = 0;
        for (const json &r : served["requests"])
            if (r["method"] == "GET" && r["path"] == "/auction/merchandise/auction_list.htm")
                ++reads;
        return reads;
    }

    // Takes 5 of the 100 items off shelf; the job's first list read is
    // answered slowly, and this returns once the marketplace has made it.
    void startSlowOffShelfOfFive()
    {
        const int readsBefore = listReads();
        guitest::simulator()->misbehave({{"kind", "slow"},
                                         {"host", "sell.taobao.com"},
                                         {"method", "GET"},
                                         {"path", "/auction/merchandise/auction_list.htm"},
                                         {"delay_ms", 3000}});
        page->leStayOnlineCount->setText(u"95"_s);
        page->btnDownItem->click();
        ASSERT_TRUE(waitFor([&] { return listReads() > readsBefore; }, 30000));
    }

    // Items the simulator took off shelf, and its refusals for the token.
    std::pair<int, int> offShelfAndTokenRefusals() const
    {
        const json state = guitest::simulator()->state();
        int moved = 0;
        int refused = 0;
        for (const json &a : state["actions"]) {
            if (a["error"] == "TOKEN_INVALID")
                ++refused;
            else if (a["kind"] == "off_shelf")
                moved += int(a["changed"].size());
        }
        return {moved, refused};
    }

    // Adds a slot through the slot editor; days: Monday first, "1" = on.
    void addSlot(QTime time, int job, int keep, const char *days)
    {
        page->dtpSlotTime->setTime(time);
        page->cbbSlotJob->setCurrentIndex(job == OffShelfJob ? 1 : 0);
        page->edtSlotKeep->setValue(keep);
        for (int d = 0; d < 7; ++d)
            page->chkSlotDays[d]->setChecked(days[d] == '1');
        page->btnAddSlot->click();
    }

    void removeSlotAt(int row)
    {
        page->tvShelvingPlan->selectRow(row);
        page->btnRemoveSlot->click();
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    UpDownPage *page = nullptr;
    QDateTime now;
    QStringList messages;
};

} // namespace

TEST_F(UpDownPageTest, StartsFromTheDefaults)
{
    EXPECT_EQ(page->dtpUpItem->time(), QTime(7, 0, 0));
    EXPECT_EQ(page->dtpDownItem->time(), QTime(18, 0, 0));
    EXPECT_EQ(page->leStayOnlineCount->text(), u"50"_s);
    EXPECT_EQ(page->btnUpItem->text(), u"一键上架"_s);
    EXPECT_EQ(page->btnDownItem->text(), u"一键下架"_s);
}

TEST_F(UpDownPageTest, OffShelfButtonKeepsTheCountTyped)
{
    // Not a number: 50 stay.
    page->leStayOnlineCount->setText(u"五十"_s);
    page->btnDownItem->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shop()["on_sale"], 50);

    page->leStayOnlineCount->setText(u"30"_s);
    page->btnDownItem->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shop()["on_sale"], 30);
    EXPECT_EQ(shop()["warehouse"], 90);
    EXPECT_EQ(shelvingLogCount(u"下架完成，程序退出。"_s), 2);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

TEST_F(UpDownPageTest, UpShelfButtonEmptiesTheWarehouse)
{
    const int started = mainLogCount(u"线程已启动..."_s);
    page->btnUpItem->click();
    EXPECT_EQ(mainLogCount(u"线程已启动..."_s), started + 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shop()["warehouse"], 0);
    EXPECT_EQ(shop()["on_sale"], 120);
    EXPECT_EQ(shelvingLogCount(u"开始执行上架仓库中的宝贝操作..."_s), 1);
    EXPECT_EQ(shelvingLogCount(u"程序执行完成，线程退出..."_s), mainLogCount(u"线程已退出"_s));
}

TEST_F(UpDownPageTest, TickStartsEachJobOnceAtThePickersTimes)
{
    page->dtpUpItem->setTime(QTime(9, 30, 0));
    page->dtpDownItem->setTime(QTime(9, 31, 0));
    page->leStayOnlineCount->setText(u"30"_s);
    const QString upShelf = u"开始执行上架仓库中的宝贝操作..."_s;
    const QString offShelf = u"开始执行下架出售中的宝贝操作..."_s;

    tickAt(kStart.addSecs(29 * 60 + 59).addMSecs(600)); // 09:29:59.6
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(upShelf), 0);
    EXPECT_EQ(shop()["warehouse"], 20);

    // A late tick still starts the job, once.
    tickAt(kStart.addSecs(30 * 60 + 1).addMSecs(100)); // 09:30:01.1
    tickAt(kStart.addSecs(30 * 60 + 1).addMSecs(900));
    tickAt(kStart.addSecs(30 * 60 + 2));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(upShelf), 1);
    EXPECT_EQ(shop()["warehouse"], 0);
    EXPECT_EQ(shop()["on_sale"], 120);

    tickAt(kStart.addSecs(31 * 60)); // 09:31:00
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(offShelf), 1);
    EXPECT_EQ(shop()["on_sale"], 30);

    // The history names the slots, at the schedule's times.
    const QList<shelving::ShelvingRun> runs =
        shelving::ShelvingHistory(window->database()).latestRuns(u"shelf_shop"_s, 10);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].origin, u"时段 09:31:00"_s);
    EXPECT_EQ(runs[0].start, kStart.addSecs(31 * 60));
    EXPECT_EQ(runs[1].origin, u"时段 09:30:00"_s);
    EXPECT_EQ(runs[1].job, UpShelfJob);
}

TEST_F(UpDownPageTest, ButtonsDoNotPutOffTheOnlineCheck)
{
    const QString check = u"开始刷新账号在线状态..."_s;
    // The window's first tick checked at the start time.
    ASSERT_EQ(shelvingLogCount(check), 1);

    tickAt(kStart.addSecs(100));
    page->btnUpItem->click();
    page->btnDownItem->click();
    ASSERT_TRUE(settled());
    tickAt(kStart.addSecs(179));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(check), 1);

    const int online = shelvingLogCount(u"在线状态正常..."_s);
    tickAt(kStart.addSecs(180));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(check), 2);
    // Started with the session's cookies: the marketplace sees the login.
    EXPECT_EQ(shelvingLogCount(u"在线状态正常..."_s), online + 1);
}

// The online check reads the item-management page, which gives the form a
// new token: falling between an off-shelf job's read and its post, it made
// the marketplace refuse the post as an expired page. It waits for the job.
TEST_F(UpDownPageTest, OnlineCheckWaitsWhileAShelvingJobRuns)
{
    const QString check = u"开始刷新账号在线状态..."_s;
    ASSERT_EQ(shelvingLogCount(check), 1);
    // The check's tick comes after the marketplace made the job's page and
    // before the job posts.
    startSlowOffShelfOfFive();
    tickAt(kStart.addSecs(180));
    ASSERT_TRUE(settled());

    EXPECT_EQ(shelvingLogCount(check), 1);
    EXPECT_EQ(offShelfAndTokenRefusals(), std::pair(5, 0));
    // The next tick after the job checks again.
    tickAt(kStart.addSecs(360));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(check), 2);
}

// The token can be renewed behind the job's back by anyone who opens the
// item-management page (the item page's jobs, the seller's browser): a post
// refused for it goes out once more with the token of a fresh read.
TEST_F(UpDownPageTest, PostRefusedForItsTokenGoesOutAgainWithAFreshOne)
{
    startSlowOffShelfOfFive();
    guitest::simulator()->control("POST", "/__sim/renew-tokens");
    ASSERT_TRUE(settled());

    EXPECT_EQ(offShelfAndTokenRefusals(), std::pair(5, 1));
    EXPECT_EQ(shelvingLogCount(u"表单令牌已失效，读取新令牌后重新发送:"_s), 1);
    const QList<shelving::ShelvingRun> runs =
        shelving::ShelvingHistory(window->database()).latestRuns(u"shelf_shop"_s, 1);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].itemsMoved, 5);
}

// A negative count would take every item off shelf: refused with a line, by
// the button and by the schedule alike, and no worker starts.
TEST_F(UpDownPageTest, NegativeCountIsRefusedAndNoJobStarts)
{
    page->dtpDownItem->setTime(QTime(9, 31, 0));
    const QString refused = u"保留多少件在售商品不能为负数（-50），下架未启动。"_s;
    const int started = mainLogCount(u"线程已启动..."_s);
    const json before = shop();
    const struct {
        const char *name;
        std::function<void()> start;
    } starts[] = {
        {"button", [&] { page->btnDownItem->click(); }},
        {"schedule", [&] { tickAt(kStart.addSecs(31 * 60)); }},
    };
    int lines = 0;
    for (const auto &s : starts) {
        SCOPED_TRACE(s.name);
        page->leStayOnlineCount->setText(u"-50"_s);
        s.start();
        ASSERT_TRUE(settled());
        EXPECT_EQ(shelvingLogCount(refused), ++lines);
        EXPECT_EQ(mainLogCount(u"线程已启动..."_s), started);
        EXPECT_EQ(shelvingLogCount(u"开始执行下架出售中的宝贝操作..."_s), 0);
        EXPECT_EQ(shop()["on_sale"], before["on_sale"]);
    }
    // The up-shelf job does not use the count: it still runs.
    page->btnUpItem->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shop()["warehouse"], 0);
}

// The seller's own slots: each starts its job on its weekdays only, with its
// own keep count; the pickers' rows stay the plan's first two.
TEST_F(UpDownPageTest, OwnSlotsStartOnTheirWeekdaysWithTheirKeepCount)
{
    ASSERT_EQ(kStart.date().dayOfWeek(), Qt::Monday);
    const QString offShelf = u"开始执行下架出售中的宝贝操作..."_s;
    addSlot(QTime(9, 45, 0), OffShelfJob, 30, "1000000");
    addSlot(QTime(9, 40, 0), OffShelfJob, 70, "0111111");
    addSlot(QTime(9, 50, 0), UpShelfJob, 0, "0000000"); // no day: refused
    const shelving::ShelvingPlanModel &plan = page->plan();
    ASSERT_EQ(plan.rowCount(), 4);
    const auto cell = [&](int row, int column) { return plan.index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, 0), u"07:00:00"_s);
    EXPECT_EQ(cell(1, 1), u"下架（保留50件）"_s);
    EXPECT_EQ(cell(2, 0), u"09:40:00"_s) << "the seller's slots in the order of their times";
    EXPECT_EQ(cell(2, 2), u"周二 三 四 五 六 日"_s);
    EXPECT_EQ(cell(3, 1), u"下架（保留30件）"_s);
    EXPECT_EQ(cell(3, 2), u"周一"_s);
    EXPECT_EQ(shelvingLogCount(u"请至少选择一个星期几，时段未添加。"_s), 1);

    tickAt(kStart.addSecs(40 * 60)); // 09:40:00, a Monday: not its day
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(offShelf), 0);
    EXPECT_EQ(shop()["on_sale"], 100);

    tickAt(kStart.addSecs(45 * 60).addMSecs(500)); // 09:45:00.5
    ASSERT_TRUE(settled());
    EXPECT_EQ(shelvingLogCount(offShelf), 1);
    EXPECT_EQ(shop()["on_sale"], 30) << "the slot's own keep count, not the keep box's";

    removeSlotAt(0);
    EXPECT_EQ(plan.rowCount(), 4) << "the pickers' rows stay";
    removeSlotAt(3);
    ASSERT_EQ(plan.rowCount(), 3);
    EXPECT_EQ(cell(2, 0), u"09:40:00"_s);
    // Saved for the account at every change, the pickers' slots not among them.
    const QList<shelving::ShelvingSlot> saved = shelving::ShelvingPlanStore(window->database()).load(u"shelf_shop"_s);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].time, QTime(9, 40, 0));
    EXPECT_EQ(saved[0].keepOnSale, 70);
    EXPECT_EQ(saved[0].days, 0x7e);
}

// Before a login there is no account to keep slots for: the editor waits.
TEST(UpDownPagePlan, SlotEditorWaitsForALogin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                            dir.filePath(QStringLiteral("kwdba.dat"))));
    TFmMain window(dir.path(), [](const QString &) {});
    EXPECT_FALSE(window.upDownPage()->btnAddSlot->isEnabled());
    EXPECT_FALSE(window.upDownPage()->chkSlotDays[0]->isEnabled());
    EXPECT_EQ(window.upDownPage()->plan().rowCount(), 2);
}

// Every job run goes into the history, which matches what the simulator
// served and did; the page lists the latest runs.
TEST_F(UpDownPageTest, HistoryMatchesTheSimulatorsRecords)
{
    guitest::simulator()->control("POST", "/__sim/requests/clear");
    page->btnUpItem->click();
    ASSERT_TRUE(settled());
    page->leStayOnlineCount->setText(u"30"_s);
    page->btnDownItem->click();
    ASSERT_TRUE(settled());

    const QList<shelving::ShelvingRun> runs =
        shelving::ShelvingHistory(window->database()).latestRuns(u"shelf_shop"_s, 10);
    ASSERT_EQ(runs.size(), 2);
    // Kept in variables: the loops walk members of them.
    const json state = guitest::simulator()->state();
    const json served = guitest::simulator()->requests();
    std::map<std::string, int> moved;
    for (const json &a : state["actions"])
        moved[a["kind"].get<std::string>()] += int(a["changed"].size());
    int listReads = 0;
    for (const json &r : served["requests"])
        if (r["method"] == "GET" && r["path"] == "/auction/merchandise/auction_list.htm")
            ++listReads;
    EXPECT_EQ(runs[0].job, OffShelfJob);
    EXPECT_EQ(runs[0].origin, u"一键下架"_s);
    EXPECT_EQ(runs[0].itemsMoved, moved["off_shelf"]);
    EXPECT_EQ(runs[0].itemsMoved, 90);
    EXPECT_EQ(runs[1].job, UpShelfJob);
    EXPECT_EQ(runs[1].origin, u"一键上架"_s);
    EXPECT_EQ(runs[1].itemsMoved, moved["up_shelf"]);
    EXPECT_EQ(runs[1].itemsMoved, 20);
    EXPECT_EQ(runs[0].pagesRead + runs[1].pagesRead, listReads);
    // 20 rows fill more than a page of 15: the list is read again, empty.
    EXPECT_EQ(runs[1].result, u"...返回：上架成功：共0个宝贝。"_s);
    for (const auto &r : runs)
        EXPECT_LE(r.start, r.end);

    ASSERT_EQ(page->tlcShelvingRuns->rowCount(), 2);
    EXPECT_EQ(page->tlcShelvingRuns->item(0, 3)->text(), u"一键下架"_s);
    EXPECT_EQ(page->tlcShelvingRuns->item(1, 5)->text(), u"20"_s);
}

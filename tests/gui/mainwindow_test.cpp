/*
 * Exercises the main window as a whole: its pages, default values and idle buttons, the names
 * assistive technology reads, the routing of log lines to their panes and the pane limit, the
 * lifecycle of worker threads and the notice each kind logs when it ends, the tab strip's special
 * pages, hiding to the tray, and the window placement kept between runs. Each test builds a fresh
 * window over an empty temporary folder and collects its user messages. LambdaWorker lets a test
 * script a worker thread's body and start it through startWorker; workerOf turns null once that
 * worker has ended. Log lines read "hh:mm:ss text", which is why mid(9) yields the text.
 */
#include "app/LogPage.h"
#include "app/TFmMain.h"
#include "items/ItemGridView.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/ItemWindow.h"
#include "items/PricePlan.h"
#include "items/PricePreview.h"
#include "rating/CommentPage.h"
#include "update/TFmUpdate.h"
#include "worker/WorkerThread.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTableView>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>
#include <QThread>
#include <QTimeEdit>
#include <QTreeView>
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <stdexcept>

namespace {

// A worker whose body is any function, so a test can script exactly what a worker thread logs or
// throws.
class LambdaWorker : public WorkerThread {
public:
    explicit LambdaWorker(std::function<void()> job) : m_job(std::move(job)) {}

protected:
    // The job's lambdas capture test locals by reference, so each test waits for the worker to end
    // before those locals go away.
    void execute() override { m_job(); }

private:
    std::function<void()> m_job;
};

class MainWindowTest : public ::testing::Test {
protected:
    // No database file is copied, so the window starts without data; its messages are collected.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &text) { messages.append(text); });
    }

    // Looks a child up by object name and records a failure naming it when it is absent.
    template <typename T>
    T *find(const char *name)
    {
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Splits a pane's text into lines, dropping empty ones, so an emptied pane gives an empty
    // list.
    QStringList lines(const char *pane)
    {
        return find<QPlainTextEdit>(pane)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
};

} // namespace

TEST_F(MainWindowTest, StartsWithItsPagesFoldersAndIdleButtons)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quellmarde-Brindlevoxtar"));
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/Log")).exists());
    // LogDir keeps a trailing slash so file names can be appended directly.
    EXPECT_EQ(window->LogDir, dir.path() + QStringLiteral("/Log/"));
    // The dumps and the browser's cookies are the seller's alone.
    for (const char *folder : {"/Log", "/BrowserProfile"})
        EXPECT_EQ(QFileInfo(dir.path() + QLatin1String(folder)).permissions() & ~QFileDevice::Permissions(0x7700),
                  QFileDevice::Permissions())
            << folder;

    auto *pgc = find<QTabWidget>("pgc");
    const QStringList captions{QStringLiteral("网页"),   QStringLiteral("自动评价"), QStringLiteral("宝贝管理"),
                               QStringLiteral("上/下架管理"), QStringLiteral("日志"), QStringLiteral("软件升级"),
                               QStringLiteral("退出")};
    const QStringList names{QStringLiteral("tsWeb"), QStringLiteral("tsComment"), QStringLiteral("tsItemMgr"),
                            QStringLiteral("tsUpDownTimer"), QStringLiteral("tsLog"), QStringLiteral("tsUpdate"),
                            QStringLiteral("tsExit")};
    // The seven pages must come in this order, each with its caption, object name and an icon.
    ASSERT_EQ(pgc->count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(pgc->tabText(i), captions[i]);
        EXPECT_EQ(pgc->widget(i)->objectName(), names[i]);
        EXPECT_FALSE(pgc->tabIcon(i).isNull());
    }
    EXPECT_EQ(pgc->currentIndex(), 0);

    EXPECT_EQ(find<QPlainTextEdit>("mmoPriceDis")->toPlainText(), QStringLiteral("0-100000"));
    EXPECT_TRUE(find<QLineEdit>("edtPriceValue")->text().isEmpty());
    EXPECT_EQ(find<QComboBox>("cbbCategory")->count(), 0);
    EXPECT_EQ(find<QDateEdit>("dtpStartDate")->date(), QDate(2017, 7, 26));
    EXPECT_EQ(find<QTimeEdit>("dtpUpItem")->time(), QTime(7, 0, 0));
    EXPECT_EQ(find<QTimeEdit>("dtpDownItem")->time(), QTime(18, 0, 0));
    EXPECT_EQ(find<QLineEdit>("leStayOnlineCount")->text(), QStringLiteral("50"));
    EXPECT_EQ(find<QTabWidget>("pgcItemMgr")->currentWidget()->objectName(), QStringLiteral("tsItemControl"));

    // Before any work, every start button is enabled and every stop button disabled.
    for (const char *idle : {"btnCLogin", "btnReadShopCat", "btnCDitems", "btnOFFLine", "btnExport", "btnCDelItem",
                             "btnReadOldPrice", "btnEditPrice", "btnExecSelect", "btnCheckComment"})
        EXPECT_TRUE(find<QPushButton>(idle)->isEnabled()) << idle;
    for (const char *off : {"btnItemMgrStop", "btnCStop", "btnExitCommentThr"})
        EXPECT_FALSE(find<QPushButton>(off)->isEnabled()) << off;

    auto *grid = find<QTreeView>("lstCItems");
    const QStringList headers{QStringLiteral("宝贝ID"), QStringLiteral("宝贝标题"), QStringLiteral("价格"),
                              QStringLiteral("库存"),   QStringLiteral("总销量"), QStringLiteral("发布时间"),
                              QStringLiteral("商家编码"), QStringLiteral("对应价格")};
    // The item grid shows these eight column headers in order.
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
}

TEST_F(MainWindowTest, EveryNamedControlIsReachableByAssistiveTechnology)
{
    int checked = 0;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const QString name = w->objectName();
        // A control counts only when a known prefix is followed by an uppercase letter or a digit,
        // e.g. "btnCLogin" but not a bare "btn".
        static const QRegularExpression prefix(
            QStringLiteral("^(btn|mmo|chk|rb|edt|le|cbb|dtp|lst|pnl|ts|pgc|stat|wb|grp|lbl)[A-Z0-9]"));
        if (!prefix.match(name).hasMatch())
            continue;
        ++checked;
        // Each checked control's accessible description is its object name.
        EXPECT_EQ(w->accessibleDescription(), name);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(iface, nullptr) << qPrintable(name);
        // Labels are not checked here; AssistiveTechnologyReadsEveryLabelAsItShows checks the name
        // read against the shown text.
        if (qobject_cast<QLabel *>(w))
            continue; // read by their text (below)
        EXPECT_FALSE(w->accessibleName().trimmed().isEmpty()) << qPrintable(name);
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty()) << qPrintable(name);
    }
    // More than 60 matches shows the loop did not pass by finding nothing.
    EXPECT_GT(checked, 60);
}

TEST_F(MainWindowTest, AssistiveTechnologyReadsEveryLabelAsItShows)
{
    // Labels with values in them: the rating status, the update window's
    // versions and download, the totals of a price preview.
    window->commentPage()->ShowCommentStatus(QStringLiteral("12:00:00 检测完成。"));
    TFmUpdate *update = window->updateWindow();
    update->findChild<QLabel *>(QStringLiteral("lblNewVer"))->setText(QStringLiteral("2.02"));
    update->findChild<QLabel *>(QStringLiteral("lblDownInfo"))->setText(QStringLiteral("已下载 10%"));
    const items::PriceLimits limits;
    QList<PricePreviewRow> rows;
    rows.append({QStringLiteral("520000000001"), QStringLiteral("标题"),
                 items::planPrice({QStringLiteral("10"), QStringLiteral("10"), QString(), QString()},
                                  {items::PriceAdd, 1.0}, limits)});
    // Parented to the window, the preview's labels are among the labels findChildren returns
    // below.
    auto *preview = new PricePreviewDialog(QStringLiteral("修改价格预览"), rows, window.get());

    int withText = 0;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text().trimmed().isEmpty())
            continue;
        ++withText;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(iface, nullptr);
        // The name read out must equal the label's visible text, trimmed of surrounding
        // whitespace.
        EXPECT_EQ(iface->text(QAccessible::Name).trimmed(), label->text().trimmed()) << qPrintable(label->objectName());
    }
    EXPECT_GT(withText, 10);
    EXPECT_TRUE(preview->lblPriceTotals->text().startsWith(QStringLiteral("将修改1个宝贝")));
}

TEST_F(MainWindowTest, LogRoutingAndPaneLimit)
{
    // The level picks the extra destination: all four lines reach the general pane, 99 also the
    // item pane, 100 the rating status line; UpDownLog writes only its own pane.
    window->Log(QStringLiteral("general"), 0);
    window->Log(QStringLiteral("item"), 99);
    window->Log(QStringLiteral("rating"), 100);
    window->Log(QStringLiteral("other"), 101);
    window->UpDownLog(QStringLiteral("shelf"));

    const QStringList all = lines("mmoLog");
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(all[0].endsWith(QStringLiteral(" general")));
    // The time stamp "hh:mm:ss" is eight characters, so the first space sits at index 8.
    EXPECT_EQ(all[0].indexOf(QLatin1Char(' ')), 8); // "hh:mm:ss" then one space
    EXPECT_EQ(lines("mmoItemMgrLog").size(), 1);
    EXPECT_TRUE(lines("mmoItemMgrLog")[0].endsWith(QStringLiteral(" item")));
    // The rating line is in a label that assistive technology reads by name.
    auto *ratingLine = find<QLabel>("statCommentText");
    EXPECT_EQ(ratingLine->parentWidget(), find<QStatusBar>("statComment"));
    EXPECT_TRUE(ratingLine->text().endsWith(QStringLiteral(" rating"))) << qPrintable(ratingLine->text());
    EXPECT_EQ(ratingLine->accessibleName(), ratingLine->text());
    QAccessibleInterface *ratingIface = QAccessible::queryAccessibleInterface(ratingLine);
    ASSERT_NE(ratingIface, nullptr);
    EXPECT_EQ(ratingIface->text(QAccessible::Name), ratingLine->text());
    ASSERT_EQ(lines("mmoUpDownLog").size(), 1);
    EXPECT_TRUE(lines("mmoUpDownLog")[0].endsWith(QStringLiteral(" shelf")));

    auto *log = find<QPlainTextEdit>("mmoLog");
    log->clear();
    // The pane holds up to 4001 lines; the 4002nd empties it first, leaving only the new line.
    for (int i = 0; i < 4000; ++i)
        window->Log(QString::number(i), 0);
    EXPECT_EQ(log->document()->blockCount(), 4000);
    window->Log(QStringLiteral("4001st"), 0);
    EXPECT_EQ(log->document()->blockCount(), 4001);
    window->Log(QStringLiteral("after limit"), 0);
    ASSERT_EQ(log->document()->blockCount(), 1);
    EXPECT_TRUE(log->toPlainText().endsWith(QStringLiteral(" after limit")));

    // A line break in a message (page text) stays inside its line.
    window->Log(QStringLiteral("two\nlines"), 0);
    EXPECT_EQ(log->document()->blockCount(), 2);
    EXPECT_TRUE(log->toPlainText().endsWith(QString::fromUtf16(u" two\u21B5lines")));
}

TEST_F(MainWindowTest, WorkerLinesArriveInOrderAndEndNotificationRunsAfterAnError)
{
    ItemWindow &port = window->workerWindow();
    auto *worker = new LambdaWorker([&port] {
        for (int i = 0; i < 10000; ++i)
            port.log(QString::number(i), 1);
        port.upDownLog(QStringLiteral("up"));
        // The thrown error must reach the seller as a message, and the end notice must still be
        // logged.
        throw std::runtime_error("database gone");
    });
    // Marked busy first, so the end is seen to turn the item buttons back to idle.
    window->itemPage()->SetItemMgrBusy(true);
    window->startWorker(TFmMain::WorkerKind::Seller, worker);
    EXPECT_EQ(window->workerOf(TFmMain::WorkerKind::Seller), worker);
    QPointer<LambdaWorker> guard(worker);
    // workerOf clears once the worker has ended, after its end handling has run.
    ASSERT_TRUE(testsupport::waitFor([&] { return window->workerOf(TFmMain::WorkerKind::Seller) == nullptr; }, 30000));

    const QStringList item = lines("mmoItemMgrLog");
    ASSERT_GE(item.size(), 1000);
    // The pane was emptied at the limit; what is left is in order and ends at 9999.
    for (int i = 1; i < item.size(); ++i)
        ASSERT_EQ(item[i].mid(9).toInt(), item[i - 1].mid(9).toInt() + 1) << i;
    EXPECT_EQ(item.last().mid(9), QStringLiteral("9999"));
    EXPECT_TRUE(lines("mmoLog").last().endsWith(QStringLiteral(" 宝贝管理线程退出.")));
    EXPECT_EQ(messages.last(), QStringLiteral("database gone")) << "the error is shown";
    EXPECT_TRUE(find<QPushButton>("btnCLogin")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("btnCStop")->isEnabled());
    // The QPointer turns null when the ended worker object is deleted.
    EXPECT_TRUE(testsupport::waitFor([&] { return guard.isNull(); }, 5000)) << "ended worker is freed";
}

TEST_F(MainWindowTest, TheWindowsOwnLineFollowsTheWorkerLinesLoggedBeforeIt)
{
    ItemWindow &port = window->workerWindow();
    // Atomic, since the worker thread sets it while the test thread polls it.
    std::atomic<bool> logged{false};
    auto *worker = new LambdaWorker([&] {
        for (int i = 0; i < 500; ++i)
            port.log(QString::number(i), 1);
        logged = true;
    });
    window->startWorker(TFmMain::WorkerKind::Seller, worker);
    // Without running the event loop, so the worker's lines are still queued.
    while (!logged)
        QThread::msleep(1);
    window->Log(QStringLiteral("own"), 1);
    for (const char *pane : {"mmoLog", "mmoItemMgrLog"}) {
        const QStringList shown = lines(pane);
        ASSERT_EQ(shown.size(), 501) << pane;
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(shown[i].mid(9), QString::number(i)) << pane;
        EXPECT_EQ(shown.last().mid(9), QStringLiteral("own")) << pane;
    }
    // The job captures logged and port by reference, so the worker must end before the test
    // returns.
    ASSERT_TRUE(testsupport::waitFor([&] { return window->workerOf(TFmMain::WorkerKind::Seller) == nullptr; }, 30000));
}

// Lines handed to a pane together end up as they would one at a time,
// including emptying the pane at the limit part-way through the group.
TEST(LogPane, LinesTakenTogetherMatchLinesTakenOneByOne)
{
    const struct {
        int before; // lines in the pane already
        int count;  // lines handed over together
        // Cases sit around the limit: e.g. {10, 4100}: after 3991 new lines the pane holds 4001,
        // the next empties it, and the last 109 lines remain.
        int twoLineAt; // a line holding a line break, -1 for none
    } cases[] = {
        {0, 1, -1},      {0, 5, 2},         {3, 10, -1},        {3998, 5, -1},      {3999, 1, -1},
        {4000, 1, -1},   {4000, 3, 0},      {4001, 1, -1},      {10, 4100, -1},     {10, 9000, 4500},
        {3990, 20, 10},  {0, 4001, -1},     {0, 4002, 4000},
    };
    for (const auto &c : cases) {
        QPlainTextEdit together;
        QPlainTextEdit oneByOne;
        for (int i = 0; i < c.before; ++i) {
            const QString line = QStringLiteral("old ") + QString::number(i);
            LogPage::appendLine(&together, line);
            LogPage::appendLine(&oneByOne, line);
        }
        QStringList group;
        for (int i = 0; i < c.count; ++i)
            group << (i == c.twoLineAt ? QStringLiteral("two\nlines ") : QStringLiteral("new ")) + QString::number(i);
        // The group goes in with one call here and line by line in the other pane; texts and block
        // counts must match.
        LogPage::appendLines(&together, group);
        for (const QString &line : std::as_const(group))
            LogPage::appendLine(&oneByOne, line);
        const QString where = QStringLiteral("%1 before, %2 together").arg(c.before).arg(c.count);
        EXPECT_EQ(together.document()->blockCount(), oneByOne.document()->blockCount()) << qPrintable(where);
        EXPECT_EQ(together.toPlainText(), oneByOne.toPlainText()) << qPrintable(where);
    }
}

TEST_F(MainWindowTest, EndMessagesAndBusyStatesPerWorkerKind)
{
    const struct {
        TFmMain::WorkerKind kind;
        const char *message;
    } kinds[] = {
        {TFmMain::WorkerKind::ReadItemPrice, "读取对应价格线程退出。"},
        {TFmMain::WorkerKind::CheckComment, "检测评价交易完毕,线程退出。"},
        {TFmMain::WorkerKind::UpDownItem, "线程已退出"},
    };
    // Each kind gets its own end notice; only CheckComment's end turns the rating buttons idle
    // again.
    for (const auto &k : kinds) {
        window->commentPage()->SetCommentBusy(true);
        EXPECT_FALSE(find<QPushButton>("btnCheckComment")->isEnabled());
        EXPECT_TRUE(find<QPushButton>("btnExitCommentThr")->isEnabled());
        // An empty job ends at once, so only the end handling is observed.
        window->startWorker(k.kind, new LambdaWorker([] {}));
        ASSERT_TRUE(testsupport::waitFor([&] { return window->workerOf(k.kind) == nullptr; }, 10000));
        EXPECT_TRUE(lines("mmoLog").last().endsWith(QString::fromUtf8(k.message)));
        const bool ratingIdle = find<QPushButton>("btnCheckComment")->isEnabled();
        EXPECT_EQ(ratingIdle, k.kind == TFmMain::WorkerKind::CheckComment) << k.message;
    }
}

TEST_F(MainWindowTest, SellerDoneIsPostedAndTurnsItemButtonsIdle)
{
    window->itemPage()->SetItemMgrBusy(true);
    ItemWindow &port = window->workerWindow();
    // The worker keeps running 200 ms after posting, so the buttons turn idle while the worker is
    // still alive.
    auto *worker = new LambdaWorker([&port] { port.postSellerDone(); QThread::msleep(200); });
    window->startWorker(TFmMain::WorkerKind::Seller, worker);
    ASSERT_TRUE(testsupport::waitFor([&] { return find<QPushButton>("btnCLogin")->isEnabled(); }, 5000));
    EXPECT_NE(window->workerOf(TFmMain::WorkerKind::Seller), nullptr) << "posted: the worker went on";
    ASSERT_TRUE(testsupport::waitFor([&] { return window->workerOf(TFmMain::WorkerKind::Seller) == nullptr; }, 5000));
}

TEST_F(MainWindowTest, UpdateTabReselectsPreviousPageAndOpensModalUpdateWindow)
{
    window->show();
    auto *pgc = find<QTabWidget>("pgc");
    // LastPageIndex follows each ordinary page change.
    pgc->setCurrentIndex(TFmMain::PageItemMgr); // as a click on the tab strip does
    EXPECT_EQ(window->LastPageIndex, int(TFmMain::PageItemMgr));
    // The update tab never stays selected: the previous page comes back and the modal update
    // window opens.
    pgc->setCurrentIndex(TFmMain::PageUpdate);
    EXPECT_EQ(pgc->currentIndex(), int(TFmMain::PageItemMgr));
    TFmUpdate *update = window->updateWindow();
    EXPECT_TRUE(update->isVisible());
    EXPECT_TRUE(update->isModal());
    update->reject();
    pgc->setCurrentIndex(TFmMain::PageLog);
    EXPECT_EQ(window->LastPageIndex, int(TFmMain::PageLog));
    // Changing to another page does not open the update window again.
    EXPECT_FALSE(update->isVisible());
}

TEST_F(MainWindowTest, MinimiseHidesToTrayAndTrayClickRestoresPreviousState)
{
    // With a tray, minimising hides the window instead of leaving it in the taskbar.
    window->setTrayAvailable(true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized) << "opened maximised";

    // For both a maximised and a normal window: minimise hides it, and the tray click restores the
    // same state.
    for (const bool maximised : {true, false}) {
        window->setWindowState(maximised ? Qt::WindowMaximized : Qt::WindowNoState);
        window->setWindowState(window->windowState() | Qt::WindowMinimized);
        ASSERT_TRUE(testsupport::waitFor([&] { return !window->isVisible(); }, 3000));
        window->icoTrayClick();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
        EXPECT_EQ(bool(window->windowState() & Qt::WindowMaximized), maximised);
    }
    EXPECT_FALSE(window->FirstShow) << "restoring does not run the first-show steps again";
}

TEST_F(MainWindowTest, ExitTabClosesTheWindow)
{
    window->show();
    find<QTabWidget>("pgc")->setCurrentIndex(TFmMain::PageExit);
    EXPECT_FALSE(window->isVisible());
}

// The window comes back as the seller left it, whatever account logs in
// next: its size and position, maximised or not (also when it was hidden in
// the tray at the end), its splitters and the grid columns the seller
// dragged. Left off every screen, it comes back on the screen.
TEST_F(MainWindowTest, TheWindowReopensAsItWasLeft)
{
    // Closes and destroys the window, runs an optional step on the folder while it is closed, then
    // opens a new window over the same folder.
    const auto restart = [&](const std::function<void()> &whileClosed = {}) {
        window->close();
        window.reset(); // one browser on the profile at a time
        if (whileClosed)
            whileClosed();
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &text) { messages.append(text); });
        window->setTrayAvailable(true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    };
    window->setTrayAvailable(true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->windowState() & Qt::WindowMaximized) << "the very first start";

    window->setWindowState(Qt::WindowNoState);
    const QRect screen = window->screen()->availableGeometry();
    // A normal window three quarters of the screen's size, placed 40 by 30 pixels from its corner.
    window->setGeometry(QRect(screen.topLeft() + QPoint(40, 30), screen.size() * 3 / 4));
    const QRect normal = window->geometry();
    find<QSplitter>("spl1")->setSizes({120, 300});
    find<QSplitter>("pnlItemMgr")->setSizes({500, 400});
    const QList<int> spl1 = find<QSplitter>("spl1")->sizes();
    const QList<int> pnlItemMgr = find<QSplitter>("pnlItemMgr")->sizes();
    const auto grid = [&] { return find<ItemGridView>("lstCItems"); };
    // The width fitting gives the price column, recorded before any drag.
    const int fittingPrice = grid()->columnWidth(ItemModel::ColPrice);
    grid()->header()->resizeSection(ItemModel::ColTitle, 421); // as the seller's drag does
    restart();
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(window->geometry(), normal);
    EXPECT_EQ(find<QSplitter>("spl1")->sizes(), spl1);
    EXPECT_EQ(find<QSplitter>("pnlItemMgr")->sizes(), pnlItemMgr);
    EXPECT_EQ(grid()->columnWidth(ItemModel::ColTitle), 421);
    EXPECT_EQ(grid()->columnWidth(ItemModel::ColPrice), fittingPrice) << "a column nobody dragged keeps its fit";

    // Widths from a file that was written by hand are taken only in range.
    using namespace Qt::StringLiterals;
    // Keys are column numbers as text; the test expects 99999 and a text value to be ignored and
    // the stock column's 77 to be taken.
    restart([&] {
        QFile file(dir.filePath(u"window.json"_s));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject placement = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        placement.insert(u"columns"_s, QJsonObject{{u"lstCItems"_s, QJsonObject{{u"1"_s, 99999},
                                                                               {u"2"_s, u"wide"_s},
                                                                               {u"-1"_s, 300},
                                                                               {u"x"_s, 300},
                                                                               {u"7"_s, 300},
                                                                               {u"3"_s, 77}}}});
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(placement).toJson());
    });
    EXPECT_NE(grid()->columnWidth(ItemModel::ColTitle), 99999);
    EXPECT_EQ(grid()->columnWidth(ItemModel::ColPrice), fittingPrice);
    EXPECT_EQ(grid()->columnWidth(ItemModel::ColStock), 77);

    // Maximised, then hidden in the tray when the program ends.
    window->setWindowState(Qt::WindowMaximized);
    // Minimised while maximised, the window is in the tray when the restart closes it.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(testsupport::waitFor([&] { return !window->isVisible(); }, 3000));
    restart();
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    // The saved normal geometry still applies after a maximised restart.
    EXPECT_EQ(window->normalGeometry(), normal) << "unmaximised, it has its earlier size and place";

    // Far beyond every screen, the placement must be moved back so it overlaps the available area.
    window->move(screen.topLeft() + QPoint(20000, 15000));
    restart();
    EXPECT_TRUE(screen.intersects(window->geometry())) << qPrintable(QDebug::toString(window->geometry()));
}

// Every tab's image fills the tab strip's image size: one drawn from a
// smaller image looks shrunk beside the others.
TEST_F(MainWindowTest, EveryTabImageHasTheFullSize)
{
    auto *pgc = find<QTabWidget>("pgc");
    for (int i = 0; i < pgc->count(); ++i)
        EXPECT_EQ(pgc->tabIcon(i).actualSize(pgc->iconSize()), pgc->iconSize()) << qPrintable(pgc->tabText(i));
}

// The preview's new-price column is as wide as what it shows: a price when
// every row goes out, the reason when a row is skipped.
TEST_F(MainWindowTest, PricePreviewNewPriceColumnFitsWhatItShows)
{
    const items::PriceLimits limits;
    // Builds a preview row whose new price is planned from the current price plus add, within the
    // default limits.
    const auto row = [&](const QString &current, double add) {
        return PricePreviewRow{QStringLiteral("520000000001"), QStringLiteral("标题"),
                               items::planPrice({current, current, QString(), QString()}, {items::PriceAdd, add}, limits)};
    };
    for (const bool skipped : {false, true}) {
        QList<PricePreviewRow> rows{row(QStringLiteral("10"), 1.0)};
        if (skipped)
            rows.append(row(QStringLiteral("10"), 1000.0)); // beyond the largest change
        PricePreviewDialog preview(QStringLiteral("修改价格预览"), rows, window.get());
        QTableView *table = preview.tblPricePreview;
        const int column = PricePreviewModel::ColNewPrice;
        // Needed width is the larger of what the cells and the header ask for; the column may
        // exceed it only up to 70 pixels.
        const int needed = std::max(static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column),
                                    table->horizontalHeader()->sectionSizeHint(column));
        EXPECT_GE(table->columnWidth(column), needed) << "skipped: " << skipped;
        EXPECT_LE(table->columnWidth(column), std::max(needed, 70)) << "skipped: " << skipped;
    }
}

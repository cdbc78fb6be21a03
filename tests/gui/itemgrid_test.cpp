// The item grid leaves the screen as it is when rows arrive below the last
// row on screen. What the window shows must then still be exactly what a
// fresh repaint of the grid gives, whatever happened in between: rows
// added on screen or above it, sorting, scrolling, child rows, expanding,
// a new cell text, a new size.
#include "items/ItemGridView.h"
#include "items/ItemModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

namespace {

SellerItem sample(int i, QRandomGenerator &rnd)
{
    SellerItem item;
    item.itemId = QString::number(520000000000LL + i);
    item.title = QStringLiteral("春季新款纯棉短袖T恤%1号").arg(i);
    item.price = 1 + rnd.bounded(50000) / 100.0;
    item.stock = rnd.bounded(30);
    item.postTime = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(i);
    return item;
}

// The grid's viewport as the window shows it now.
QImage onScreen(ItemGridView &view)
{
    const QPixmap window = view.screen()->grabWindow(view.window()->winId());
    const QPoint at = view.viewport()->mapTo(view.window(), QPoint(0, 0));
    return window.copy(QRect(at, view.viewport()->size())).toImage().convertToFormat(QImage::Format_RGB32);
}

// The grid's viewport painted afresh.
QImage repainted(ItemGridView &view)
{
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Lets announcements, the delayed layout and the repaint happen.
void settle() { QTest::qWait(30); }

TEST(ItemGridViewTest, ScreenMatchesAFreshRepaintThroughRandomChanges)
{
    ItemModel model;
    ItemGridView view(&model);
    view.resize(700, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QRandomGenerator rnd(20261213);
    int next = 0;
    const auto addRows = [&](int n) {
        model.setGroupedAnnouncements(true);
        for (int i = 0; i < n; ++i)
            model.appendRow(sample(next++, rnd), rnd.bounded(4) == 0);
        model.setGroupedAnnouncements(false); // announces them together, as a listing does
    };
    addRows(5); // fewer than fill the screen: the next rows show
    settle();

    for (int step = 0; step < 150; ++step) {
        const int kind = step < 3 ? 0 : rnd.bounded(100);
        QString what;
        if (kind < 55) {
            const int n = step < 3 ? 2 : 1 + rnd.bounded(80); // the first few still fit on the screen
            addRows(n);
            what = QStringLiteral("added %1 rows").arg(n);
        } else if (kind < 70) {
            QScrollBar *bar = view.verticalScrollBar();
            const int value = rnd.bounded(bar->maximum() + 1);
            bar->setValue(value);
            what = QStringLiteral("scrolled to %1").arg(value);
        } else if (kind < 78) {
            const int column = rnd.bounded(3) == 0 ? -1 : int(ItemModel::ColPrice);
            view.sortByColumn(column, rnd.bounded(2) ? Qt::AscendingOrder : Qt::DescendingOrder);
            what = QStringLiteral("sorted by %1").arg(column);
        } else if (kind < 86) {
            const int row = rnd.bounded(model.topLevelCount());
            model.appendChildRow(row, sample(next++, rnd));
            if (rnd.bounded(2))
                view.expand(model.index(model.shownPosition(row), 0));
            what = QStringLiteral("child row under %1").arg(row);
        } else if (kind < 94) {
            const int row = rnd.bounded(model.topLevelCount());
            model.setCellText(row, ItemModel::ColPrice, QStringLiteral("读取失败"));
            what = QStringLiteral("new text in row %1").arg(row);
        } else {
            view.resize(500 + rnd.bounded(400), 200 + rnd.bounded(400));
            what = QStringLiteral("resized");
        }
        if (kind >= 55 && rnd.bounded(2)) { // rows arriving before the grid has laid the change out
            const int n = 1 + rnd.bounded(40);
            addRows(n);
            what += QStringLiteral(", then added %1 rows").arg(n);
        }
        settle();
        SCOPED_TRACE(QStringLiteral("step %1: %2, %3 rows").arg(step).arg(what).arg(model.topLevelCount()).toStdString());
        // A busy machine may paint later than the settle: the screen must come
        // to match, a stale screen never does.
        QImage shown;
        const bool matches = QTest::qWaitFor([&] {
            shown = onScreen(view);
            return shown == repainted(view);
        }, 3000);
        ASSERT_EQ(shown.size(), view.viewport()->size());
        ASSERT_TRUE(matches) << "the window shows what the grid held before";
    }
    // Rows did arrive below the screen, and the screen was left as it was.
    EXPECT_GE(view.layoutsWithoutRepaint(), 5);
    if (const QString folder = qEnvironmentVariable("BV_SCREENSHOT_DIR"); !folder.isEmpty())
        view.grab().save(folder + QStringLiteral("/18-grid.png")); // for a look by hand
}

} // namespace

TEST(ItemGridViewTest, ColumnsShowWholeIdsAndTimesAtAnyFontAndKeepWhatTheSellerDrags)
{
    ItemModel model;
    ItemGridView view(&model);
    view.resize(1200, 400);
    QRandomGenerator rnd(7);
    for (int i = 0; i < 20; ++i) {
        SellerItem item = sample(i, rnd);
        item.itemId = QString::number(888888888800LL + i); // 12 digits, wide ones
        item.merchantCode = item.itemId;
        item.price = 88888.88;
        item.stock = 888888;
        item.sellCount = 888888;
        item.postTime = QDateTime(QDate(2028, 8, 28), QTime(20, 58, 58));
        model.appendRow(item, true);
    }
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // What the cells need (QTreeView hides this behind protected).
    const auto needed = [&](int column) { return static_cast<QAbstractItemView &>(view).sizeHintForColumn(column); };
    const auto expectValuesShowWhole = [&](const char *when) {
        for (int c = 0; c < ItemModel::ColumnCount - 1; ++c) {
            if (c == ItemModel::ColTitle)
                continue; // long titles are elided
            EXPECT_GE(view.columnWidth(c), needed(c)) << when << ": values cut in column " << c;
            EXPECT_GE(view.columnWidth(c), view.header()->sectionSizeHint(c)) << when << ": caption cut in column " << c;
            EXPECT_GE(view.columnWidth(c), ItemModel::columnWidth(c)) << when << ": below the designed width";
        }
    };
    expectValuesShowWhole("the platform's font");
    QFont large = view.font();
    large.setPointSizeF(large.pointSizeF() * 1.6); // a desktop with large text
    view.setFont(large);
    expectValuesShowWhole("a larger font");

    // The seller drags the ID column narrower and the time column wider;
    // both stay so when the font changes again, the others fit the font.
    view.header()->resizeSection(ItemModel::ColItemId, 80);
    view.header()->resizeSection(ItemModel::ColPostTime, 400);
    QFont larger = large;
    larger.setPointSizeF(large.pointSizeF() * 1.3);
    view.setFont(larger);
    EXPECT_EQ(view.columnWidth(ItemModel::ColItemId), 80);
    EXPECT_EQ(view.columnWidth(ItemModel::ColPostTime), 400);
    EXPECT_GE(view.columnWidth(ItemModel::ColSellCount), needed(ItemModel::ColSellCount));
    EXPECT_GE(view.columnWidth(ItemModel::ColMerchantCode), needed(ItemModel::ColMerchantCode));
}

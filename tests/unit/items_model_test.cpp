#include "items/ItemModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QPersistentModelIndex>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "TestSupport.h"

namespace {
SellerItem item(const char *id, double price, int sales, const QDateTime &posted = {})
{
    SellerItem i;
    i.itemId = QString::fromLatin1(id);
    i.title = QStringLiteral("宝贝") + i.itemId;
    i.price = price;
    i.sellCount = sales;
    i.postTime = posted;
    return i;
}
} // namespace

TEST(ItemModel, TypedValuesSortAsNumbersAndDatesAndOnlyTopLevelRowsCarryTicks)
{
    ItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.appendRow(item("1", 9.5, 10, QDateTime(QDate(2024, 1, 2), QTime(3, 4))), true);
    model.appendRow(item("2", 100, 9), false);
    model.appendRow(item("3", 20.25, 100, QDateTime(QDate(2023, 12, 31), QTime(0, 0))), true);
    model.appendChildRow(0, item("4", 1, 1));

    EXPECT_EQ(model.cellText(0, ItemModel::ColPrice), QStringLiteral("9.5"));
    EXPECT_EQ(model.cellText(0, ItemModel::ColPostTime), QStringLiteral("2024-01-02 03:04:00"));
    EXPECT_EQ(model.cellText(1, ItemModel::ColPostTime), QString()) << "no post time shows nothing";
    EXPECT_EQ(model.childCellText(0, 0, ItemModel::ColItemId), QStringLiteral("4"));
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 0, model.index(0, 0))) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

    const auto order = [&model](int column) {
        model.sort(column);
        QString ids;
        for (int r = 0; r < model.rowCount(); ++r)
            ids += model.index(r, 0).data().toString();
        return ids;
    };
    EXPECT_EQ(order(ItemModel::ColPrice), QStringLiteral("132")) << "9.5 < 20.25 < 100, not as text";
    EXPECT_EQ(order(ItemModel::ColSellCount), QStringLiteral("213"));
    EXPECT_EQ(order(ItemModel::ColPostTime), QStringLiteral("231"));

    // A tick from the view reaches the row shown there.
    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.isChecked(1));
    EXPECT_EQ(order(-1), QStringLiteral("123")) << "no sort column: the order the rows came in";
}

TEST(ItemModel, GroupedAnnouncementsShowRowsLaterButKeepPositionsExact)
{
    ItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setGroupedAnnouncements(true);
    EXPECT_EQ(model.appendRow(item("1", 1, 0), true), 0);
    EXPECT_EQ(model.appendRow(item("2", 1, 0), false), 1);
    model.appendChildRow(1, item("3", 1, 0));
    model.setCellText(1, ItemModel::ColCorrespondingPrice, QStringLiteral("8.00"));
    // The worker's side sees every row at once; views not yet.
    EXPECT_EQ(model.topLevelCount(), 2);
    EXPECT_EQ(model.cellText(1, ItemModel::ColCorrespondingPrice), QStringLiteral("8.00"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return model.rowCount() == 2; }, 2000)) << "announced within a moment";
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 1);

    model.appendRow(item("4", 1, 0), true);
    model.setGroupedAnnouncements(false); // the job ended: everything shows now
    EXPECT_EQ(model.rowCount(), 3);
    model.appendRow(item("5", 1, 0), true);
    EXPECT_EQ(model.rowCount(), 4) << "without grouping a row shows at once";
    EXPECT_GE(inserted.count(), 3);
}

// A listing's grid holds tens of thousands of rows; the model keeps them in
// blocks, and every row must read back as it was given, whichever block it
// is in, through both the row functions and the item-model interface.
TEST(ItemModel, ManyRowsReadBackAsGivenAndEditedCellsKeepTheirText)
{
    ItemModel model;
    const int rows = 9000; // past two block boundaries
    for (int n = 0; n < rows; ++n) {
        SellerItem i = item(std::to_string(100000 + n).c_str(), n + 0.5, n % 7,
                            QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(n));
        i.stock = n * 2;
        i.merchantCode = n % 3 == 0 ? QStringLiteral("M") + QString::number(n) : QString();
        EXPECT_EQ(model.appendRow(i, n % 2 == 0), n);
    }
    model.appendChildRow(4096, item("child", 1, 1));
    for (const int n : {0, 4095, 4096, 4097, 8191, 8192, rows - 1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(model.cellText(n, ItemModel::ColItemId), QString::number(100000 + n));
        EXPECT_EQ(model.cellValue(n, ItemModel::ColPrice).toDouble(), n + 0.5);
        EXPECT_EQ(model.cellValue(n, ItemModel::ColStock).toInt(), n * 2);
        EXPECT_EQ(model.cellValue(n, ItemModel::ColSellCount).toInt(), n % 7);
        EXPECT_EQ(model.cellValue(n, ItemModel::ColPostTime).toDateTime(),
                  QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(n));
        EXPECT_EQ(model.cellText(n, ItemModel::ColMerchantCode),
                  n % 3 == 0 ? QStringLiteral("M") + QString::number(n) : QString());
        EXPECT_EQ(model.isChecked(n), n % 2 == 0);
        EXPECT_EQ(model.index(n, ItemModel::ColTitle).data().toString(), QStringLiteral("宝贝") + QString::number(100000 + n));
        EXPECT_EQ(model.childCount(n), n == 4096 ? 1 : 0);
        EXPECT_EQ(model.rowCount(model.index(n, 0)), n == 4096 ? 1 : 0);
    }
    EXPECT_EQ(model.childCellText(4096, 0, ItemModel::ColItemId), QStringLiteral("child"));
    EXPECT_EQ(model.index(0, 0, model.index(4096, 0)).data().toString(), QStringLiteral("child"));

    // A corresponding price, and a text in a number column: shown and read
    // back as text, on that one cell only.
    model.setCellText(8192, ItemModel::ColCorrespondingPrice, QStringLiteral("8.00"));
    model.setCellText(4096, ItemModel::ColPrice, QStringLiteral("面议"));
    EXPECT_EQ(model.cellText(8192, ItemModel::ColCorrespondingPrice), QStringLiteral("8.00"));
    EXPECT_EQ(model.cellText(4096, ItemModel::ColPrice), QStringLiteral("面议"));
    EXPECT_EQ(model.index(4096, ItemModel::ColPrice).data().toString(), QStringLiteral("面议"));
    EXPECT_EQ(model.cellValue(4096, ItemModel::ColPrice).typeId(), QMetaType::QString);
    EXPECT_EQ(model.cellValue(4095, ItemModel::ColPrice).toDouble(), 4095.5);
    EXPECT_EQ(model.cellText(4096, ItemModel::ColCorrespondingPrice), QString());

    // Rows that are not there are an error the caller hears of, not a crash.
    EXPECT_THROW(model.cellText(rows, ItemModel::ColTitle), std::out_of_range);
    EXPECT_THROW(model.isChecked(-1), std::out_of_range);
    EXPECT_THROW(model.appendChildRow(rows, item("x", 1, 1)), std::out_of_range);
    EXPECT_THROW(model.childCellText(0, 0, ItemModel::ColTitle), std::out_of_range);
    EXPECT_EQ(model.topLevelCount(), rows);
}

// The grid sorts inside the model. Cross-check against a plain stable sort
// of the same values: random rows (equal values, missing dates, a text in a
// number column, child rows), sorts by every column both ways, rows added
// while sorted (one at a time and in groups), and an index held by the view
// staying on its row through every sort.
TEST(ItemModel, SortsLikeAStableSortOfTheValuesAndKeepsHeldIndexesOnTheirRows)
{
    const quint32 seed = qEnvironmentVariableIsSet("BV_TEST_SEED") ? quint32(qEnvironmentVariableIntValue("BV_TEST_SEED"))
                                                                   : QRandomGenerator::global()->generate();
    SCOPED_TRACE("BV_TEST_SEED=" + std::to_string(seed));
    QRandomGenerator rnd(seed);
    ItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int next = 0;
    const auto add = [&] {
        SellerItem i = item(std::to_string(1000 + next).c_str(), rnd.bounded(20) / 4.0, int(rnd.bounded(5)),
                            rnd.bounded(4) == 0 ? QDateTime() : QDateTime(QDate(2024, 1, 1 + int(rnd.bounded(3))), QTime(0, 0)));
        i.title = QStringLiteral("宝贝%1").arg(rnd.bounded(6));
        i.stock = int(rnd.bounded(3));
        const int row = model.appendRow(i, false);
        ++next;
        if (rnd.bounded(5) == 0)
            for (int c = 0; c < 3; ++c)
                model.appendChildRow(row, item(std::to_string(9000 + c).c_str(), rnd.bounded(3), 0));
        return row;
    };
    for (int n = 0; n < 60; ++n)
        add();
    model.setCellText(7, ItemModel::ColPrice, QStringLiteral("面议"));

    // The reference: every row's typed value, texts after numbers.
    const auto sortedRef = [&](int column, Qt::SortOrder order) {
        std::vector<int> rows(size_t(model.topLevelCount()));
        std::iota(rows.begin(), rows.end(), 0);
        const auto key = [&](int row) {
            const QVariant v = model.cellValue(row, column);
            return v;
        };
        const auto less = [&](int a, int b) {
            const QVariant va = key(a), vb = key(b);
            const bool ta = va.typeId() == QMetaType::QString, tb = vb.typeId() == QMetaType::QString;
            if (column != ItemModel::ColItemId && column != ItemModel::ColTitle && ta != tb)
                return tb; // a number before a text
            if (ta || tb)
                return va.toString() < vb.toString();
            if (va.typeId() == QMetaType::QDateTime) {
                const QDateTime da = va.toDateTime(), db = vb.toDateTime();
                return !da.isValid() ? db.isValid() : db.isValid() && da < db;
            }
            return va.toDouble() < vb.toDouble();
        };
        if (order == Qt::AscendingOrder)
            std::stable_sort(rows.begin(), rows.end(), less);
        else
            std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return less(b, a); });
        return rows;
    };
    const auto shown = [&] {
        std::vector<int> rows;
        for (int r = 0; r < model.rowCount(); ++r)
            rows.push_back(model.rowShownAt(r));
        return rows;
    };

    for (int round = 0; round < 12; ++round) {
        const int column = int(rnd.bounded(int(ItemModel::ColumnCount) - 1)); // the corresponding price stays empty
        const Qt::SortOrder order = rnd.bounded(2) ? Qt::AscendingOrder : Qt::DescendingOrder;
        SCOPED_TRACE(testing::Message() << "column " << column << " order " << order);
        const int held = int(rnd.bounded(model.topLevelCount()));
        const QPersistentModelIndex heldIndex = model.index(model.shownPosition(held), 1);
        model.sort(column, order);
        EXPECT_EQ(shown(), sortedRef(column, order));
        EXPECT_EQ(heldIndex.row(), model.shownPosition(held)) << "a held index stays on its row";
        EXPECT_EQ(heldIndex.data().toString(), model.cellText(held, ItemModel::ColTitle));
        for (int r = 0; r < model.rowCount(); ++r)
            EXPECT_EQ(model.shownPosition(model.rowShownAt(r)), r);

        // Rows added now go to their sorted place, at once or in a group,
        // and a held index stays on its row meanwhile.
        add();
        const int heldThrough = int(rnd.bounded(model.topLevelCount()));
        const QPersistentModelIndex heldThroughIndex = model.index(model.shownPosition(heldThrough), 2);
        model.setGroupedAnnouncements(true);
        for (int n = 0; n < 5; ++n)
            add();
        model.setGroupedAnnouncements(false);
        EXPECT_EQ(shown(), sortedRef(column, order));
        EXPECT_EQ(heldThroughIndex.row(), model.shownPosition(heldThrough));
        // Child rows sort within their parent the same way.
        if (column == ItemModel::ColPrice) {
            for (int r = 0; r < model.topLevelCount(); ++r) {
                const QModelIndex parent = model.index(model.shownPosition(r), 0);
                for (int c = 1; c < model.rowCount(parent); ++c) {
                    const double a = model.index(c - 1, column, parent).data(Qt::UserRole).toDouble();
                    const double b = model.index(c, column, parent).data(Qt::UserRole).toDouble();
                    EXPECT_TRUE(order == Qt::AscendingOrder ? a <= b : a >= b) << "children of row " << r;
                }
            }
        }
    }
    model.sort(-1);
    std::vector<int> arrival(size_t(model.topLevelCount()));
    std::iota(arrival.begin(), arrival.end(), 0);
    EXPECT_EQ(shown(), arrival);
}

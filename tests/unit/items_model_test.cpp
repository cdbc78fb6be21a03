#include "items/ItemModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <gtest/gtest.h>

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

    QSortFilterProxyModel view;
    view.setSourceModel(&model);
    view.setSortRole(Qt::UserRole);
    const auto order = [&view](int column) {
        view.sort(column);
        QString ids;
        for (int r = 0; r < view.rowCount(); ++r)
            ids += view.index(r, 0).data().toString();
        return ids;
    };
    EXPECT_EQ(order(ItemModel::ColPrice), QStringLiteral("132")) << "9.5 < 20.25 < 100, not as text";
    EXPECT_EQ(order(ItemModel::ColSellCount), QStringLiteral("213"));
    EXPECT_EQ(order(ItemModel::ColPostTime), QStringLiteral("231"));

    // A tick from the view reaches the row.
    EXPECT_TRUE(view.setData(view.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.isChecked(1));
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

/*
 * Checks SelectItems on an ItemModel filled with five known rows. Each case turns its bound texts
 * into a SelectionInput through readBound, runs one selection operation and compares the result as
 * a tick string, with one character per top-level row. The first test takes every condition across
 * the edges of its range. The second checks that Tick, Untick and Invert change only the rows a
 * condition matches, and that a child row has no tick state.
 */
#include "items/ItemModel.h"
#include "items/SelectionRules.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Rows: sales, price, stock, post time, title.
struct Row {
    int sales;
    double price;
    int stock;
    // A default QDateTime marks an item with no post time; of the date cases only the one starting
    // at 1899-12-30 is expected to match such a row.
    QDateTime posted;
    const char *title;
};

// Every fixture post time and date bound is set relative to this day, so the date cases read as
// day-1, day and day+1.
const QDate kDay(2017, 7, 26);

// Appends one top-level SellerItem per Row, in list order, so list entry i becomes top-level row
// i; ids run 1000, 1001, … and are unique within one call.
void fill(ItemModel &model, std::initializer_list<Row> rows)
{
    int n = 0;
    for (const Row &r : rows) {
        SellerItem item;
        item.itemId = QString::number(1000 + n++);
        item.title = QString::fromUtf8(r.title);
        item.price = r.price;
        item.stock = r.stock;
        item.sellCount = r.sales;
        item.postTime = r.posted;
        model.appendRow(item, false);
    }
}

// Builds one character per top-level row, 'x' for checked and '.' otherwise, so a whole selection
// compares as one string; child rows are not visited, so three top-level rows give three
// characters even when row 0 has a child.
QString ticks(const ItemModel &model)
{
    QString out;
    for (int i = 0; i < model.topLevelCount(); ++i)
        out += model.isChecked(i) ? QLatin1Char('x') : QLatin1Char('.');
    return out;
}

} // namespace

TEST(SelectItems, ConditionsAndTheirBounds)
{
    const QDateTime morning(kDay, QTime(9, 0));
    const QDateTime nextDay(kDay.addDays(1), QTime(0, 0));
    // Each case fills every input field, but only the fields its condition reads matter; the
    // others stay empty.
    const struct Case {
        const char *name;
        SelectCondition condition;
        const char *lower;
        const char *upper;
        QDate start;
        QDate end;
        const char *keyword;
        const char *expected; // ticks of the five rows below after "选择"
    } cases[] = {
        {"all", SelectCondition::All, "", "", {}, {}, "", "xxxxx"},
        // sales 0, 1, 5, 10, 11: both ends included, bounds cut to whole numbers
        {"sales 1..10", SelectCondition::Sales, "1", "10", {}, {}, "", ".xxx."},
        {"sales empty boxes", SelectCondition::Sales, "", "", {}, {}, "", "x...."},
        {"sales 1.9..10.9", SelectCondition::Sales, "1.9", "10.9", {}, {}, "", ".xxx."},
        {"sales junk bounds", SelectCondition::Sales, "abc", "1,5", {}, {}, "", "x...."},
        // prices 9.99, 10, 19.99, 20, 25: upper end excluded, bounds as they are
        {"price 10..20", SelectCondition::Price, "10", "20", {}, {}, "", ".xx.."},
        {"price 9.995..20.5", SelectCondition::Price, "9.995", "20.5", {}, {}, "", ".xxx."},
        // stock 0, 1, 9, 10, 50: upper end excluded after cutting
        {"stock 1..10", SelectCondition::Stock, "1", "10", {}, {}, "", ".xx.."},
        {"stock 1.9..10.9", SelectCondition::Stock, "1.9", "10.9", {}, {}, "", ".xx.."},
        // post times: day-1 23:59, day 00:00, day 09:00, day+1 00:00, none
        {"same start and end day", SelectCondition::PostTime, "", "", kDay, kDay, "", "....."},
        {"one day", SelectCondition::PostTime, "", "", kDay, kDay.addDays(1), "", ".xx.."},
        {"end day excluded", SelectCondition::PostTime, "", "", kDay.addDays(-1), kDay.addDays(1), "", "xxx.."},
        {"from the zero date", SelectCondition::PostTime, "", "", QDate(1899, 12, 30), kDay, "", "x...x"},
        // titles: keyword untrimmed, case-insensitive, empty matches nothing
        {"keyword latin any case", SelectCondition::TitleKeyword, "", "", {}, {}, "nike", "x.x.."},
        {"keyword chinese", SelectCondition::TitleKeyword, "", "", {}, {}, "连衣裙", ".x..x"},
        {"keyword untrimmed", SelectCondition::TitleKeyword, "", "", {}, {}, " nike", "..x.."},
        {"empty keyword", SelectCondition::TitleKeyword, "", "", {}, {}, "", "....."},
    };
    // A fresh model per case starts with all rows unticked, so the expected string is exactly the
    // set the single Tick pass matched.
    for (const Case &c : cases) {
        ItemModel model;
        // Each column straddles the bounds used above, e.g. sales 0, 1, 5, 10, 11 against bounds 1
        // and 10 give ".xxx." because both ends count.
        fill(model, {
                        {0, 9.99, 0, QDateTime(kDay.addDays(-1), QTime(23, 59)), "NIKE 跑鞋"},
                        {1, 10, 1, QDateTime(kDay, QTime(0, 0)), "夏季连衣裙"},
                        {5, 19.99, 9, morning, "新款 Nike 包"},
                        {10, 20, 10, nextDay, "帽子"},
                        {11, 25, 50, QDateTime(), "长款连衣裙"},
                    });
        SelectionInput in;
        // Per the cases, empty or unparsable text ("abc", "1,5") selects only sales 0, like empty
        // boxes, and "1.9"/"10.9" select the same sales rows as "1"/"10".
        in.lower = readBound(QString::fromUtf8(c.lower));
        in.upper = readBound(QString::fromUtf8(c.upper));
        in.startDate = c.start;
        in.endDate = c.end;
        in.keyword = QString::fromUtf8(c.keyword);
        SelectItems(model, SelectOperation::Tick, c.condition, in);
        // The case name is streamed so a failing entry of the table can be identified.
        EXPECT_EQ(ticks(model), QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST(SelectItems, OperationsTouchOnlyMatchingTopLevelRows)
{
    ItemModel model;
    // Rows a and c have zero sales and b has three; b is ticked by hand so the test can show that
    // a non-matching row keeps its state.
    fill(model, {{0, 1, 1, {}, "a"}, {3, 1, 1, {}, "b"}, {0, 1, 1, {}, "c"}});
    model.setChecked(1, true);
    SellerItem child;
    child.title = QStringLiteral("child");
    // A child under row 0 shows that the operations walk top-level rows only.
    model.appendChildRow(0, child);

    // A default SelectionInput stands for empty bound boxes; with Sales it matches sales 0, i.e.
    // rows a and c.
    SelectionInput zeroSales; // empty boxes: sales 0 only
    // All matches every row, so Invert turns ".x." into "x.x".
    SelectItems(model, SelectOperation::Invert, SelectCondition::All, {});
    EXPECT_EQ(ticks(model), QStringLiteral("x.x"));
    SelectItems(model, SelectOperation::Invert, SelectCondition::All, {});
    EXPECT_EQ(ticks(model), QStringLiteral(".x.")) << "inverting twice restores";
    SelectItems(model, SelectOperation::Tick, SelectCondition::Sales, zeroSales);
    EXPECT_EQ(ticks(model), QStringLiteral("xxx")) << "non-matching row 1 keeps its tick";
    SelectItems(model, SelectOperation::Untick, SelectCondition::Sales, zeroSales);
    EXPECT_EQ(ticks(model), QStringLiteral(".x."));
    SelectItems(model, SelectOperation::Untick, SelectCondition::All, {});
    EXPECT_EQ(ticks(model), QStringLiteral("..."));
    // The child row is still there after every operation.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 1);
    // An invalid CheckStateRole value means the child has no check box at all, rather than an
    // unchecked one.
    EXPECT_FALSE(model.data(model.index(0, 0, model.index(0, 0)), Qt::CheckStateRole).isValid())
        << "child rows carry no tick";
}

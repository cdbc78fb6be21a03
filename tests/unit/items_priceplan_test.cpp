// The plan of a price job's rows (the preview's numbers are the worker's),
// and the limits and job history kept in a real keyed file.
#include "TestSupport.h"

#include "items/CommandAnswer.h"
#include "items/PriceJobHistory.h"
#include "items/PricePlan.h"
#include "store/Database.h"
#include "store/UserSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace items;

namespace {

TEST(PricePlan, RowsOfAJobAndTheirTotals)
{
    PriceLimits limits; // 50 %, no floor
    PriceLimits floor10{50, true, 1.0, false};
    PriceLimits floorPercent{50, true, 10.0, true};
    const struct {
        const char *name;
        PriceRowInput row;
        PriceOperation op;
        PriceLimits limits;
        PriceSkip skip;
        double newPrice;
        QString reason;
    } cases[] = {
        {"multiply cuts to cents", {u"19.99"_s, u"19.99"_s, {}, {}}, {PriceMultiply, 0.9}, limits, PriceSkip::None, 17.99, {}},
        {"no base", {u""_s, u"20.00"_s, {}, {}}, {PriceAdd, 1}, limits, PriceSkip::BadBase, -1, u"原价格()不对"_s},
        {"below a cent", {u"5"_s, {}, {}, {}}, {PriceMultiply, 0.001}, limits, PriceSkip::BadNewPrice, 0.0,
         u"新价格(0.005)不对"_s},
        {"to zero", {u"5"_s, {}, {}, {}}, {PriceSubtract, 5}, limits, PriceSkip::BadNewPrice, 0, u"新价格(0)不对"_s},
        {"divide by zero", {u"5"_s, {}, {}, {}}, {PriceDivide, 0}, limits, PriceSkip::BadNewPrice, -1, u"新价格(-1)不对"_s},
        {"exactly the limit", {u"10"_s, {}, {}, {}}, {PriceMultiply, 1.5}, limits, PriceSkip::None, 15, {}},
        {"a cent over the limit", {u"10"_s, {}, {}, {}}, {PriceSetTo, 15.01}, limits, PriceSkip::ChangeLimit, 15.01,
         u"新价格(15.01)变动+50.1%，超过限制50%"_s},
        {"down past the limit", {u"10"_s, {}, {}, {}}, {PriceSetTo, 4.99}, limits, PriceSkip::ChangeLimit, 4.99,
         u"新价格(4.99)变动-50.1%，超过限制50%"_s},
        // From the corresponding price, the change is measured against the
        // price the item has now.
        {"base is the corresponding price", {u"8.00"_s, u"30.00"_s, u"8.00"_s, {}}, {PriceMultiply, 1.5}, limits,
         PriceSkip::ChangeLimit, 12, u"新价格(12.00)变动-60.0%，超过限制50%"_s},
        {"no current price", {u"8.00"_s, u"abc"_s, {}, {}}, {PriceAdd, 1}, limits, PriceSkip::BadCurrentPrice, 9,
         u"当前价格不对，无法检查变动幅度"_s},
        {"floor in yuan, met", {u"12"_s, {}, u"10.00"_s, {}}, {PriceSubtract, 1}, floor10, PriceSkip::None, 11, {}},
        {"floor in yuan, under", {u"12"_s, {}, u"10.00"_s, {}}, {PriceSubtract, 1.01}, floor10, PriceSkip::Floor, 10.99,
         u"新价格(10.99)低于底价11.00"_s},
        {"floor without a corresponding price", {u"12"_s, {}, {}, {}}, {PriceSubtract, 5}, floor10, PriceSkip::None, 7, {}},
        {"floor off", {u"12"_s, {}, u"10.00"_s, {}}, {PriceSubtract, 5}, limits, PriceSkip::None, 7, {}},
        // 9.99 * 1.1 = 10.989: the floor rounds up to 10.99.
        {"floor in percent", {u"12"_s, {}, u"9.99"_s, {}}, {PriceSetTo, 10.98}, floorPercent, PriceSkip::Floor, 10.98,
         u"新价格(10.98)低于底价10.99"_s},
        {"undo of a price still set", {u"10.00"_s, u"12.00"_s, {}, u"12.00"_s}, PriceOperation::restore(), limits,
         PriceSkip::None, 10, {}},
        {"undo after someone changed it", {u"10.00"_s, u"13.00"_s, {}, u"12.00"_s}, PriceOperation::restore(), limits,
         PriceSkip::ChangedSince, -1, u"价格已被改动(现为13.00，本程序改为12.00)"_s},
        {"undo of an edit that never took", {u"10.00"_s, u"10.00"_s, {}, u"12.00"_s}, PriceOperation::restore(), limits,
         PriceSkip::NotChanged, -1, u"价格已是原价格10.00"_s},
        // Half of 19.99 is 9.99, -50.03 %: within half a cent of the limit.
        {"halved at the limit", {u"19.99"_s, {}, {}, {}}, {PriceMultiply, 0.5}, limits, PriceSkip::None, 9.99, {}},
        // 50.01 % reads as 50.0 % with one decimal: the reason shows more.
        {"just over the limit of a dear item", {u"100.00"_s, {}, {}, {}}, {PriceSetTo, 150.01}, limits,
         PriceSkip::ChangeLimit, 150.01, u"新价格(150.01)变动+50.01%，超过限制50%"_s},
        // Undo returns to a price the shop had: a cut of 50 % undone is a
        // rise of 100 %.
        {"undo past the change limit", {u"10.00"_s, u"5.00"_s, {}, u"5.00"_s}, PriceOperation::restore(), limits,
         PriceSkip::None, 10, {}},
        {"undo under the floor", {u"10.00"_s, u"12.00"_s, u"9.50"_s, u"12.00"_s}, PriceOperation::restore(), floor10,
         PriceSkip::Floor, 10, u"新价格(10.00)低于底价10.50"_s},
        // Not in the grid, or never read back: the worker reads it first.
        {"undo of a price not known", {u"10.00"_s, u"未知"_s, {}, u"12.00"_s}, PriceOperation::restore(), limits,
         PriceSkip::None, 10, {}},
    };
    PricePlanTotals totals;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PricePlanRow plan = planPrice(c.row, c.op, c.limits);
        EXPECT_EQ(plan.skip, c.skip);
        if (c.newPrice >= 0) {
            EXPECT_DOUBLE_EQ(plan.newPrice, c.newPrice);
        }
        EXPECT_EQ(skipReasonText(plan), c.reason);
        totals.add(plan);
    }
    EXPECT_EQ(totals.sending, 9);
    EXPECT_EQ(totals.skipped, 14);
    EXPECT_EQ(totals.unknownChange, 1);
    EXPECT_DOUBLE_EQ(totals.largestChange, 100.0); // the undo past the limit
    EXPECT_NEAR(totals.smallestChange, -50.025, 0.001); // 19.99 halved
}

class PriceStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(u"kwdba.dat"_s);
        const QString source = testsupport::keyedDatabaseTemplate();
        ASSERT_FALSE(source.isEmpty());
        ASSERT_TRUE(QFile::copy(source, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        ASSERT_TRUE(db.open(path, QString::fromLatin1(store::kDatabasePassword), &error)) << error.toStdString();
    }

    QTemporaryDir dir;
    QString path;
    store::Database db;
};

TEST_F(PriceStores, LimitsPerAccountWithDefaults)
{
    PriceLimitsStore limits(db);
    EXPECT_EQ(limits.load(u"甲店"_s), PriceLimits{}) << "an account without a row has the defaults";
    const PriceLimits mine{20, true, 5, true};
    ASSERT_TRUE(limits.save(u"甲店"_s, mine));
    ASSERT_TRUE(limits.save(u"甲店"_s, {30, true, 5, true})); // a second save changes the row
    EXPECT_EQ(limits.load(u"甲店"_s), (PriceLimits{30, true, 5, true}));
    EXPECT_EQ(limits.load(u"乙店"_s), PriceLimits{});
}

TEST_F(PriceStores, LastJobNotUndoneOfTheAccount)
{
    PriceJobHistory history(db);
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
    const auto first = history.save(u"甲店"_s, t, {{u"1"_s, 10, 11}, {u"2"_s, 20, 22}});
    const auto other = history.save(u"乙店"_s, t, {{u"3"_s, 30, 33}});
    const auto second = history.save(u"甲店"_s, t.addSecs(60), {{u"1"_s, 11, 12.5}});
    ASSERT_TRUE(first && other && second);

    auto last = history.lastJob(u"甲店"_s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->jobId, *second);
    EXPECT_EQ(last->time, t.addSecs(60));
    ASSERT_EQ(last->changes.size(), 1);
    EXPECT_DOUBLE_EQ(last->changes[0].oldPrice, 11);
    EXPECT_DOUBLE_EQ(last->changes[0].newPrice, 12.5);

    history.markUndone(*second, u"1"_s);
    last = history.lastJob(u"甲店"_s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->jobId, *first) << "after an undo the job before it is next";
    ASSERT_EQ(last->changes.size(), 2);
    EXPECT_EQ(last->changes[1].itemId, u"2"_s);
    // A job stays on offer, with the rows not back yet, until every row is.
    history.markUndone(*first, u"2"_s);
    last = history.lastJob(u"甲店"_s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->jobId, *first);
    ASSERT_EQ(last->changes.size(), 1);
    EXPECT_EQ(last->changes[0].itemId, u"1"_s);
    history.markUndone(*first, u"1"_s);
    EXPECT_FALSE(history.lastJob(u"甲店"_s));
    EXPECT_TRUE(history.lastJob(u"乙店"_s));
}

// A row someone else changed after the job is never put back by undo; the
// seller gives up the rest of the job, and the job before it is next.
TEST_F(PriceStores, AJobGivenUpIsNoLongerOffered)
{
    PriceJobHistory history(db);
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
    const auto first = history.save(u"甲店"_s, t, {{u"1"_s, 10, 11}});
    const auto other = history.save(u"乙店"_s, t, {{u"3"_s, 30, 33}});
    const auto second = history.save(u"甲店"_s, t.addSecs(60), {{u"1"_s, 11, 12.5}, {u"2"_s, 20, 22}});
    ASSERT_TRUE(first && other && second);
    history.markUndone(*second, u"2"_s);

    EXPECT_EQ(history.giveUp(*second), 1) << "only the row not back yet";
    const auto last = history.lastJob(u"甲店"_s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->jobId, *first);
    EXPECT_EQ(history.lastJob(u"乙店"_s)->jobId, *other) << "another account's job stays";
    EXPECT_EQ(history.giveUp(*second), 0);
}

TEST_F(PriceStores, AFileWithoutTheTablesKeepsNothingAndHasTheDefaults)
{
    db.exec(u"DROP TABLE PriceJobs"_s);
    db.exec(u"DROP TABLE PriceLimits"_s);
    PriceLimitsStore limits(db);
    PriceJobHistory history(db);
    EXPECT_FALSE(limits.available());
    EXPECT_FALSE(limits.save(u"甲店"_s, {20, true, 1, false}));
    EXPECT_EQ(limits.load(u"甲店"_s), PriceLimits{});
    EXPECT_FALSE(history.available());
    EXPECT_FALSE(history.save(u"甲店"_s, QDateTime::currentDateTime(), {{u"1"_s, 1, 2}}));
    EXPECT_FALSE(history.lastJob(u"甲店"_s));
}

// A stale form token is told by the answer's fields, however the object is
// spaced or escaped; another field that happens to say so does not count.
TEST(TokenRefusal, ReadFromThePriceEditAnswersFields)
{
    const struct {
        const char *name;
        QString answer;
        bool refusal;
    } cases[] = {
        {"code", u"{\"success\":false,\"errorCode\":\"TOKEN_INVALID\",\"errorMsg\":\"x\"}"_s, true},
        {"spaced", u"{ \"success\" : false, \"errorCode\" : \"TOKEN_INVALID\" }"_s, true},
        {"escaped message", u"{\"success\":false,\"errorCode\":\"E1\",\"errorMsg\":\"\\u9875\\u9762\\u5df2\\u8fc7\\u671f\"}"_s,
         true},
        {"other code", u"{\"success\":false,\"errorCode\":\"csrf_token_expired\"}"_s, true},
        {"in the browser's page",
         u"<html><head></head><body><pre>{\"success\":false,\"errorCode\":\"TOKEN_INVALID\",\"errorMsg\":\"a&amp;b\"}</pre></body></html>"_s,
         true},
        {"another refusal", u"{\"success\":false,\"errorCode\":\"PRICE_LOCKED\",\"title\":\"页面已过期\"}"_s, false},
        {"taken", u"{\"success\":true,\"errorCode\":\"TOKEN_INVALID\",\"currentPrice\":\"1.00\"}"_s, false},
        {"no success field", u"{\"errorCode\":\"TOKEN_INVALID\"}"_s, false},
        {"not json", u"<html>页面已过期 \"errorCode\":\"TOKEN_INVALID\"</html>"_s, false},
        {"empty", QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPriceEditTokenRefusal(c.answer), c.refusal) << c.name;
    EXPECT_TRUE(isTokenRefusal(u"您的页面已过期，请刷新页面后重新操作。"_s));
    EXPECT_FALSE(isTokenRefusal(u"无效的操作，请返回列表重新选择。"_s));
}

} // namespace

// What a listing walks and how it reads values: price bands from the band
// memo, list page addresses, and the seller centre's numbers and dates,
// whatever the process locale is.
#include "items/ListingAddress.h"
#include "items/SellerCentreValues.h"
#include "web/HostTable.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include <limits>
#include <ostream>

using namespace Qt::StringLiterals;

// gtest finds this overload for QString and prints the value in quotes when an expectation fails,
// instead of dumping raw bytes.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using items::PriceBand;

// Runs each test under a locale with "," as decimal separator and "." for
// thousands, where a locale-bound reader would go wrong.
class GermanLocale : public ::testing::Environment
{
public:
    // German uses ',' for decimals and '.' for thousands, so a reader that follows the default
    // locale would misread every value checked in this file.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    // Puts the C locale back after the last test so the German default does not outlive the tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};
// A global environment makes gtest call SetUp once before the first test and TearDown after the
// last; gtest owns the registered object.
const auto *const kLocale = ::testing::AddGlobalTestEnvironment(new GermanLocale);

// ---------------------------------------------------------------------------
// Price bands.

struct BandCase
{
    const char *name;
    QString memo;
    // One expected band per non-blank memo line, in memo order.
    std::vector<PriceBand> expected;
};

class PriceBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(PriceBands, Parse)
{
    const BandCase &c = GetParam();
    const QList<PriceBand> bands = items::parsePriceBands(c.memo);
    // The sizes are compared first and fatally, so the loop below never indexes past the end of
    // bands.
    ASSERT_EQ(size_t(bands.size()), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(bands[qsizetype(i)].start, c.expected[i].start);
        EXPECT_DOUBLE_EQ(bands[qsizetype(i)].end, c.expected[i].end);
        // line is the memo line with every '-' turned into '=', its blanks kept as written.
        EXPECT_EQ(bands[qsizetype(i)].line, c.expected[i].line);
    }
}

// A line splits at its first '-' into start and end, each trimmed and read in C form, and anything
// unreadable reads as 0. ' 10 - 20 ' gives 10 and 20; '1-2-3' gives start 1 and end '2-3', which
// is no number, so 0; '-5-10' has an empty start and an unreadable end, so 0 and 0; '0,5-10' gives
// start 0 because ',' is not a decimal point. Blank or whitespace-only lines are dropped, and CR
// LF ends a line like LF.
INSTANTIATE_TEST_SUITE_P(
    Table, PriceBands,
    ::testing::Values(
        BandCase{"start_up_value", u"0-100000"_s, {{0, 100000, u"0=100000"_s}}},
        BandCase{"designed_lines",
                 u"0-50\n50.01-100\n100.01-500\n500.01-100000"_s,
                 {{0, 50, u"0=50"_s}, {50.01, 100, u"50.01=100"_s}, {100.01, 500, u"100.01=500"_s},
                  {500.01, 100000, u"500.01=100000"_s}}},
        BandCase{"windows_line_breaks_and_trailing_break",
                 u"0-50\r\n50.01-100\r\n"_s,
                 {{0, 50, u"0=50"_s}, {50.01, 100, u"50.01=100"_s}}},
        BandCase{"empty_memo", QString(), {}},
        BandCase{"only_blank_lines", u"\n  \n\t\n"_s, {}},
        BandCase{"blank_line_between", u"0-50\n\n50.01-100"_s, {{0, 50, u"0=50"_s}, {50.01, 100, u"50.01=100"_s}}},
        BandCase{"line_without_dash", u"100"_s, {{0, 0, u"100"_s}}},
        BandCase{"blanks_around_numbers", u" 10 - 20 "_s, {{10, 20, u" 10 = 20 "_s}}},
        BandCase{"not_numbers", u"abc-x"_s, {{0, 0, u"abc=x"_s}}},
        BandCase{"decimal_comma_is_not_a_number", u"0,5-10"_s, {{0, 10, u"0,5=10"_s}}},
        // Every "-" turns into "=", and the end is all after the first one.
        BandCase{"negative_start", u"-5-10"_s, {{0, 0, u"=5=10"_s}}},
        BandCase{"two_dashes", u"1-2-3"_s, {{1, 0, u"1=2=3"_s}}}),
    [](const ::testing::TestParamInfo<BandCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// List page addresses.

QString sellerCentre(const QString &pathAndQuery)
{
    // Expected addresses come from the same host table the code uses, so these checks do not
    // depend on which host is configured.
    return HostTable::url(Scheme::Https, HostRole::SellerCentreHost, pathAndQuery);
}

TEST(ListPageUrl, UnfilteredAndBanded)
{
    // Without a band only type and page appear, and the page number goes in unchanged however
    // large it is.
    EXPECT_EQ(items::listPageUrl(1, nullptr), sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=1"_s));
    EXPECT_EQ(items::listPageUrl(501, nullptr),
              sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=501"_s));

    // A band adds startPrice and endPrice after page, both in shortest plain form. A 0-0 band is
    // still added, since here only a null pointer leaves them out.
    const PriceBand band{50.01, 100000, u"50.01=100000"_s};
    EXPECT_EQ(items::listPageUrl(3, &band),
              sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=3&startPrice=50.01&endPrice=100000"_s));
    const PriceBand zero{0, 0, u"x"_s};
    EXPECT_EQ(items::listPageUrl(1, &zero),
              sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=1&startPrice=0&endPrice=0"_s));
}

TEST(ListPageUrl, CategoryFilters)
{
    const PriceBand band{0, 50, u"0=50"_s};
    // The filter pair's first value becomes category and its second scatid, both after the band.
    // Values are form-encoded: & and = become %26 and %3D, # becomes %23, and a blank becomes +.
    EXPECT_EQ(items::listPageUrl(2, &band, {u"50010850"_s, u"1001"_s}),
              sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=2&startPrice=0&endPrice=50"
                           u"&category=50010850&scatid=1001"_s));
    // An empty filter value is left out altogether rather than sent empty.
    EXPECT_EQ(items::listPageUrl(1, nullptr, {QString(), u"7"_s}),
              sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=1&scatid=7"_s));
    EXPECT_EQ(items::listPageUrl(1, nullptr, {u"16"_s, QString()}),
              sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=1&category=16"_s));
    // A value from a page cannot add parameters of its own.
    EXPECT_EQ(items::listPageUrl(1, nullptr, {u"1&page=9"_s, u"a b#"_s}),
              sellerCentre(u"/auction/merchandise/auction_list.htm?type=11&page=1&category=1%26page%3D9&scatid=a+b%23"_s));
}

struct NumberCase
{
    double value;
    const char *expected;
};

// Numbers print with '.' whatever the locale and without trailing zeros, plain up to at least
// 1234567.5. 1e20 switches to exponent form, -0 prints as 0, and infinity and NaN both print as 0.
TEST(FormatShortestNumber, ShortestPlainForm)
{
    const NumberCase cases[] = {
        {0.0, "0"},           {-0.0, "0"},         {50.01, "50.01"},     {100000, "100000"},
        {1e6, "1000000"},     {0.1, "0.1"},        {99.999, "99.999"},   {1234567.5, "1234567.5"},
        {-3.5, "-3.5"},       {1e20, "1e+20"},     {std::numeric_limits<double>::infinity(), "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(items::formatShortestNumber(c.value), QString::fromLatin1(c.expected)) << c.value;
}

// ---------------------------------------------------------------------------
// Numbers and dates.

TEST(ReadNumbers, PlainFormOnly)
{
    // Only C-form text after trimming is read, exponents included; any comma, currency sign or the
    // word inf gives 0 rather than a partial value.
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"59.90"), 59.9);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u" 59.90\n"), 59.9);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"-2.5"), -2.5);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"59,90"), 0.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"1.234,5"), 0.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"1,234.5"), 0.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"￥59"), 0.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"inf"), 0.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u""), 0.0);
    // Plain digits and a dot take a quicker road; it must read them alike.
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"007.50"), 7.5);
    // A dot with digits on one side only is accepted; a lone dot, or two dots as in 1.2.3, reads
    // as 0.
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u".5"), 0.5);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"59."), 59.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"."), 0.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"1.2.3"), 0.0);
    EXPECT_DOUBLE_EQ(items::readFloatOrZero(u"0.1"), 0.1);

    // An optional sign and ASCII digits with surrounding blanks are read; dots, commas, inner
    // blanks and full-width digits give 0.
    EXPECT_EQ(items::readIntOrZero(u"42"), 42);
    EXPECT_EQ(items::readIntOrZero(u"\n 42 "), 42);
    EXPECT_EQ(items::readIntOrZero(u"-1"), -1);
    EXPECT_EQ(items::readIntOrZero(u"1.000"), 0);
    EXPECT_EQ(items::readIntOrZero(u"1,000"), 0);
    EXPECT_EQ(items::readIntOrZero(u"4 2"), 0);
    // 2147483647 is the int maximum and still reads; one more is out of range and gives 0, not a
    // wrapped value.
    EXPECT_EQ(items::readIntOrZero(u"2147483647"), 2147483647);
    EXPECT_EQ(items::readIntOrZero(u"2147483648"), 0);
    EXPECT_EQ(items::readIntOrZero(u"０"), 0); // full-width digit
    // Leading zeros are read as decimal, not octal.
    EXPECT_EQ(items::readIntOrZero(u"0042"), 42);
    EXPECT_EQ(items::readIntOrZero(u"99999999999999999999"), 0);
}

struct DateCase
{
    const char *name;
    QString text;
    // A default-constructed, invalid QDateTime marks a case that must not parse.
    QDateTime expected; // invalid: not a date
};

class SellerCentreDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(SellerCentreDates, Parse)
{
    const DateCase &c = GetParam();
    const QDateTime dt = items::parseSellerCentreDateTime(c.text);
    // On failure the message shows what was parsed, in ISO form, so a wrongly accepted text is
    // visible.
    EXPECT_EQ(dt.isValid(), c.expected.isValid()) << dt.toString(Qt::ISODate).toStdString();
    if (c.expected.isValid()) {
        EXPECT_EQ(dt, c.expected);
        // A valid result must also carry local time, not UTC or an offset.
        EXPECT_EQ(dt.timeSpec(), Qt::LocalTime);
    }
}

// Builds a local-time QDateTime, with seconds defaulting to 0.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// The date is yyyy-MM-dd or yyyy/M/d using one separator kind, then blanks (a line break counts),
// then H:mm with an optional :ss. Every part must be in range and the day must exist: February 29
// passes in the leap year only. Mixed separators, a missing time or blank, a one-digit minute,
// trailing text, a second seconds part and the day.month.year order all fail.
INSTANTIATE_TEST_SUITE_P(
    Table, SellerCentreDates,
    ::testing::Values(DateCase{"dashes", u"2023-05-01 12:30"_s, at(2023, 5, 1, 12, 30)},
                      DateCase{"dashes_seconds", u"2023-05-01 12:30:45"_s, at(2023, 5, 1, 12, 30, 45)},
                      DateCase{"slashes_short", u"2023/5/1 9:05"_s, at(2023, 5, 1, 9, 5)},
                      DateCase{"slashes_seconds", u"2023/12/31 23:59:59"_s, at(2023, 12, 31, 23, 59, 59)},
                      DateCase{"blanks_around_and_between", u" 2023-05-01 \n  08:00 "_s, at(2023, 5, 1, 8, 0)},
                      DateCase{"leap_day", u"2024-02-29 00:00"_s, at(2024, 2, 29, 0, 0)},
                      DateCase{"no_leap_day", u"2023-02-29 00:00"_s, {}},
                      DateCase{"mixed_separators", u"2023-05/01 12:30"_s, {}},
                      DateCase{"no_time", u"2023-05-01"_s, {}},
                      DateCase{"no_blank", u"2023-05-0112:30"_s, {}},
                      DateCase{"one_digit_minute", u"2023-05-01 12:3"_s, {}},
                      DateCase{"minute_60", u"2023-05-01 12:60"_s, {}},
                      DateCase{"month_13", u"2023-13-01 12:00"_s, {}},
                      DateCase{"trailing_text", u"2023-05-01 12:30 PM"_s, {}},
                      DateCase{"appended_seconds_twice", u"2023-05-01 12:30:45:00"_s, {}},
                      DateCase{"german_form", u"01.05.2023 12:30"_s, {}},
                      DateCase{"empty", QString(), {}}),
    [](const ::testing::TestParamInfo<DateCase> &info) { return std::string(info.param.name); });

} // namespace

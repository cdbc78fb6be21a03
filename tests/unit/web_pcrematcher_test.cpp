// The matcher the page readers run their patterns on: a pattern that
// backtracks without end stops with an error the caller sees, keeping the
// matches before it; a long linear search is never cut short.
#include "web/PcreMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

namespace {

QList<QByteArray> matchesOf(items::PcreMatcher &matcher, const QByteArray &subject, bool &whole)
{
    QList<QByteArray> found;
    whole = matcher.forEachMatch(subject, [&found](QByteArrayView m) { found.append(m.toByteArray()); });
    return found;
}

TEST(PcreMatcher, BacktrackingWithoutEndStopsWithAnError)
{
    // Nested repeats over 60 letters that never reach the "y": about 2^60
    // ways to try, years of matching without a limit.
    items::PcreMatcher matcher(R"(x(\w+\s?)+y)", 0);
    const QByteArray subject = "x1y;x2y;x" + QByteArray(60, 'a') + "!y";
    bool whole = true;
    const QList<QByteArray> found = matchesOf(matcher, subject, whole);
    EXPECT_FALSE(whole);
    EXPECT_EQ(found, (QList<QByteArray>{"x1y", "x2y"}));
    EXPECT_TRUE(matcher.errorText().contains(QStringLiteral("limit"))) << matcher.errorText().toStdString();

    // The next subject starts afresh.
    const QList<QByteArray> next = matchesOf(matcher, "x3y", whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(next, QList<QByteArray>{"x3y"});
    EXPECT_TRUE(matcher.errorText().isEmpty());
}

TEST(PcreMatcher, LinearSearchPastTenMillionBytesIsNotCutShort)
{
    // A lazy search costs a step per byte; PCRE2's own default limit (ten
    // million steps) would end this one with an error.
    items::PcreMatcher matcher("<tr .*?copy-link", PCRE2_CASELESS | PCRE2_DOTALL);
    const QByteArray row = "<tr " + QByteArray(12 * 1024 * 1024, 'x') + "copy-link";
    bool whole = false;
    const QList<QByteArray> found = matchesOf(matcher, "<tr a copy-link" + row, whole);
    EXPECT_TRUE(whole) << matcher.errorText().toStdString();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1].size(), row.size());
}

} // namespace

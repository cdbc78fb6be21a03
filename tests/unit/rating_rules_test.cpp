// The pool of rating texts, the buyer's nick in a text, and the lists of
// buyers and trades left alone as the seller types them.
#include "rating/RatingRules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using rating::TextOrder;
using rating::TextPool;

namespace {

QStringList draw(TextPool pool, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << pool.next();
    return out;
}

} // namespace

TEST(TextPoolTest, InTurnSkipsBlankTextsButKeepsTheFirstAsTyped)
{
    // The one text of old goes out as typed, blank or not.
    EXPECT_EQ(draw(TextPool({u"  "_s}, TextOrder::InTurn, 1), 2), (QStringList{u"  "_s, u"  "_s}));
    EXPECT_EQ(draw(TextPool({u" a "_s, u" "_s, u"b"_s, QString()}, TextOrder::InTurn, 1), 5),
              (QStringList{u" a "_s, u"b"_s, u" a "_s, u"b"_s, u" a "_s}));
    EXPECT_EQ(draw(TextPool({}, TextOrder::InTurn, 1), 1), QStringList{QString()});
}

TEST(TextPoolTest, AtRandomASeedRepeatsItsChoices)
{
    const QStringList texts{u"a"_s, u"b"_s, u"c"_s, u" "_s};
    const QStringList first = draw(TextPool(texts, TextOrder::Random, 42), 30);
    EXPECT_EQ(draw(TextPool(texts, TextOrder::Random, 42), 30), first);
    EXPECT_NE(draw(TextPool(texts, TextOrder::Random, 43), 30), first);
    EXPECT_FALSE(first.contains(u" "_s));
    for (const QString &text : {u"a"_s, u"b"_s, u"c"_s})
        EXPECT_TRUE(first.contains(text)) << qPrintable(text);
}

TEST(RatingRulesTest, BuyerNickAndListsOfLines)
{
    EXPECT_EQ(rating::textForBuyer(u"谢谢{买家}，{买家}再见"_s, u"小明"_s), u"谢谢小明，小明再见"_s);
    EXPECT_EQ(rating::textForBuyer(u"好评"_s, u"小明"_s), u"好评"_s);
    EXPECT_EQ(rating::entriesOfLines(u" 买家A \r\n\n买家B\n买家A\n  "_s), (QStringList{u"买家A"_s, u"买家B"_s}));
}

/*
 * Checks the string helpers applied to fetched pages and addresses: cutting text between two
 * markers with ASCII-only case folding, exact substring search, two URL encoders, address
 * completion, address trimming for logs, masking of form tokens in page dumps, and reading of
 * character references. The cut and the search are each checked two ways: against a table, and
 * against a simple reference on 20000 pseudo-random inputs from fixed seeds, so any failure comes
 * back with the same input. Everything else runs through parameterised tables of input and
 * expected output, whose row names state the rule each row pins down.
 */
#include "web/HtmlText.h"
#include "web/TBTools.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using namespace Qt::StringLiterals;

struct BetweenCase {
    const char *name;
    QString str;
    // Marker before the wanted text; empty means the text starts at the beginning.
    QString start;
    // Marker after the wanted text; empty means the text runs to the end.
    QString end;
    QString expected;
};

// The reference definition: search on ASCII-upper-cased copies, cut from the
// original. Used to cross-check the in-place search on awkward inputs.
QString asciiUpper(const QString &s)
{
    // Only a to z move, by 32, to A to Z. Every other unit, including é, ı, ß and the Kelvin sign,
    // stays as it is.
    QString r = s;
    for (QChar &c : r) {
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(char16_t(c.unicode() - 32));
    }
    return r;
}

QString referenceBetween(const QString &str, const QString &start, const QString &end)
{
    // Both markers empty cut nothing.
    if (start.isEmpty() && end.isEmpty())
        return {};
    // Searches run on the upper-cased copies while every cut below is taken from str, so matching
    // ignores ASCII case but the result keeps the page's own case.
    const QString s = asciiUpper(str), a = asciiUpper(start), b = asciiUpper(end);
    // No start marker: the result is the text before the first end marker, or empty when there is
    // none.
    if (a.isEmpty()) {
        const auto e = s.indexOf(b, 0, Qt::CaseSensitive);
        return e < 0 ? QString() : str.left(e);
    }
    const auto p = s.indexOf(a, 0, Qt::CaseSensitive);
    if (p < 0)
        return {};
    // The end search starts after the whole start marker. For abcX with markers abc and cX it
    // begins at 3, finds no cX, and the cut is empty.
    const auto from = p + a.size();
    if (b.isEmpty())
        return str.mid(from);
    const auto e = s.indexOf(b, from, Qt::CaseSensitive);
    return e < 0 ? QString() : str.mid(from, e - from);
}

class GetStrBetweenTest : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(GetStrBetweenTest, Cuts)
{
    const BetweenCase &c = GetParam();
    EXPECT_EQ(GetStrBetween(c.str, c.start, c.end), c.expected)
        << "str=" << c.str.toStdString() << " start=" << c.start.toStdString() << " end=" << c.end.toStdString();
    // Checking the reference against the table too means the random comparison below rests on a
    // definition the table has confirmed.
    EXPECT_EQ(referenceBetween(c.str, c.start, c.end), c.expected) << "reference disagrees with the case table";
}

// firstStartEvenIfEndFollowsSecond: the first [ at 1 puts the start at 2 and the first ] after it
// is at 7, so x b[y comes back. repetitivePatternNeedsBacktrack: AAAAB first fits at 1, so a
// search that only moved on past its mismatch at index 4 would miss it.
INSTANTIATE_TEST_SUITE_P(Table, GetStrBetweenTest, ::testing::Values(
    BetweenCase{"markersOtherCaseKeepPageCase", u"<TD Class=\"Price\">12.5</td>"_s, u"<td class=\"price\">"_s, u"</TD>"_s, u"12.5"_s},
    BetweenCase{"firstStartEvenIfEndFollowsSecond", u"a[x b[y] c"_s, u"["_s, u"]"_s, u"x b[y"_s},
    BetweenCase{"endDirectlyAfterStart", u"ab<>cd"_s, u"<"_s, u">"_s, QString()},
    BetweenCase{"endMissingAfterStart", u"x>a<b"_s, u"<"_s, u">"_s, QString()},
    BetweenCase{"startAbsent", u"abc>"_s, u"<"_s, u">"_s, QString()},
    BetweenCase{"emptyStartGivesTextBeforeEnd", u"head|tail|more"_s, QString(), u"|"_s, u"head"_s},
    BetweenCase{"emptyStartEndAbsent", u"head"_s, QString(), u"|"_s, QString()},
    BetweenCase{"emptyEndGivesRest", u"k=v=w"_s, u"="_s, QString(), u"v=w"_s},
    BetweenCase{"emptyEndStartAbsent", u"kvw"_s, u"="_s, QString(), QString()},
    BetweenCase{"bothEmpty", u"abc"_s, QString(), QString(), QString()},
    BetweenCase{"emptyText", QString(), u"a"_s, u"b"_s, QString()},
    BetweenCase{"endOverlappingStartIsNotUsed", u"abcX"_s, u"abc"_s, u"cX"_s, QString()},
    BetweenCase{"endSearchStartsAfterStartMarker", u"<b>1</b><b>2</b>"_s, u"<b>"_s, u"</b>"_s, u"1"_s},
    BetweenCase{"chineseMarkersAndValue", u"标题：<em>男装 T恤</em>"_s, u"标题：<EM>"_s, u"</em>"_s, u"男装 T恤"_s},
    // Only ASCII letters fold: e-acute does not match E-acute, the
    // Kelvin sign does not match k, dotless i does not match I.
    BetweenCase{"nonAsciiLettersDoNotFold", u"[\u00e9]x[\u00c9]y"_s, u"[\u00c9]"_s, QString(), u"y"_s},
    BetweenCase{"kelvinSignIsNotK", u"\u212A=1;k=2;"_s, u"K="_s, u";"_s, u"2"_s},
    BetweenCase{"dotlessINotI", u"\u0131d=1;id=2;"_s, u"ID="_s, u";"_s, u"2"_s},
    BetweenCase{"sharpSNotSS", u"stra\u00dfe=1;STRASSE=2;"_s, u"strasse="_s, u";"_s, u"2"_s},
    BetweenCase{"nonLettersNeverFold", u"@a`A[a{A"_s, u"`"_s, u"{"_s, u"A[a"_s},
    BetweenCase{"surrogatePairsCountAsTwoUnits", u"\U0001F600<x>\U0001F601</x>"_s, u"<X>"_s, u"</X>"_s, u"\U0001F601"_s},
    BetweenCase{"markerLongerThanText", u"ab"_s, u"abc"_s, QString(), QString()},
    BetweenCase{"markerAtVeryEnd", u"value=42"_s, u"VALUE="_s, QString(), u"42"_s},
    BetweenCase{"repetitivePatternNeedsBacktrack", u"aaaaabaaaab|"_s, u"AAAAB"_s, u"|"_s, u"aaaab"_s}
), [](const ::testing::TestParamInfo<BetweenCase> &info) { return std::string(info.param.name); });

// Pseudo-random texts over a small alphabet where folding matters (ASCII
// letters in both cases, a non-letter next to them, non-ASCII letters, a
// unit sharing a low byte with 'A') checked against the upper-cased-copy
// definition; texts long enough for several eight-unit blocks and needles
// of up to nine units put candidates on every side of a block's edge.
TEST(GetStrBetween, AgreesWithUpperCasedCopyDefinition)
{
    const char16_t alphabet[] = {u'a', u'A', u'b', u'B', u'@', u'`', u'\u00e9', u'\u00c9', u'\u0141', u'<', u'>'};
    // A fixed seed makes the 20000 inputs, and so any failure, the same on every run.
    quint32 seed = 12345;
    // A linear congruential step; the low eight bits, which cycle fastest, are dropped.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    auto randomText = [&](int maxLen) {
        QString s;
        // Lengths run from 0 to maxLen inclusive, so empty texts and markers come up too.
        const int len = int(next() % quint32(maxLen + 1));
        for (int i = 0; i < len; ++i)
            s += QChar(alphabet[next() % std::size(alphabet)]);
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        // Text of up to 60 units, a start marker of up to 9, an end marker of up to 3.
        const QString str = randomText(60), start = randomText(9), end = randomText(3);
        ASSERT_EQ(GetStrBetween(str, start, end), referenceBetween(str, start, end))
            << "str=" << str.toStdString() << " start=" << start.toStdString() << " end=" << end.toStdString();
    }
}

// The exact search against QStringView::indexOf, which it stands in for in
// the page checks: same random texts, every start position, and letters
// that differ only in case must not match.
TEST(IndexOfExact, AgreesWithQtSearch)
{
    const char16_t alphabet[] = {u'a', u'A', u'b', u'B', u'@', u'`', u'\u00e9', u'\u00c9', u'\u0141', u'<', u'>'};
    // A different fixed seed, so these inputs differ from the cut test's but stay the same from
    // run to run.
    quint32 seed = 4321;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    auto randomText = [&](int maxLen) {
        QString s;
        const int len = int(next() % quint32(maxLen + 1));
        for (int i = 0; i < len; ++i)
            s += QChar(alphabet[next() % std::size(alphabet)]);
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const QString str = randomText(60), needle = randomText(5);
        // from ranges from 0 to size + 1, so starts at and past the end are compared too.
        const qsizetype from = qsizetype(next() % quint32(str.size() + 2));
        ASSERT_EQ(tbtools::indexOfExact(str, needle, from), QStringView(str).indexOf(needle, from))
            << "str=" << str.toStdString() << " needle=" << needle.toStdString() << " from=" << from;
    }
    // Only case differs here, so an exact search finds nothing.
    EXPECT_EQ(tbtools::indexOfExact(u"<DIV class=login>"_s, u"<div class=login>"_s), -1);
}

TEST(GetStrBetween, LongMarkerOnLargePage)
{
    QString page;
    // 5000 rows come before the marker, whose case differs from the page's in both the tag and the
    // class name.
    for (int i = 0; i < 5000; ++i)
        page += u"<tr class=\"item\"><td>行 "_s + QString::number(i) + u"</td></tr>\n"_s;
    page += u"<DIV CLASS=\"Page-Info\">共 17 页</div>"_s;
    EXPECT_EQ(GetStrBetween(page, u"<div class=\"page-info\">共 "_s, u" 页"_s), u"17"_s);
}

struct EncodeCase {
    const char *name;
    QString input;
    QString expected;
};

class URLEncodeStrTest : public ::testing::TestWithParam<EncodeCase> {};
// Letters and digits stay and a space becomes '+'. Every other UTF-16 unit becomes '%' plus its
// code in upper-case hex, with at least two digits and no more than it needs: é is %E9, 中 is
// %4E2D, U+0100 is %100. Each half of a surrogate pair is written on its own.
TEST_P(URLEncodeStrTest, Encodes) { EXPECT_EQ(URLEncodeStr(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, URLEncodeStrTest, ::testing::Values(
    EncodeCase{"empty", QString(), QString()},
    EncodeCase{"alnumKept", u"Az09"_s, u"Az09"_s},
    EncodeCase{"spaceIsPlus", u"a b"_s, u"a+b"_s},
    EncodeCase{"hyphen", u"-"_s, u"%2D"_s},
    EncodeCase{"tilde", u"~"_s, u"%7E"_s},
    EncodeCase{"eAcuteByCodeUnitNotUtf8", u"\u00e9"_s, u"%E9"_s},
    EncodeCase{"cjkFourDigits", u"\u4e2d"_s, u"%4E2D"_s},
    EncodeCase{"controlTwoDigits", u"\n\t"_s, u"%0A%09"_s},
    EncodeCase{"threeDigitCode", u"\u0100"_s, u"%100"_s},
    EncodeCase{"surrogatesSeparately", u"\U0001F600"_s, u"%D83D%DE00"_s},
    EncodeCase{"reservedChars", u"&=%+/"_s, u"%26%3D%25%2B%2F"_s}
), [](const auto &info) { return std::string(info.param.name); });

class URLEncodeAnsiTest : public ::testing::TestWithParam<EncodeCase> {};
// Characters become GBK bytes, and each byte outside letters, digits and -_.!*'()$@ is escaped, so
// 中文 becomes %D6%D0%CE%C4. A character GBK lacks, or a lone surrogate, turns into '?', which is
// then escaped as %3F.
TEST_P(URLEncodeAnsiTest, Encodes) { EXPECT_EQ(URLEncodeAnsi(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, URLEncodeAnsiTest, ::testing::Values(
    EncodeCase{"empty", QString(), QString()},
    EncodeCase{"unreservedKept", u"-_.!*'()$@"_s, u"-_.!*'()$@"_s},
    EncodeCase{"alnumKept", u"Az09"_s, u"Az09"_s},
    EncodeCase{"tilde", u"~"_s, u"%7E"_s},
    EncodeCase{"lineFeed", u"\n"_s, u"%0A"_s},
    EncodeCase{"spaceIsPlus", u"a b"_s, u"a+b"_s},
    EncodeCase{"reservedChars", u"&=%+/:?#"_s, u"%26%3D%25%2B%2F%3A%3F%23"_s},
    EncodeCase{"chineseAsGbkBytes", u"中文"_s, u"%D6%D0%CE%C4"_s},
    EncodeCase{"fullWidthComma", u"，"_s, u"%A3%AC"_s},
    // Not in GBK: the encoder's "?", itself escaped.
    EncodeCase{"unmappableBecomesQuestionMark", u"a\U0001F600b"_s, u"a%3Fb"_s},
    EncodeCase{"loneSurrogate", u"x\xd800y"_s, u"x%3Fy"_s},
    EncodeCase{"del", u"\x7f"_s, u"%7F"_s}
), [](const auto &info) { return std::string(info.param.name); });

class CompleteURLTest : public ::testing::TestWithParam<EncodeCase> {};
TEST_P(CompleteURLTest, Completes) { EXPECT_EQ(CompleteURL(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, CompleteURLTest, ::testing::Values(
    EncodeCase{"empty", QString(), QString()},
    EncodeCase{"onlyBlanks", u" \t\r\n\x01"_s, QString()},
    EncodeCase{"httpsUnchanged", u"https://sell.taobao.com/a?b=1"_s, u"https://sell.taobao.com/a?b=1"_s},
    EncodeCase{"httpUnchanged", u"http://x.cn/"_s, u"http://x.cn/"_s},
    EncodeCase{"upperSchemeUnchanged", u"HTTP://X.CN/"_s, u"HTTP://X.CN/"_s},
    EncodeCase{"mixedCaseSchemeDoesNotCount", u"Http://x.cn/"_s, u"http://Http://x.cn/"_s},
    EncodeCase{"schemeInsideQueryOfProtocolRelative", u"//a.cn/r?u=http://b.cn"_s, u"http://a.cn/r?u=http://b.cn"_s},
    EncodeCase{"blanksTrimmed", u"  \thttps://a.cn/x \r\n"_s, u"https://a.cn/x"_s},
    EncodeCase{"protocolRelative", u"//item.taobao.com/item.htm?id=1"_s, u"http://item.taobao.com/item.htm?id=1"_s},
    EncodeCase{"doubleSlashAlone", u"//"_s, u"http://"_s},
    EncodeCase{"singleSlashTakesFirstSegmentAsHost", u"/a.cn/x"_s, u"http://a.cn/x"_s},
    EncodeCase{"javascript", u"javascript:void(0)"_s, QString()},
    EncodeCase{"bareWord", u"localhost"_s, QString()},
    EncodeCase{"leadingDotOnly", u".cn"_s, QString()},
    EncodeCase{"innerSpace", u"a.cn/x y"_s, QString()},
    EncodeCase{"hostAndPath", u"sell.taobao.com/auction/x.htm"_s, u"http://sell.taobao.com/auction/x.htm"_s},
    EncodeCase{"unicodeSpaceIsNotTrimmed", u"\u3000a.cn"_s, u"http://\u3000a.cn"_s}
), [](const auto &info) { return std::string(info.param.name); });

class URLForDiagnosticsTest : public ::testing::TestWithParam<EncodeCase> {};
// Cuts at the first ? or #, whichever comes first, and drops a user part before the host while an
// @ in the path stays. An address that is only a query shows as empty.
TEST_P(URLForDiagnosticsTest, Shows) { EXPECT_EQ(URLForDiagnostics(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, URLForDiagnosticsTest, ::testing::Values(
    EncodeCase{"empty", QString(), QString()},
    EncodeCase{"noQueryUnchanged", u"https://sell.taobao.com/auction/x.htm"_s, u"https://sell.taobao.com/auction/x.htm"_s},
    EncodeCase{"queryCut", u"https://sell.taobao.com/a.json?itemId=1&_tb_token_=t0k"_s, u"https://sell.taobao.com/a.json"_s},
    EncodeCase{"fragmentCut", u"https://a.cn/p#_tb_token_=t0k"_s, u"https://a.cn/p"_s},
    EncodeCase{"fragmentBeforeQuestionMark", u"https://a.cn/p#x?y"_s, u"https://a.cn/p"_s},
    EncodeCase{"userInfoCut", u"https://user:pw@a.cn:8443/p?x=1"_s, u"https://a.cn:8443/p"_s},
    EncodeCase{"atInPathKept", u"https://a.cn/@me/p"_s, u"https://a.cn/@me/p"_s},
    EncodeCase{"hostOnlyWithUserInfo", u"http://u@a.cn"_s, u"http://a.cn"_s},
    EncodeCase{"noScheme", u"a.cn/p?q=1"_s, u"a.cn/p"_s},
    EncodeCase{"queryOnly", u"?_tb_token_=t0k"_s, QString()}
), [](const auto &info) { return std::string(info.param.name); });


struct TokenCase {
    const char *name;
    QString page;
    // The same text with each token value replaced by ***.
    QString dumped;
};

void PrintTo(const TokenCase &c, std::ostream *os) { *os << c.name; }

class TokenInDump : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenInDump, IsMasked) { EXPECT_EQ(tbtools::withoutFormTokens(GetParam().page), GetParam().dumped); }

// The name matches in any case, and what gets masked is the value after it: a quoted or unquoted
// attribute value, a query value up to & or a blank, or a JSON string. A name with no value in its
// own tag, as in value_of_another_tag, masks nothing.
INSTANTIATE_TEST_SUITE_P(Table, TokenInDump, ::testing::Values(
    TokenCase{"rating_form", u"<input name='_tb_token_' type='hidden' value='e3a1f'>"_s,
              u"<input name='_tb_token_' type='hidden' value='***'>"_s},
    TokenCase{"double_quotes", u"<input type=\"hidden\" name=\"_TB_TOKEN_\" value=\"e3a1f\" />x"_s,
              u"<input type=\"hidden\" name=\"_TB_TOKEN_\" value=\"***\" />x"_s},
    TokenCase{"query_twice", u"a.htm?x=1&_tb_token_=e3a1f&y=2 b.htm?_tb_token_=77"_s,
              u"a.htm?x=1&_tb_token_=***&y=2 b.htm?_tb_token_=***"_s},
    TokenCase{"json", u"{\"_tb_token_\":\"e3a1f\",\"a\":1}"_s, u"{\"_tb_token_\":\"***\",\"a\":1}"_s},
    TokenCase{"value_of_another_tag", u"<i>_tb_token_</i><input value=\"keep\">"_s,
              u"<i>_tb_token_</i><input value=\"keep\">"_s},
    // A query inside a tag that carries a value of its own: the token is
    // the query's, and the other value stays.
    TokenCase{"query_in_a_tag_with_a_value", u"<a data-u=\"/x?_tb_token_=e3a1f\" value=\"1\">"_s,
              u"<a data-u=\"/x?_tb_token_=***\" value=\"1\">"_s},
    TokenCase{"unquoted_value", u"<input name=_tb_token_ type=hidden value=e3a1f>"_s,
              u"<input name=_tb_token_ type=hidden value=***>"_s},
    // The value attribute masked for the first name lies past a second
    // name, whose own value is masked too.
    TokenCase{"second_name_before_the_value", u"<i _tb_token_ \"_tb_token_\":\"e3a1f\" value=\"v\">"_s,
              u"<i _tb_token_ \"_tb_token_\":\"***\" value=\"***\">"_s},
    // Two names sharing their joining "_": the second, whose value follows,
    // starts inside the first.
    TokenCase{"names_overlapping", u"x_tb_token_tb_token_\":\"e3a1f\" <a>"_s,
              u"x_tb_token_tb_token_\":\"***\" <a>"_s},
    TokenCase{"names_overlapping_in_a_query", u"?_tb_token_tb_token_=e3a1f&a=1"_s,
              u"?_tb_token_tb_token_=***&a=1"_s},
    TokenCase{"none", u"<html>好评</html>"_s, u"<html>好评</html>"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// Page text as the seller reads it: every character reference once, the
// rest as the page wrote it.
TEST(HtmlText, CharacterReferencesReadOnce)
{
    const struct {
        QString html;
        QString text;
    } cases[] = {
        {u"5&quot; A&amp;B &lt;新款&gt; &#39;x&#39; &apos;y&apos;"_s, u"5\" A&B <新款> 'x' 'y'"_s},
        {u"&amp;lt; &amp;amp;"_s, u"&lt; &amp;"_s},
        {u"&#20013;&#x6587;&#X6587;&#0000065;&nbsp;&yen;&hellip;"_s, u"中文文A\u00A0\u00A5\u2026"_s},
        {u"&#128512;"_s, u"\U0001F600"_s},
        // A reference to no character reads as the replacement character.
        {u"&#0;&#xD800;&#x110000;&#99999999999999999999;"_s, u"\uFFFD\uFFFD\uFFFD\uFFFD"_s},
        // No reference: kept as written (names are case-sensitive, need
        // their ";", and a form's "&" stays).
        {u"a & b &bvx=1 &AMP; &amp &unknown; &#; &#x; &#12a; &; &&#38;"_s,
         u"a & b &bvx=1 &AMP; &amp &unknown; &#; &#x; &#12a; &; &&"_s},
        {u"&#x26;amp;"_s, u"&amp;"_s},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(htmlText(c.html), c.text) << c.html.toStdString();
    // GetTextBetween cuts like GetStrBetween and then reads the references, so A&amp;B comes back
    // as A&B.
    EXPECT_EQ(GetTextBetween(u"<a title=\"A&amp;B\">"_s, u"title=\""_s, u"\""_s), u"A&B"_s);
}

} // namespace

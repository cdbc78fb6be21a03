// What the rating worker reads from the marketplace's pages and builds from
// them: the rate-the-buyer form body, the rating links of an escaped
// sold-trades list, the trade number of a link and the list address.
#include "rating/RatingPages.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <string>

namespace {

using namespace Qt::StringLiterals;

// A rating page of a trade with two orders, as the marketplace writes it.
const QString kTwoOrderPage = uR"(<html><body>
<form id="J_RateForm" method="post" action="//rate.taobao.com/remarkBuyer.jhtml">
<input name='_tb_token_' type='hidden' value='a1b2c3e'>
<input type="hidden" name="parentTradeId" value="3800001234567" />
<input type="hidden" name="buyerNick" value="小鱼 fish" />
<input type="hidden" name="raterUid" value="2200001111" />
<input type="hidden" name="ratedUid" value="1700002222" />
<input type="hidden" name="buyer_or_seller" value="seller" />
<input type="hidden" name="sellerId" value="2200001111" />
<input type="hidden" name="sellerNick" value="我的小店" />
<input type="hidden" name="event_submit_do_create_good_bad" value="true" />
<input type="hidden" name="action" value="rate/RemarkBuyerAction" />
<input type="hidden" name="hiddRateIds" value="111,222" />
<div class="rate-order">
<input type="hidden" name="bizOrderIds" value="111" />
<input type="hidden" name="leafCatId111" value="50000671" />
<input type="hidden" name="rootCatId111" value="16" />
<input type="hidden" name="auctionPictUrl111" value="//img.alicdn.com/i1/5201.jpg" />
<input type="hidden" name="auctionTitle111" value="纯棉T恤" />
<input type="hidden" name="auctionId111" value="5201" />
<input type="hidden" name="auctionSkuId111" value="" />
<input type="hidden" name="auctionPrice111" value="19.90" />
<input type="hidden" name="smallEndTime111" value="2024-05-01 12:30:00" />
<textarea name="rateContents111"></textarea>
</div>
<div class="rate-order">
<input type="hidden" name="bizOrderIds" value="222" />
<input type="hidden" name="leafCatId222" value="50012459" />
<input type="hidden" name="rootCatId222" value="21" />
<input type="hidden" name="auctionPictUrl222" value="//img.alicdn.com/i2/5202.jpg" />
<input type="hidden" name="auctionTitle222" value="保温杯 大容量" />
<input type="hidden" name="auctionId222" value="5202" />
<input type="hidden" name="auctionSkuId222" value="4455" />
<input type="hidden" name="auctionPrice222" value="35.00" />
<input type="hidden" name="smallEndTime222" value="2024-05-02 08:05:09" />
<textarea name="rateContents222"></textarea>
</div>
</form></body></html>)"_s;

// Blanks at both ends stay; the smiley has no GBK bytes.
const QString kRatingText = u" 谢谢亲 好评! \U0001F600"_s;

TEST(RateFormBody, TwoOrdersByteForByte)
{
    // Written out by hand: GBK bytes of the Chinese texts, "+" for blanks,
    // and the smiley as the character reference a browser posts for a
    // character the form's charset lacks (&#128512;).
    const QString text = u"+%D0%BB%D0%BB%C7%D7+%BA%C3%C6%C0!+%26%23128512%3B"_s;
    const QString expected =
        u"_tb_token_=a1b2c3e&good-all=on&raterType=1&parentTradeId=3800001234567"
        u"&event_submit_do_create_rate=anything&buyerNick=%D0%A1%D3%E3+fish&raterUid=2200001111"
        u"&ratedUid=1700002222&bizType=200&needRateNum=1&buyer_or_seller=seller&sellerId=2200001111"
        u"&sellerNick=%CE%D2%B5%C4%D0%A1%B5%EA&event_submit_do_create_good_bad=true"
        u"&action=rate%2FRemarkBuyerAction"
        // first order
        u"&bizOrderIds=111&prompt111=&leafCatId111=50000671&rootCatId111=16&tradeId=111&rates111=1"
        u"&hiddRateIds=111%2C222&auctionPictUrl111=%2F%2Fimg.alicdn.com%2Fi1%2F5201.jpg"
        u"&auctionTitle111=%B4%BF%C3%DET%D0%F4&auctionId111=5201&auctionSkuId111=&auctionPrice111=19.90"
        u"&smallEndTime111=2024-05-01+12%3A30%3A00&auctionPictUrl111=%2F%2Fimg.alicdn.com%2Fi1%2F5201.jpg"
        u"&rateContents111="_s
        + text
        // second order
        + u"&bizOrderIds=222&prompt222=&leafCatId222=50012459&rootCatId222=21&tradeId=222&rates222=1"
          u"&hiddRateIds=111%2C222&auctionPictUrl222=%2F%2Fimg.alicdn.com%2Fi2%2F5202.jpg"
          u"&auctionTitle222=%B1%A3%CE%C2%B1%AD+%B4%F3%C8%DD%C1%BF&auctionId222=5202&auctionSkuId222=4455"
          u"&auctionPrice222=35.00&smallEndTime222=2024-05-02+08%3A05%3A09"
          u"&auctionPictUrl222=%2F%2Fimg.alicdn.com%2Fi2%2F5202.jpg&rateContents222="_s
        + text;

    rating::RatingPageReader reader;
    EXPECT_EQ(reader.rateFormBody(kTwoOrderPage, kRatingText), expected);
    EXPECT_EQ(rating::buyerNickOnPage(kTwoOrderPage), u"小鱼 fish"_s);
}

// The nick is shown and kept as the buyer wrote it; the page writes its
// quotes and "&" as character references.
TEST(BuyerNick, ReadAsTheBuyerWroteIt)
{
    EXPECT_EQ(rating::buyerNickOnPage(
                  u"<input type=\"hidden\" name=\"buyerNick\" value=\" tom&amp;jerry &quot;1&quot; &#39;x&#39; \" />"_s),
              u"tom&jerry \"1\" 'x'"_s);
}

struct TextCase {
    const char *name;
    QString text;
    QString posted; // the rateContents value
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class RatingTextEncoding : public ::testing::TestWithParam<TextCase> {};

TEST_P(RatingTextEncoding, PostedAs)
{
    rating::RatingPageReader reader;
    const QString body = reader.rateFormBody(kTwoOrderPage, GetParam().text);
    const qsizetype at = body.indexOf(u"&rateContents111="_s);
    ASSERT_GE(at, 0) << qPrintable(body);
    const qsizetype from = at + qsizetype(std::char_traits<char16_t>::length(u"&rateContents111="));
    EXPECT_EQ(body.mid(from, body.indexOf(u'&', from) - from), GetParam().posted);
    // The same text for the second order, at the very end.
    EXPECT_TRUE(body.endsWith(u"&rateContents222="_s + GetParam().posted)) << qPrintable(body);
}

INSTANTIATE_TEST_SUITE_P(Table, RatingTextEncoding, ::testing::Values(
    TextCase{"empty", QString(), QString()},
    TextCase{"blanks_kept", u"  ok  "_s, u"++ok++"_s},
    TextCase{"unreserved_kept", u"A-z_0.9!*'()$@"_s, u"A-z_0.9!*'()$@"_s},
    // A text cannot add or change pairs of the form.
    TextCase{"form_syntax", u"a&rates111=-1"_s, u"a%26rates111%3D-1"_s},
    TextCase{"line_break", u"a\nb"_s, u"a%0Ab"_s},
    TextCase{"gbk_chinese", u"好评"_s, u"%BA%C3%C6%C0"_s},
    // Characters without GBK bytes: posted as character references, as a
    // browser posts them from a GBK page, never as "?".
    TextCase{"smiley", u"\U0001F600"_s, u"%26%23128512%3B"_s},
    TextCase{"cjk_extension_b", u"\U00020000"_s, u"%26%23131072%3B"_s},
    TextCase{"between_chinese", u"好\U0001F44D评"_s, u"%BA%C3%26%23128077%3B%C6%C0"_s},
    TextCase{"half_a_pair", u"a"_s + QChar(0xD83D) + u"b"_s, u"a%26%2365533%3Bb"_s},
    TextCase{"question_mark_itself", u"?"_s, u"%3F"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// Without any order ID there is nothing to rate: no body at all, not the
// fixed pairs alone.
TEST(RateFormBody, EmptyWithoutAnOrderId)
{
    rating::RatingPageReader reader;
    QString noOrders = kTwoOrderPage;
    noOrders.replace(u"name=\"bizOrderIds\""_s, u"name=\"bizOrderId\""_s);
    EXPECT_EQ(reader.rateFormBody(noOrders, kRatingText), QString());

    QString emptyIds = kTwoOrderPage;
    emptyIds.replace(u"name=\"bizOrderIds\" value=\"111\""_s, u"name=\"bizOrderIds\" value=\"\""_s);
    emptyIds.replace(u"name=\"bizOrderIds\" value=\"222\""_s, u"name=\"bizOrderIds\" value=\"\""_s);
    EXPECT_EQ(reader.rateFormBody(emptyIds, kRatingText), QString());

    EXPECT_EQ(reader.rateFormBody(u"<html>该交易已评价</html>"_s, kRatingText), QString());
}

// Every value the page supplies is encoded: none can add a pair of its
// own or change one the form sets (the trade number was put in as found).
TEST(RateFormBody, PageValuesCannotAddPairsOfTheirOwn)
{
    rating::RatingPageReader reader;
    QString hostile = kTwoOrderPage;
    hostile.replace(u"name=\"parentTradeId\" value=\"3800001234567\""_s,
                    u"name=\"parentTradeId\" value=\"38&good-all=off&rates111=-1 中\""_s);
    const QString body = reader.rateFormBody(hostile, kRatingText);
    EXPECT_TRUE(body.contains(u"&parentTradeId=38%26good-all%3Doff%26rates111%3D-1+%D6%D0&"_s)) << body.toStdString();
    EXPECT_FALSE(body.contains(u"good-all=off"_s));
    EXPECT_EQ(body.count(u"rates111="_s), 1);
}

// A value the page writes as markup is posted as the characters it stands
// for, as a browser posts it; an order's fields are found under its ID as
// the page writes it, and posted under the ID a browser sends.
TEST(RateFormBody, PageMarkupPostedAsItsCharacters)
{
    rating::RatingPageReader reader;
    QString page = kTwoOrderPage;
    page.replace(u"value=\"小鱼 fish\""_s,
                 u"value=\"a&amp;b &quot;c&quot; &lt;d&gt; &#39;e&#39; &#x4E2D; &#128512; &amp;amp; f&g\""_s);
    // The order ID 111 (not the digits of the seller's IDs) becomes "1&1".
    page.replace(QRegularExpression(u"(?<=[A-Za-z\"])111(?=[\",])"_s), u"1&amp;1"_s);
    const QString body = reader.rateFormBody(page, kRatingText);
    // The smiley has no GBK bytes: a browser posts its reference; "&amp;amp;"
    // is the text "&amp;"; a lone "&" is itself.
    EXPECT_TRUE(body.contains(u"&buyerNick=a%26b+%22c%22+%3Cd%3E+'e'+%D6%D0+%26%23128512%3B+%26amp%3B+f%26g&"_s))
        << qPrintable(body);
    EXPECT_TRUE(body.contains(u"&bizOrderIds=1%261&prompt1%261=&leafCatId1%261=50000671&rootCatId1%261=16&tradeId=1%261"
                              u"&rates1%261=1&hiddRateIds=1%261%2C222&auctionPictUrl1%261=%2F%2Fimg.alicdn.com"_s))
        << qPrintable(body);
    EXPECT_TRUE(body.contains(u"&auctionTitle1%261=%B4%BF%C3%DET%D0%F4&"_s)) << qPrintable(body);
    EXPECT_EQ(rating::buyerNickOnPage(page), u"a&b \"c\" <d> 'e' 中 \U0001F600 &amp; f&g"_s);
}

// A sold-trades list as the marketplace sends it: the trades travel in a
// script string, every "/" and quote escaped with a backslash.
const QString kEscapedList = uR"(<html><head><title>已卖出的宝贝</title></head><body>
<script>var data = JSON.parse("{\"mainOrders\":[)"
    uR"({\"id\":\"77\",\"statusInfo\":{\"operations\":[)"
    uR"({\"id\":\"rate\",\"url\":\"\/\/rate.taobao.com\/remarkBuyer.jhtml?tradeID=77&spm=a1z09.1.0.0\"},)"
    uR"({\"url\":\"\/\/rate.taobao.com\/user-rate-1700.htm\"}]}},)"
    uR"({\"id\":\"78\",\"statusInfo\":{\"operations\":[)"
    uR"({\"url\":\"https:\/\/rate.taobao.com\/remarkBuyer.jhtml?tradeId=78\"}]}}]}");</script>
<a href="//rate.taobao.com/remarkBuyer.jhtml?tradeID=79">评价</a>
<p>RATE.TAOBAO.COM/remarkBuyer.jhtml?tradeID=80"</p>
<p>rate.taobao.com/remarkBuyer.jhtml?tradeID=81
"</p>
</body></html>)"_s;

TEST(RateLinks, FromEscapedListPage)
{
    const QString page = rating::unescapeListPage(kEscapedList);
    EXPECT_FALSE(page.contains(u"\\/"_s));
    EXPECT_FALSE(page.contains(u"\\\""_s));

    rating::RatingPageReader reader;
    // In page order, escapes and quotes gone; a link in another letter case
    // or broken by a line end is none.
    EXPECT_EQ(reader.rateLinks(page), (QStringList{
                                          u"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=77&spm=a1z09.1.0.0"_s,
                                          u"https://rate.taobao.com/remarkBuyer.jhtml?tradeId=78"_s,
                                          u"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=79"_s,
                                      }));
    EXPECT_TRUE(reader.rateLinks(kEscapedList.left(kEscapedList.indexOf(u"<script>"_s))).isEmpty());
}

// Buyers write into the list too (nicks, memos): a look-alike host is no
// rating link, and of what the pattern finds only the rating host's own
// https address passes the check.
TEST(RateLinks, LookAlikeHostsAreNoLinks)
{
    const QString page = rating::unescapeListPage(uR"(<script>var d = "{\"nick\":\")"
        uR"(rate-taobao.com\/remarkBuyer.jhtml?tradeID=91\" rateXtaobaoYcom\/remarkBuyer.jhtml?tradeID=92\" )"
        uR"(\/\/evil.example\/rate.taobao.com\/remarkBuyer.jhtml?tradeID=93\\\" )"
        uR"(rate.taobao.com\/remarkBuyer.jhtml?tradeID=94 x\"}";</script>)"_s);
    rating::RatingPageReader reader;
    const QStringList links = reader.rateLinks(page);
    EXPECT_EQ(links, (QStringList{u"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=93\\\\"_s,
                                  u"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=94 x"_s}));
    for (const QString &link : links)
        EXPECT_FALSE(rating::isRatingLink(link)) << link.toStdString();
}

TEST(RateLinks, OnlyTheRatingHostsHttpsPagesPass)
{
    const struct {
        const char *link;
        bool passes;
    } cases[] = {
        {"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=77&spm=a1z09.1.0.0", true},
        {"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=77@evil.example/", true}, // a query, same host
        {"https://rate-taobao.com/remarkBuyer.jhtml?tradeID=77", false},
        {"https://rate.taobao.com.evil.example/remarkBuyer.jhtml", false},
        {"https://rate.taobao.com:8443/remarkBuyer.jhtml", false},
        {"http://rate.taobao.com/remarkBuyer.jhtml", false},
        {"https://rate.taobao.com/user-rate-1700.htm", false},
        {"https://rate.taobao.com/remarkBuyer.jhtml?x=\\@evil.example", false},
        {"https://rate.taobao.com/remarkBuyer.jhtml?x=1\t2", false},
        {"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=77 ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rating::isRatingLink(QString::fromLatin1(c.link)), c.passes) << c.link;
}

TEST(RateReply, TakenOnlyWhenTheReplySaysSo)
{
    EXPECT_TRUE(rating::rateReplyTaken(u"<title>评价成功 - 卖家中心</title><p class=\"msg-text\">评价成功！</p>"_s));
    EXPECT_FALSE(rating::rateReplyTaken(u"<title>评价失败 - 卖家中心</title><p>评价失败：该交易已评价或不存在。</p>"_s));
    EXPECT_FALSE(rating::rateReplyTaken(u"<title>错误</title><p>服务器繁忙，请稍后再试。</p>"_s));
    EXPECT_FALSE(rating::rateReplyTaken(QString()));
}

struct TradeIdCase {
    const char *name;
    QString link;
    QString tradeId;
};

void PrintTo(const TradeIdCase &c, std::ostream *os) { *os << c.name; }

class TradeIdOfLink : public ::testing::TestWithParam<TradeIdCase> {};

TEST_P(TradeIdOfLink, Reads) { EXPECT_EQ(rating::tradeIdOfLink(GetParam().link), GetParam().tradeId); }

INSTANTIATE_TEST_SUITE_P(Table, TradeIdOfLink, ::testing::Values(
    TradeIdCase{"before_amp", u"https://rate.taobao.com/remarkBuyer.jhtml?tradeId=77&spm=1"_s, u"77"_s},
    TradeIdCase{"at_end", u"https://rate.taobao.com/remarkBuyer.jhtml?x=1&tradeId=77"_s, u"77"_s},
    TradeIdCase{"upper_case_name", u"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=77&a=b"_s, u"77"_s},
    TradeIdCase{"blanks_trimmed", u"https://rate.taobao.com/remarkBuyer.jhtml?tradeId= 77 &a=b"_s, u"77"_s},
    TradeIdCase{"none", u"https://rate.taobao.com/remarkBuyer.jhtml?spm=1"_s, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

struct FilterCase {
    int commentType;
    const char16_t *filter;
};

class SoldTradesAddress : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SoldTradesAddress, FilterPageAndStamp)
{
    const QDateTime at(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    const QString url = rating::soldTradesAddress(GetParam().commentType, at);
    EXPECT_EQ(url,
              u"https://trade.taobao.com/trade/itemlist/list_sold_items.htm?event_submit_do_query=1"
              u"&action=itemlist%2FQueryAction&user_type=1&pageNum=1&isArchive=&order=desc&_fmt.q._0.a="
              u"&_fmt.q._0.bi=&_fmt.q._0.biz=&_fmt.q._0.c="_s
                  + QString::fromUtf16(GetParam().filter)
                  + u"&_fmt.q._0.b=&_fmt.q._0.au=SUCCESS&_fmt.q._0.t=ALL&tmp=20240305070809045"_s);
}

// 0 is the buyer-rated filter; every other value, not only 1, the other.
INSTANTIATE_TEST_SUITE_P(Table, SoldTradesAddress, ::testing::Values(
    FilterCase{0, rating::kBuyerRatedFilter}, FilterCase{1, rating::kSellerNotRatedFilter},
    FilterCase{2, rating::kSellerNotRatedFilter}, FilterCase{-1, rating::kSellerNotRatedFilter}));

struct NameCase {
    const char *name;
    QString account;
    QString prefix;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class DumpNamePrefix : public ::testing::TestWithParam<NameCase> {};

TEST_P(DumpNamePrefix, StaysAFileName) { EXPECT_EQ(rating::dumpNamePrefix(GetParam().account), GetParam().prefix); }

INSTANTIATE_TEST_SUITE_P(Table, DumpNamePrefix, ::testing::Values(
    NameCase{"plain", u"rate_shop"_s, u"rate_shop"_s},
    NameCase{"chinese", u"我的小店"_s, u"我的小店"_s},
    NameCase{"empty", QString(), QString()},
    NameCase{"parent_folder", u"../../etc/x"_s, u"______etc_x"_s},
    NameCase{"escaped_nick", u"\\u5c0f\\u5e97"_s, u"_u5c0f_u5e97"_s},
    NameCase{"forbidden_characters", u"a:b*c?d\"e<f>g|h"_s, u"a_b_c_d_e_f_g_h"_s},
    NameCase{"control_characters", u"a\tb\nc\x7f"_s, u"a_b_c_"_s},
    NameCase{"dots", u"a.b...c"_s, u"a.b__.c"_s}),
    [](const auto &info) { return std::string(info.param.name); });


} // namespace

// Pure rules of the page fetcher: which pages count as blocked, which
// browser pages are its own error pages, and which charset a reply is
// decoded with.
#include "web/BlockedPage.h"
#include "web/RequestProfile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using namespace Qt::StringLiterals;
using RequestProfile::PageCharset;

// A page of exactly `units` UTF-16 units: the marker, then `fill` repeated.
QString pageOf(qsizetype units, const QString &marker = {}, const QString &fill = u"x"_s)
{
    // Starts from the marker and appends fill until the size is reached, then cuts to exactly
    // units. A marker longer than units is cut too, and a two-unit fill stays whole only when
    // units is even.
    QString page = marker;
    while (page.size() < units)
        page += fill;
    page.truncate(units);
    return page;
}

struct VerdictCase {
    const char *name;
    QString page;
    // Expected verdict of CheckBlockedPage.
    bool blocked;
};

// Prints the case name in gtest failure messages.
void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

class BlockedVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(BlockedVerdict, Decides)
{
    EXPECT_EQ(CheckBlockedPage(GetParam().page), GetParam().blocked) << "page size " << GetParam().page.size();
}

// 12000 units, past the 10000-unit length that alone marks a page blocked, so in the marker tables
// only the marker decides.
const QString kBig = pageOf(12000);

// Length alone: 9999 units is blocked and 10000 is not, whether the units are ASCII letters, CJK
// characters or halves of surrogate pairs. The short JSON answer holds no marker, yet its length
// blocks it.
INSTANTIATE_TEST_SUITE_P(Length, BlockedVerdict, ::testing::Values(
    VerdictCase{"empty", QString(), true},
    VerdictCase{"ascii_9999", pageOf(9999), true},
    VerdictCase{"ascii_10000", pageOf(10000), false},
    // Units of the decoded text count, not bytes on the wire.
    VerdictCase{"chinese_9999", pageOf(9999, {}, u"页"_s), true},
    VerdictCase{"chinese_10000", pageOf(10000, {}, u"页"_s), false},
    // 5000 characters outside the basic plane are 10000 units.
    VerdictCase{"surrogates_10000", pageOf(10000, {}, u"\U0001F600"_s), false},
    VerdictCase{"short_json", u"{\"success\":true,\"currentPrice\":\"12.00\"}"_s, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Every marker makes a long page blocked.
INSTANTIATE_TEST_SUITE_P(Markers, BlockedVerdict, ::testing::Values(
    VerdictCase{"m01_login_div", u"<div id=\"J_Login\" class=\"login\">"_s + kBig, true},
    VerdictCase{"m02_restricted", kBig + u"<h1>亲，访问受限了</h1>"_s, true},
    VerdictCase{"m03_throttle", kBig + u"亲，慢慢来，请先坐下来喝口水"_s, true},
    VerdictCase{"m04_login_name", kBig + u"登录名："_s, true},
    VerdictCase{"m05_confirm_password", kBig + u"为保障安全，请确认密码"_s, true},
    VerdictCase{"m06_captcha_submit", kBig + u"请提交验证码后继续"_s, true},
    VerdictCase{"m07_other_account", kBig + u"使用其他账户登录"_s, true},
    VerdictCase{"m08_security_matrix", u"<title>SecurityMatrix</title>"_s + kBig, true},
    VerdictCase{"m09_security_redirect", kBig + u"<a href=\"http%3A%2F%2Fsec.taobao.com%2Fquery.htm%3Fx=1\">"_s, true},
    VerdictCase{"m10_login_iframe", kBig + u"<iframe id=\"J_loginIframe\" src=\"x\">"_s, true},
    VerdictCase{"m11_login_div_upper", kBig + u"<DIV class=login id=J_Login>"_s, true},
    VerdictCase{"m12_script_redirect", kBig + u"<script>window.location.href='x'</script>"_s, true},
    VerdictCase{"m13_query_and_submit",
                u"<a href=\"//sec.taobao.com/query.htm?a\">"_s + kBig + u"<input class=\"submit\" value=\"go\">"_s, true},
    VerdictCase{"m14_robot_captcha", kBig + u"亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人"_s, true},
    VerdictCase{"m15_checkcode_image", kBig + u"<img id=checkcodeImg src=x>"_s, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Near misses: markers are exact and case-sensitive, and the security query
// page needs both of its parts.
INSTANTIATE_TEST_SUITE_P(NearMisses, BlockedVerdict, ::testing::Values(
    VerdictCase{"login_div_lower_j", u"<div id=\"j_Login\" class=\"login\">"_s + kBig, false},
    VerdictCase{"login_div_single_quotes", u"<div id='J_Login' class='login'>"_s + kBig, false},
    VerdictCase{"security_matrix_lower", u"<title>securitymatrix</title>"_s + kBig, false},
    VerdictCase{"security_redirect_without_quote", kBig + u"=http%3A%2F%2Fsec.taobao.com%2Fquery.htm%3F"_s, false},
    VerdictCase{"security_redirect_lower_escapes", kBig + u"\"http%3a%2f%2fsec.taobao.com%2fquery.htm%3f"_s, false},
    VerdictCase{"login_div_upper_other_order", kBig + u"<DIV id=J_Login class=login>"_s, false},
    VerdictCase{"script_redirect_upper", kBig + u"<SCRIPT>window.location.href='x'</SCRIPT>"_s, false},
    VerdictCase{"script_redirect_spaced", kBig + u"<script> window.location.href='x'</script>"_s, false},
    VerdictCase{"checkcode_image_no_blanks", kBig + u"<img id=checkcodeImg>"_s, false},
    VerdictCase{"checkcode_image_quoted", kBig + u"<img id=\"checkcodeImg\" >"_s, false},
    VerdictCase{"query_link_alone", u"<a href=\"//sec.taobao.com/query.htm?a\">"_s + kBig, false},
    VerdictCase{"submit_alone", kBig + u"<input class=\"submit\" value=\"go\">"_s, false},
    VerdictCase{"submit_without_trailing_blank", u"//sec.taobao.com/query.htm"_s + kBig + u"<b class=\"submit\">"_s, false},
    VerdictCase{"query_link_other_host", u"//www.taobao.com/query.htm"_s + kBig + u" class=\"submit\" "_s, false},
    VerdictCase{"login_name_ascii_colon", kBig + u"登录名:"_s, false},
    VerdictCase{"plain_seller_page", kBig + u"<title>出售中的宝贝 - 卖家中心</title>"_s, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct ErrorPageCase {
    const char *name;
    QString page;
    // Expected verdict of isBrowserErrorPage.
    bool error;
};

void PrintTo(const ErrorPageCase &c, std::ostream *os) { *os << c.name; }

class BrowserErrorPage : public ::testing::TestWithParam<ErrorPageCase> {};

TEST_P(BrowserErrorPage, Recognised)
{
    EXPECT_EQ(BlockedPage::isBrowserErrorPage(GetParam().page), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserErrorPage, ::testing::Values(
    ErrorPageCase{"cannot_display", u"<html><TITLE>Internet Explorer 无法显示该网页</TITLE>"_s, true},
    ErrorPageCase{"ieframe_resource", u"<iframe src=\"res://ieframe.dll\"></iframe>"_s, true},
    ErrorPageCase{"ieframe_resource_with_path", u"<img src=\"res://ieframe.dll/x.png\">"_s, false},
    ErrorPageCase{"navigation_cancelled", u"<TITLE>导航已取消</TITLE>"_s, true},
    ErrorPageCase{"cannot_display_lower_title", u"<title>Internet Explorer 无法显示该网页</title>"_s, false},
    ErrorPageCase{"cancelled_lower_title", u"<title>导航已取消</title>"_s, false},
    ErrorPageCase{"ieframe_single_quotes", u"<img src='res://ieframe.dll/x.png'>"_s, false},
    ErrorPageCase{"empty", QString(), false},
    ErrorPageCase{"seller_page", u"<title>出售中的宝贝</title>"_s, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct CharsetCase {
    const char *name;
    QString encode;
    QString url;
    // Charset the list reader decodes with, chosen from the encoding name and the page address.
    PageCharset listRead;
    // Charset the shelving requests use, chosen from the encoding name alone.
    PageCharset shelving;
};

void PrintTo(const CharsetCase &c, std::ostream *os) { *os << c.name; }

class CharsetChoice : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetChoice, PerProfile)
{
    const CharsetCase &c = GetParam();
    EXPECT_EQ(RequestProfile::listReadCharset(c.encode, c.url), c.listRead);
    // shelvingCharset gets no address, so a search host cannot change its answer.
    EXPECT_EQ(RequestProfile::shelvingCharset(c.encode), c.shelving);
}

const QString kSell = u"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11"_s;
// Short names that keep each table row on one line.
constexpr auto G = PageCharset::Gbk;
constexpr auto U = PageCharset::Utf8;

// Only the exact lower-case names count: listReadCharset takes both utf-8 and utf8,
// shelvingCharset takes only utf8, and UTF-8, UTF8 or a padded utf8 fall back to GBK. A search
// address (the s. host with /search, the shopsearch host with a path) makes the list read UTF-8
// even when gbk is named. The s. host without a path does not, and neither does the ss. host.
INSTANTIATE_TEST_SUITE_P(Table, CharsetChoice, ::testing::Values(
    CharsetCase{"empty", QString(), kSell, G, G},
    CharsetCase{"utf_dash_8", u"utf-8"_s, kSell, U, G},
    CharsetCase{"utf8", u"utf8"_s, kSell, U, U},
    CharsetCase{"upper_UTF_dash_8", u"UTF-8"_s, kSell, G, G},
    CharsetCase{"upper_UTF8", u"UTF8"_s, kSell, G, G},
    CharsetCase{"padded_utf8", u" utf8"_s, kSell, G, G},
    CharsetCase{"gbk", u"gbk"_s, kSell, G, G},
    CharsetCase{"search_host", QString(), u"https://s.taobao.com/search?q=a"_s, U, G},
    CharsetCase{"shop_search_host", QString(), u"http://shopsearch.taobao.com/browse/shop_search.htm"_s, U, G},
    CharsetCase{"search_host_without_path", QString(), u"https://s.taobao.com?q=a"_s, G, G},
    CharsetCase{"longer_host_ending_like_search", QString(), u"https://ss.taobao.com/search"_s, G, G},
    CharsetCase{"search_host_with_gbk_name", u"gbk"_s, u"https://s.taobao.com/search"_s, U, G}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The category choices read from the seller centre: the item-category
// select of the list page and the shop-category reply.
#include "items/CategoryParser.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <ostream>

using namespace Qt::StringLiterals;

// Without these overloads, gtest would print QString and QStringList values as raw bytes in
// failure messages.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// Joins the entries with " | " so line breaks inside an entry stay visible.
void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[' << l.join(u" | "_s).toStdString() << ']';
}

namespace {

// name becomes the test-name suffix, and expected holds the "value=text" lines in page order.
struct Case
{
    const char *name;
    QString input;
    QStringList expected;
};

// gtest only accepts letters, digits and underscores in parameter names, which is why every case
// name uses underscores.
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

class CategoryOptions : public ::testing::TestWithParam<Case> {};

TEST_P(CategoryOptions, GiveValueTextLines)
{
    EXPECT_EQ(items::parseCategoryOptions(GetParam().input), GetParam().expected);
}

// These cases show the behaviour the parser must keep. Only the select named "category" is read,
// and "&amp;" is decoded. Option text is not trimmed. An empty value still gives a line such as
// "=全部类目". A select or option that is never closed yields what is listed.
INSTANTIATE_TEST_SUITE_P(
    Table, CategoryOptions,
    ::testing::Values(
        Case{"list_page_form",
             u"<form><select name=\"status\"><option value=\"s1\">出售中</option></select>\n"
             u"<label>宝贝类目：</label><select name=\"category\" id=\"J_Category\" class=\"select\">\n"
             u"<option value=\"\">全部类目</option>\n"
             u"<option value=\"50010850\" selected=\"selected\">连衣裙</option>\n"
             u"<option value=\"16\">女装&amp;女士精品</option>\n"
             u"</select><select name=\"other\"><option value=\"o\">其他</option></select></form>"_s,
             // The page's "&amp;" is the "&" of the name.
             {u"=全部类目"_s, u"50010850=连衣裙"_s, u"16=女装&女士精品"_s}},
        Case{"upper_case_and_line_breaks",
             u"<SELECT NAME=\"category\"><OPTION VALUE=\"7\">\r\n 鞋包 \r\n</OPTION></SELECT>"_s,
             {u"7=\r\n 鞋包 \r\n"_s}},
        // Only options whose opening tag begins with the value attribute.
        Case{"value_not_first",
             u"<select name=\"category\"><option selected value=\"1\">甲</option><option value=\"2\">乙</option></select>"_s,
             {u"2=乙"_s}},
        Case{"no_select", u"<html><body>请登录</body></html>"_s, {}},
        Case{"select_never_closed", u"<select name=\"category\"><option value=\"1\">甲</option>"_s, {}},
        Case{"empty_select", u"<select name=\"category\"></select>"_s, {}},
        Case{"option_never_closed",
             u"<select name=\"category\"><option value=\"1\">甲<option value=\"2\">乙</option></select>"_s,
             // The lazy match runs to the nearest closing tag.
             {u"1=甲"_s}},
        Case{"fetch_error_text", u"Operation timed out after 30000 milliseconds"_s, {}}),
    caseName);

class ShopCategories : public ::testing::TestWithParam<Case> {};

TEST_P(ShopCategories, GiveValueTextLines)
{
    EXPECT_EQ(items::parseShopCategories(GetParam().input), GetParam().expected);
}

// In the reply case, the record whose value is "1002,1003" and whose isParent is true does not
// appear. A value that is only "," also gives no line. Text is taken as written, up to the next
// quote.
INSTANTIATE_TEST_SUITE_P(
    Table, ShopCategories,
    ::testing::Values(
        Case{"reply",
             u"{\"success\":true,\"catList\":[{\"text\":\"全部分类\",\"value\":\"\",\"isParent\":false},"
             u"{\"text\":\"新品上架\",\"value\":\"1001\",\"isParent\":false},"
             u"{\"text\":\"春装\",\"value\":\"1002,1003\",\"isParent\":true},"
             u"{\"text\":\"夏装\",\"value\":\"1004\"}]}"_s,
             {u"=全部分类"_s, u"1001=新品上架"_s, u"1004=夏装"_s}},
        // Nothing is unescaped; an escaped quote ends the text.
        Case{"escapes_stay",
             u"[{\"text\":\"\\u6625\\u88c5\",\"value\":\"5\"},{\"text\":\"A\\\"B\",\"value\":\"6\"}]"_s,
             {u"5=\\u6625\\u88c5"_s, u"6=A\\"_s}},
        Case{"record_without_value", u"[{\"text\":\"无值\"}]"_s, {u"=无值"_s}},
        Case{"value_before_text_is_not_read",
             u"[{\"value\":\"9\",\"text\":\"反序\"},{\"text\":\"正序\",\"value\":\"8\"}]"_s, {u"=反序"_s, u"8=正序"_s}},
        Case{"only_commas", u"[{\"text\":\"多\",\"value\":\",\"}]"_s, {}},
        Case{"unterminated_record", u"[{\"text\":\"半\",\"value\":\"1\""_s, {}},
        Case{"blanks_are_not_allowed_around_the_colon",
             u"[{\"text\" : \"空格\", \"value\" : \"1\"}]"_s, {}},
        Case{"login_page_instead", u"<html><title>淘宝网 - 登录</title></html>"_s, {}}),
    caseName);

// One complete record is followed by 300000 records that never end. Only the complete record may
// be returned, and a parser that rescans from each unfinished record would take quadratic time on
// input this long.
TEST(ShopCategoriesHostile, ManyUnterminatedRecordsStayLinear)
{
    QString reply = u"[{\"text\":\"甲\",\"value\":\"1\"}"_s;
    const QString start = u",{\"text\":\"x"_s;
    // Reserving the full size up front keeps the 300000 appends from reallocating repeatedly.
    reply.reserve(reply.size() + 300000 * start.size());
    for (int i = 0; i < 300000; ++i)
        reply += start;
    EXPECT_EQ(items::parseShopCategories(reply), QStringList{u"1=甲"_s});
}

TEST(CategoryOptionsHostile, ManyUnclosedOptionsStayLinear)
{
    QString page = u"<select name=\"category\"><option value=\"1\">甲</option>"_s;
    const QString start = u"<option value=\"x\">"_s;
    // The extra 16 characters leave room for the closing "</select>" (9 characters) appended after
    // the loop.
    page.reserve(page.size() + 300000 * start.size() + 16);
    for (int i = 0; i < 300000; ++i)
        page += start;
    page += u"</select>"_s;
    EXPECT_EQ(items::parseCategoryOptions(page), QStringList{u"1=甲"_s});
}

} // namespace

#include "items/CategoryParser.h"

#include "web/PcreMatcher.h"
#include "web/HtmlText.h"
#include "web/TBTools.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace items {

namespace {
constexpr char kOptionPattern[] = R"(<option value\=\".*?\<\/option>)";
constexpr char kShopCategoryPattern[] = R"(\"text\"\:\".*?\})";
constexpr uint32_t kOptions = PCRE2_CASELESS | PCRE2_DOTALL;
} // namespace

QStringList parseCategoryOptions(const QString &page, bool *complete)
{
    if (complete)
        *complete = true;
    const QString select = GetStrBetween(page, u"<select name=\"category\"", u"</select>");
    QStringList lines;
    if (select.isEmpty())
        return lines;
    PcreMatcher matcher(kOptionPattern, kOptions);
    const QByteArray utf8 = select.toUtf8();
    const bool whole = matcher.forEachMatch(utf8, "</option>", [&](QByteArrayView match) {
        const QString option = QString::fromUtf8(match);
        const QString text = GetTextBetween(option, u">", u"<");
        const QString value = GetStrBetween(option, u"value=\"", u"\"");
        lines.append(value + u'=' + text);
    });
    if (complete)
        *complete = whole;
    return lines;
}

QStringList parseShopCategories(const QString &reply, bool *complete)
{
    QStringList lines;
    PcreMatcher matcher(kShopCategoryPattern, kOptions);
    const QByteArray utf8 = reply.toUtf8();
    const bool whole = matcher.forEachMatch(utf8, "}", [&](QByteArrayView match) {
        const QString record = QString::fromUtf8(match);
        const QString text = GetStrBetween(record, u"\"text\":\"", u"\"");
        const QString value = GetStrBetween(record, u"\"value\":\"", u"\"");
        if (value.contains(u','))
            return;
        lines.append(value + u'=' + text);
    });
    if (complete)
        *complete = whole;
    return lines;
}

} // namespace items

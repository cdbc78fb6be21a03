/*
 * Turns seller-centre text into "value=text" lines for the two category drop-downs. Both public
 * readers go through categoryLines. It runs one PCRE2 pattern over the UTF-8 bytes of the source
 * and hands each match, as a QString, to a lambda of the reader. It keeps every line that lambda
 * returns, in match order. The option reader first cuts the source down to the category select
 * element; the shop reader scans the whole reply and drops records whose value holds a comma.
 */
#include "items/CategoryParser.h"

#include "web/PcreMatcher.h"
#include "web/HtmlText.h"
#include "web/TBTools.h"

// PCRE2's header needs the code unit width defined before it is included; 8 matches the UTF-8
// bytes given to the matcher.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <functional>
#include <optional>

namespace items {

namespace {

constexpr char kOptionPattern[] = R"(<option value\=\".*?\<\/option>)";
constexpr char kShopCategoryPattern[] = R"(\"text\"\:\".*?\})";
constexpr uint32_t kOptions = PCRE2_CASELESS | PCRE2_DOTALL;

// A category as "value=text"; nothing for one that is left out.
using CategoryLine = std::function<std::optional<QString>(const QString &record)>;

// One line for each record the pattern finds in the source, in order.
// *complete (when given) turns false when matching gave up part-way.
QStringList categoryLines(const QString &source, const char *pattern, QByteArrayView recordEnd,
                          const CategoryLine &lineOf, bool *complete)
{
    QStringList lines;
    PcreMatcher matcher(pattern, kOptions);
    const QByteArray utf8 = source.toUtf8();
    // Each match view points into utf8, which lives until the function returns, so the copy made
    // by QString::fromUtf8 is taken while the bytes are still there.
    const bool whole = matcher.forEachMatch(utf8, recordEnd, [&](QByteArrayView match) {
        if (const std::optional<QString> line = lineOf(QString::fromUtf8(match)))
            lines.append(*line);
    });
    if (complete)
        *complete = whole;
    return lines;
}

} // namespace

QStringList parseCategoryOptions(const QString &page, bool *complete)
{
    // Set before the early return, so a page without the select element reports an empty but
    // complete result instead of leaving the caller's flag as it was.
    if (complete)
        *complete = true;
    const QString select = GetStrBetween(page, u"<select name=\"category\"", u"</select>");
    if (select.isEmpty())
        return {};
    return categoryLines(select, kOptionPattern, "</option>", [](const QString &option) -> std::optional<QString> {
        return QString(GetStrBetween(option, u"value=\"", u"\"") + u'=' + GetTextBetween(option, u">", u"<"));
    }, complete);
}

QStringList parseShopCategories(const QString &reply, bool *complete)
{
    return categoryLines(reply, kShopCategoryPattern, "}", [](const QString &record) -> std::optional<QString> {
        const QString value = GetStrBetween(record, u"\"value\":\"", u"\"");
        // A value such as "12,34" (several IDs) makes the record give no line, so the drop-down
        // gets one entry fewer than there are records.
        if (value.contains(u','))
            return std::nullopt;
        return QString(value + u'=' + GetStrBetween(record, u"\"text\":\"", u"\""));
    }, complete);
}

} // namespace items

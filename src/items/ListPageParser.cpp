#include "items/ListPageParser.h"

#include "items/SellerCentreValues.h"
#include "web/TBTools.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <exception>

namespace items {

namespace {

constexpr char kRowPattern[] = R"(<tr class="goods-sid\ .*?class="copy-link")";
// The pattern's fixed start and end, as the page text spells them in any
// case: every match begins with the one and ends with the other.
constexpr QStringView kRowStart = u"<tr class=\"goods-sid ";
constexpr QStringView kRowEnd = u"class=\"copy-link\"";

// The part of the page that can hold rows: from the first row start to
// the end of the last row end after it. Only this part is converted and
// matched; the head and the footer of a page are a third of it.
QStringView rowRegion(QStringView page)
{
    const qsizetype first = tbtools::indexOfAsciiCi(page, kRowStart);
    if (first < 0)
        return {};
    qsizetype end = -1;
    for (qsizetype at = first; (at = tbtools::indexOfAsciiCi(page, kRowEnd, at)) >= 0; ++at)
        end = at + kRowEnd.size();
    return end < 0 ? QStringView() : page.sliced(first, end - first);
}

QString between(QStringView text, QStringView start, QStringView end)
{
    return GetStrBetween(text, start, end);
}

QDateTime readPostTime(QStringView row)
{
    const QString cells = between(row, u"<td width=\"10%\" align=\"right\">", u"<td class=\"col-right\">");
    QString cell = between(cells, u"<td>", u"</td>");
    if (cell.isEmpty())
        return {};
    cell.replace(QStringLiteral("<br />"), QStringLiteral(" "));
    // The cell may already carry seconds; the reader takes both forms, so
    // nothing is appended that would spoil a time with seconds.
    return parseSellerCentreDateTime(cell);
}

double readPrice(QStringView row)
{
    const QString priceNow = between(row, u" class=\"price-now\"", u"/span>");
    QString text = between(priceNow, u"\">", u"<").trimmed();
    if (text.isEmpty())
        text = between(row, u"data-price=\"", u"\"");
    return readFloatOrZero(text);
}

int readStock(QStringView row)
{
    QString text = between(row, u"data-num=\"", u"\"").trimmed();
    if (text.isEmpty())
        text = between(row, u"<span class=\"itemnum\">", u"<").trimmed();
    return readIntOrZero(text);
}

} // namespace

void ListingState::reset()
{
    rowCounter = 0;
    readIds.clear();
}

bool ListingState::markRead(const QString &itemId)
{
    // IDs are digits nearly always: ASCII without capitals folds to itself.
    const bool plain = std::all_of(itemId.cbegin(), itemId.cend(), [](QChar c) {
        return c.unicode() < 0x80 && !(c.unicode() >= u'A' && c.unicode() <= u'Z');
    });
    const qsizetype before = readIds.size();
    readIds.insert(plain ? itemId : itemId.toCaseFolded());
    return readIds.size() != before;
}

void ListingState::expectIds(qsizetype more)
{
    // A page count is the page's word: a huge one must not take memory.
    constexpr qsizetype kMostIds = 1'000'000;
    const qsizetype wanted = std::min(readIds.size() + std::max<qsizetype>(more, 0), kMostIds);
    if (wanted > readIds.capacity())
        readIds.reserve(wanted);
}

PageCount readPageCount(QStringView page)
{
    PageCount result;
    result.text = GetStrBetween(page, u"lastPage:", u",").trimmed();
    bool ok = false;
    const int count = result.text.toInt(&ok);
    result.count = ok ? count : 1;
    return result;
}

QString listPageToken(QStringView page)
{
    return GetStrBetween(page, u"name=\"_tb_token_\" value=\"", u"\"");
}

ListPageParser::ListPageParser() : m_rowPattern(kRowPattern, PCRE2_CASELESS | PCRE2_DOTALL) {}

int ListPageParser::ParseItemPage(const QString &page, ListingState &state, const Callbacks &callbacks)
{
    const auto log = [&](const QString &line) {
        if (callbacks.log)
            callbacks.log(line);
    };

    const QByteArray utf8 = rowRegion(page).toUtf8();
    int pageResult = 0;
    const bool whole = m_rowPattern.forEachMatch(utf8, [&](QByteArrayView match) {
        SellerItem item;
        try {
            const QString row = QString::fromUtf8(match);
            item.title = between(row, u"title=\"", u"\"").trimmed();
            ++state.rowCounter;
            log(QStringLiteral("正在检测第") + QString::number(state.rowCounter) + QStringLiteral("个宝贝: ")
                + item.title);
            if (item.title.isEmpty()) {
                log(QStringLiteral("标题为空，不能检测..."));
                return;
            }
            ++pageResult;

            item.itemId = between(row, u"itemIds=\"", u"\"").trimmed();
            if (item.itemId.isEmpty()) {
                log(QStringLiteral("宝贝ID为空，不能检测..."));
                return;
            }
            if (!state.markRead(item.itemId)) {
                log(QStringLiteral("此宝贝ID已经读过..."));
                return;
            }

            item.itemUrl = CompleteURL(between(row, u"<a href=\"", u"\""));
            item.price = readPrice(row);
            item.stock = readStock(row);
            item.sellCount = readIntOrZero(between(row, u"<td width=\"10%\" align=\"right\">", u"</td>"));
            item.merchantCode = between(row, u"商家编码：", u"<").trimmed();
            item.postTime = readPostTime(row);
        } catch (const std::exception &e) {
            // A row that could not be read whole is not stored: storing it
            // would mix its fields with whatever was read before.
            log(QStringLiteral("分析宝贝异常：") + QString::fromLocal8Bit(e.what()));
            return;
        }
        if (callbacks.row)
            callbacks.row(item);
    });
    // The rows after the place where matching gave up are not on the
    // page's count: the log says so, or the page would pass for a short one.
    if (!whole)
        log(QStringLiteral("分析宝贝异常：") + m_rowPattern.errorText());
    return pageResult;
}

} // namespace items

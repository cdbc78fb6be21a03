#include "items/ListPageParser.h"

#include "items/SellerCentreValues.h"
#include "web/HtmlText.h"
#include "web/TBTools.h"

#include <algorithm>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace items {

namespace {

// The row pattern's fixed start and end, as the page text spells them in
// any case (see ListPageParser.h).
constexpr QStringView kRowStart = u"<tr class=\"goods-sid ";
constexpr QStringView kRowEnd = u"class=\"copy-link\"";

// The part of the page that can hold rows: from the first row start to
// the end of the last row end after it. The head and the footer of a page
// are a third of it.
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

// Whether the text holds any half of a surrogate pair. Such units do not
// survive UTF-8 as they are (a lone one becomes a replacement), and the row
// pattern is defined on the page as UTF-8.
bool hasSurrogates(QStringView text)
{
    const auto *u = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight units at a time: a unit is a surrogate when its top five bits
    // are 11011.
    const __m128i top = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, top), surrogate)))
            return true;
    }
#endif
    for (; i < n; ++i) {
        if (QChar::isSurrogate(u[i]))
            return true;
    }
    return false;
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

template <typename OnRow>
void forEachRow(QStringView region, OnRow onRow)
{
    // The lazy pattern's matches, left to right: a row start, then the
    // first row end after it; the next search begins where that row ended.
    // Both markers are ASCII, so they are found alike in the text and in
    // its UTF-8 bytes, and the search is one pass over the region.
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = tbtools::indexOfAsciiCi(region, kRowStart, from);
        if (start < 0)
            return;
        const qsizetype end = tbtools::indexOfAsciiCi(region, kRowEnd, start + kRowStart.size());
        if (end < 0)
            return;
        from = end + kRowEnd.size();
        onRow(region.sliced(start, from - start));
    }
}


int ListPageParser::ParseItemPage(const QString &page, ListingState &state, const Callbacks &callbacks)
{
    const auto log = [&](const QString &line) {
        if (callbacks.log)
            callbacks.log(line);
    };

    QStringView region = rowRegion(page);
    // Rows are read where they stand in the page. A page holding halves of
    // surrogate pairs (rare) is read as the pattern sees it: through UTF-8,
    // which makes a lone half a replacement character.
    QString throughUtf8;
    if (hasSurrogates(region)) {
        throughUtf8 = QString::fromUtf8(region.toUtf8());
        region = throughUtf8;
    }
    int pageResult = 0;
    forEachRow(region, [&](QStringView row) {
        SellerItem item;
        try {
            item.title = GetTextBetween(row, u"title=\"", u"\"").trimmed();
            ++state.rowCounter;
            log(QStringLiteral("正在检测第") + QString::number(state.rowCounter) + QStringLiteral("个宝贝: ")
                + item.title);
            if (item.title.isEmpty()) {
                log(QStringLiteral("标题为空，不能检测..."));
                return;
            }
            ++pageResult;

            // Attribute values are markup: the ID and the link are what
            // they stand for, as a browser reads and posts them.
            item.itemId = GetTextBetween(row, u"itemIds=\"", u"\"").trimmed();
            if (item.itemId.isEmpty()) {
                log(QStringLiteral("宝贝ID为空，不能检测..."));
                return;
            }
            if (!state.markRead(item.itemId)) {
                log(QStringLiteral("此宝贝ID已经读过..."));
                return;
            }

            item.itemUrl = CompleteURL(GetTextBetween(row, u"<a href=\"", u"\""));
            item.price = readPrice(row);
            item.stock = readStock(row);
            item.sellCount = readIntOrZero(between(row, u"<td width=\"10%\" align=\"right\">", u"</td>"));
            item.merchantCode = GetTextBetween(row, u"商家编码：", u"<").trimmed();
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
    return pageResult;
}

} // namespace items

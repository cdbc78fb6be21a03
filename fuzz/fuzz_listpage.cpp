// The on-sale list page: item rows, page count and form token (list page
// and management page forms).
#include "FuzzSupport.h"

#include "items/ListPageParser.h"
#include "web/FormToken.h"
#include "web/HtmlText.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace {

// True when QString::trimmed would change nothing, so there is no whitespace at either end; an
// empty string counts as trimmed.
bool isTrimmed(const QString &s) { return s == s.trimmed(); }

void checkRows(const QString &page)
{
    // The parser is static and so lives across runs, while the listing state below is made new for
    // each input, so every run starts with no IDs read.
    static items::ListPageParser parser;
    items::ListingState state;
    QList<SellerItem> rows;
    items::ListPageParser::Callbacks callbacks;
    callbacks.row = [&rows](const SellerItem &item) { rows.append(item); };
    // Each stored row reaches callbacks.row, and the return value is the number of titled rows,
    // which may be larger than the number stored.
    const int titled = parser.ParseItemPage(page, state, callbacks);

    // Row starts are counted without ASCII case and include the space after goods-sid, so each
    // titled row must begin at one of them.
    const qsizetype starts = fuzz::countCi(page, u"<tr class=\"goods-sid ");
    FUZZ_CHECK(titled >= 0 && titled <= starts, u"titled rows %1 of %2 row starts"_s.arg(titled).arg(starts));
    FUZZ_CHECK(rows.size() <= titled, u"%1 rows stored, %2 with a title"_s.arg(rows.size()).arg(titled));
    // The state's row counter must have advanced at least once for every titled row.
    FUZZ_CHECK(state.rowCounter >= titled, u"row counter %1 below %2"_s.arg(state.rowCounter).arg(titled));

    // Title, ID and merchant code are read as the characters their markup
    // stands for: each stands in the page read the same way.
    const QString text = htmlText(page);
    QSet<QString> ids;
    for (const SellerItem &item : rows) {
        FUZZ_CHECK(!item.title.isEmpty() && isTrimmed(item.title) && text.contains(item.title), item.title);
        FUZZ_CHECK(!item.itemId.isEmpty() && isTrimmed(item.itemId) && text.contains(item.itemId), item.itemId);
        FUZZ_CHECK(isTrimmed(item.merchantCode) && text.contains(item.merchantCode), item.merchantCode);
        FUZZ_CHECK(std::isfinite(item.price), item.itemId);
        FUZZ_CHECK(item.itemUrl.isEmpty() || item.itemUrl.startsWith(u"http://"_s)
                       || item.itemUrl.contains(u"://"_s),
                   item.itemUrl);
        // The read-ID set folds case: no two stored rows share an ID.
        FUZZ_CHECK(!ids.contains(item.itemId.toCaseFolded()), item.itemId);
        // IDs are kept case-folded, so rows "AB1" and "ab1" would collide and fail the check
        // above.
        ids.insert(item.itemId.toCaseFolded());
    }

    // The same page again in the same listing: every ID was read already.
    QList<SellerItem> again;
    // The callback is replaced so that any row the second pass stores lands in again, not in rows.
    callbacks.row = [&again](const SellerItem &item) { again.append(item); };
    // This uses the same state as the first pass, so the titled count must repeat while every ID
    // is already known and nothing may be stored.
    const int titledAgain = parser.ParseItemPage(page, state, callbacks);
    FUZZ_CHECK(titledAgain == titled, u"%1 titled rows, then %2"_s.arg(titled).arg(titledAgain));
    FUZZ_CHECK(again.isEmpty(), u"row %1 stored twice"_s.arg(again.isEmpty() ? QString() : again.first().itemId));
}

void checkPageCount(const QString &page)
{
    const items::PageCount count = items::readPageCount(page);
    FUZZ_CHECK(isTrimmed(count.text), count.text);
    FUZZ_CHECK(count.text.isEmpty() || page.contains(count.text), count.text);
    bool ok = false;
    const int n = count.text.toInt(&ok);
    // The count is the text read as an int, or 1 when it does not read as one: text "12" gives 12,
    // and empty text gives 1.
    FUZZ_CHECK(count.count == (ok ? n : 1), u"count %1 for text %2"_s.arg(count.count).arg(count.text));
}

void checkTokens(const QString &page)
{
    const QString token = items::listPageToken(page);
    // Both list-page token readers must return the same token.
    FUZZ_CHECK(token == FormToken::fromListPage(page), token);
    FUZZ_CHECK(!token.contains(u'"'), token);
    if (!token.isEmpty()) {
        const QString field = u"name=\"_tb_token_\" value=\""_s + token + u'"';
        // A nonempty token must appear as the whole value of a _tb_token_ field, found without
        // ASCII case, ending at the closing quote.
        FUZZ_CHECK(fuzz::naiveIndexOfCi(page, field) >= 0, token);
    }
    const QString managed = FormToken::fromManagementPage(page);
    FUZZ_CHECK(isTrimmed(managed) && !managed.contains(u'\'') && page.contains(managed), managed);
    const QString browser = FormToken::fromBrowserManagementPage(page);
    FUZZ_CHECK(isTrimmed(browser) && page.contains(browser), browser);
    // When the management-page reader finds a token, the browser-page reader must return the same
    // one.
    FUZZ_CHECK(managed.isEmpty() || browser == managed, browser);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    // All three checks read the same decoded page.
    checkRows(in.page);
    checkPageCount(in.page);
    checkTokens(in.page);
    return 0;
}

#pragma once
// Reads the seller centre's on-sale list pages: the item rows, the page
// count and the form token.
//
// Rows are the matches of the pattern
//   <tr class="goods-sid\ .*?class="copy-link"
// (case-insensitive, "." matching line breaks) on the page as UTF-8, and
// every field is cut out of a row between literal markers (GetStrBetween).
// The pattern is a literal start, the shortest run of anything and a
// literal end, all ASCII: its matches are found by plain searches in the
// page text itself, without a regular-expression engine, a conversion of
// the page or a copy of each row.

#include "items/SellerItem.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>

namespace items {

// What one listing remembers across its pages.
struct ListingState
{
    // Every matched row, with or without a title.
    int rowCounter = 0;
    // Item IDs already read, folded so that case does not matter.
    QSet<QString> readIds;

    void reset();
    // Adds the ID; false when it was read before.
    bool markRead(const QString &itemId);
    // Makes room for about that many more IDs (a hint; capped).
    void expectIds(qsizetype more);
};

struct PageCount
{
    int count = 1;       // 1 when the page carries no integer count
    QString text;        // the trimmed text found, for the "总页数：" line
};

// The trimmed text between "lastPage:" and ",", read as the page count.
PageCount readPageCount(QStringView page);

// The form token of a list page: the text between
// `name="_tb_token_" value="` and `"`, as found (not trimmed). Empty when
// the page has none.
QString listPageToken(QStringView page);

class ListPageParser
{
public:
    struct Callbacks
    {
        // A log line of the listing (the caller adds its log type).
        std::function<void(const QString &line)> log;
        // A row that passed every check; the caller stores and shows it.
        std::function<void(const SellerItem &item)> row;
    };

    // Reads the item rows of one list page in page order and returns the
    // number of rows with a title (rows then skipped for a missing or
    // repeated ID included). The page dump is the caller's.
    int ParseItemPage(const QString &page, ListingState &state, const Callbacks &callbacks);
};

} // namespace items

#pragma once
// Reading the warehouse and on-sale lists of the seller centre and building
// the two shelf posts. Pure functions apart from RowFinder, which holds the
// compiled row patterns of one worker.
//
// Rows are cut out of a list page with a PCRE pattern (case-insensitive,
// "." matching line ends) on the page as UTF-8; every value is cut out of a
// row between literal markers (GetStrBetween, ASCII case ignored), as the
// page writes it (markup), and posted as a browser posts it (postedFormValue).

#include "web/PcreMatcher.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace shelving {

// The two row forms. A warehouse row opens with exactly
// <tr class="goods-sid">; an on-sale row may carry more classes after it.
enum class RowKind { UpShelf, OffShelf };

class RowFinder {
public:
    // Compiles both patterns (JIT where available). Throws when one does
    // not compile, which would be a fault of this program.
    RowFinder();

    struct Result {
        QStringList rows; // page order, no overlap
        // False when the matcher gave up on the page (resource limits);
        // the rows found before that are kept.
        bool complete = true;
    };
    Result rows(const QString &page, RowKind kind);

private:
    items::PcreMatcher m_upShelfRows;
    items::PcreMatcher m_offShelfRows;
};

// The item ID of a row (between `itemIds="` and `"`), trimmed, as written.
QString rowItemId(QStringView row);

// The value of an input of a row: the piece between `nameMarker` and the
// next ">", then the text between `value="` and `"` in it, trimmed, as
// written.
QString rowInputValue(QStringView row, QStringView nameMarker);

// The five pairs a row adds to a post, each beginning with "&", the ID in
// the names and every value as a browser posts them.
QString upShelfGroup(QStringView row);
QString offShelfGroup(QStringView row);

// Values of a list or reply page. The token and x_id as written.
QString formToken(QStringView page);  // in single quotes, as the list writes it
QString xId(QStringView page);
QString replyText(QStringView page);  // the alert message, trimmed
// "共有出售中宝贝N条记录": N, or 0 when the text is missing or no number.
int onSaleCount(QStringView page);
// The totals a list page shows ("共有出售中宝贝N条记录", "共有仓库中宝贝N条记录"),
// or nothing when it shows none.
std::optional<int> listedOnSale(QStringView page);
std::optional<int> listedInWarehouse(QStringView page);
// True when the page links to the account home, as a seller page does only
// for a logged-in seller.
bool isLoggedInPage(QStringView page);

// The form bodies of the two posts from the token and x_id as the list
// writes them and the rows' pairs. Every value is posted as a browser posts
// it (read as the characters it stands for, percent-encoded in GBK), so a
// value can never add a pair of its own.
QString upShelfBody(QStringView token, QStringView xId, QStringView itemParams);
QString offShelfBody(QStringView token, QStringView itemParams);

} // namespace shelving

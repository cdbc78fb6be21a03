#pragma once
// What the rating worker reads from the marketplace's pages and what it
// builds from them: the sold-trades list address, the rating links on the
// list, and the rate-the-buyer form body. No I/O here.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace items {
class PcreMatcher;
}

namespace rating {

// Trades whose buyer has rated already (CommentType 0), or trades that
// still wait for the seller's rating (any other value).
inline constexpr char16_t kBuyerRatedFilter[] = u"OTHER_HAS_COMMENT";
inline constexpr char16_t kSellerNotRatedFilter[] = u"I_HAS_NOT_COMMENT";

// Page 1 of the sold-trades list for the filter of commentType, finished
// trades only, with "&tmp=" and the 17-digit local time stamp of `at`
// (yyyyMMddhhmmsszzz) that keeps any cache from answering.
QString soldTradesAddress(int commentType, const QDateTime &at);

// The list page with its script escapes undone: every "\/" becomes "/",
// then every backslash-quote a plain quote.
QString unescapeListPage(QString page);

// The trade number of a rating link: the text after "tradeId=" (any
// letter case) up to "&", else to the end, trimmed; empty without one.
QString tradeIdOfLink(const QString &link);

// The account name as the start of a dump's file name: path separators,
// "..", control characters and characters other systems forbid in file
// names become "_", so the name comes from a cookie but the dump stays in
// the Log folder.
QString dumpNamePrefix(const QString &account);

// The hidden buyerNick value of a rating page, trimmed.
QString buyerNickOnPage(const QString &page);

// Whether a link read from the list is a rating page of the rating host:
// exactly https, the rating host and "/remarkBuyer". The list is text that
// buyers write into too (nicks, memos), so nothing else is ever opened.
bool isRatingLink(const QString &link);

// Whether the reply to a rating post says the rating was taken.
bool rateReplyTaken(const QString &reply);

// Reads rating links and order IDs with patterns compiled once; one reader
// belongs to one thread.
class RatingPageReader {
public:
    RatingPageReader();
    ~RatingPageReader();
    RatingPageReader(const RatingPageReader &) = delete;
    RatingPageReader &operator=(const RatingPageReader &) = delete;

    // The rating links of an unescaped list page in page order, each
    // "https://" + the rating host's address up to the next quote.
    // *complete (when given) turns false when matching gave up part-way (a
    // matcher limit); the links before it are returned.
    QStringList rateLinks(const QString &unescapedListPage, bool *complete = nullptr);

    // The rate-the-buyer form body of a rating page: a good rating and
    // ratingText for every order of the trade, each value the page gives
    // posted as a browser posts it (its character references read as the
    // characters they stand for). Empty when the page names
    // no order, and when matching gave up before the last order (a form
    // for only some of the orders would rate the trade half).
    QString rateFormBody(const QString &ratePage, const QString &ratingText);

private:
    std::unique_ptr<items::PcreMatcher> m_links;
    std::unique_ptr<items::PcreMatcher> m_orders;
};

} // namespace rating

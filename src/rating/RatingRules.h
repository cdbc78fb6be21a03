#pragma once
// What the seller tells auto rating beyond the one text: buyers and trades
// it leaves alone, a limit of ratings a day, and the pool of texts with the
// order they are used in. Kept per account in the database file; the first
// text of the pool is the account's rating text of the users table, so
// settings saved before the pool existed keep working.

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <random>

namespace store {
class Database;
}

namespace rating {

enum class TextOrder { InTurn = 0, Random = 1 };

struct RatingRules {
    // Never rated automatically: buyers by nick, trades by number.
    QStringList skipBuyers;
    QStringList skipTrades;
    // At most this many ratings taken a day; 0: no limit.
    int dailyLimit = 0;
    // The texts after the first (the users table holds the first).
    QStringList moreTexts;
    TextOrder textOrder = TextOrder::InTurn;

    friend bool operator==(const RatingRules &, const RatingRules &) = default;
};

// One entry a line, blanks around it dropped, empty lines and repeats left
// out.
QStringList entriesOfLines(const QString &text);

// Per account; an account without a row (or a file without the tables)
// has the defaults: nobody left alone, no limit, one text.
class RatingRulesStore {
public:
    explicit RatingRulesStore(store::Database &db) : m_db(db) {}

    bool available();
    // Throws DatabaseError.
    RatingRules load(const QString &account);
    // Replaces the account's rules in one transaction; false (and nothing
    // stored) when the file has no rules tables. Throws DatabaseError.
    bool save(const QString &account, const RatingRules &rules);

private:
    store::Database &m_db;
};

// "{买家}" in a text stands for the buyer's nick.
inline constexpr char16_t kBuyerPlaceholder[] = u"{买家}";
QString textForBuyer(const QString &text, const QString &buyerNick);

// Hands out the pool's texts: in turn, from the first, or at random from a
// generator seeded once, so a seed repeats the same choices. Blank texts
// after the first are left out; an empty pool gives empty texts.
class TextPool {
public:
    TextPool(QStringList texts, TextOrder order, quint32 seed);
    QString next();

private:
    QStringList m_texts;
    TextOrder m_order;
    std::mt19937 m_random;
    qsizetype m_nextInTurn = 0;
};

// Remembers keys once a day: true the first time a key is met on a date.
class OncePerDay {
public:
    bool first(const QString &key, const QDate &today);

private:
    QDate m_day;
    QSet<QString> m_seen;
};

} // namespace rating

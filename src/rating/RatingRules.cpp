/*
 * Loads and saves each account's rating rules in two tables: RatingRules holds one settings row,
 * and RatingTexts holds the extra texts by position. It also supplies the worker's helpers: line
 * lists, buyer-name substitution, a text pool and a once-a-day gate. save replaces the account's
 * rows in one immediate transaction, and both load and save first check that the two tables exist.
 * TextPool hands out texts in turn, or at random from a seeded generator, and OncePerDay forgets
 * its keys when the date changes.
 */
#include "rating/RatingRules.h"

#include "store/Database.h"
#include "store/Query.h"

using namespace Qt::StringLiterals;

namespace rating {

namespace {

QString lines(const QStringList &entries) { return entries.join(u'\n'); }

} // namespace

QStringList entriesOfLines(const QString &text)
{
    QStringList out;
    // Splitting on '\n' alone is enough because trimming also drops '\r'. Blanks and repeats go
    // and the first occurrence stays: "a\r\n\nb\na" gives a and b.
    for (const QString &line : text.split(u'\n')) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty() && !out.contains(entry))
            out << entry;
    }
    return out;
}

bool RatingRulesStore::available()
{
    store::Query q(m_db);
    q.open(u"SELECT count(*) AS Tables FROM sqlite_master WHERE type = 'table' AND name IN ('RatingRules', 'RatingTexts')"_s);
    return q.fieldInt(u"Tables"_s) == 2;
}

RatingRules RatingRulesStore::load(const QString &account)
{
    RatingRules rules;
    // Without both tables the defaults come back rather than an error.
    if (!available())
        return rules;
    store::Query q(m_db);
    q.open(u"SELECT SkipBuyers, SkipTrades, DailyLimit, TextOrder FROM RatingRules WHERE UserName = ? ORDER BY ID"_s,
           {account});
    if (q.hasRows()) {
        rules.skipBuyers = entriesOfLines(q.fieldText(u"SkipBuyers"_s));
        rules.skipTrades = entriesOfLines(q.fieldText(u"SkipTrades"_s));
        // A negative limit becomes 0; TextOrder 1 means random and any other value means in turn.
        rules.dailyLimit = qMax(0, q.fieldInt(u"DailyLimit"_s));
        rules.textOrder = q.fieldInt(u"TextOrder"_s) == 1 ? TextOrder::Random : TextOrder::InTurn;
    }
    store::Query texts(m_db);
    texts.open(u"SELECT Text FROM RatingTexts WHERE UserName = ? ORDER BY Position, ID"_s, {account});
    for (; !texts.eof(); texts.next())
        rules.moreTexts << texts.fieldText(u"Text"_s);
    return rules;
}

bool RatingRulesStore::save(const QString &account, const RatingRules &rules)
{
    if (!available())
        return false;
    // The settings row and the texts are replaced together, so a failure part-way leaves the old
    // rules in place.
    m_db.exec(u"BEGIN IMMEDIATE"_s);
    try {
        m_db.exec(u"DELETE FROM RatingRules WHERE UserName = ?"_s, {account});
        m_db.exec(u"INSERT INTO RatingRules (UserName, SkipBuyers, SkipTrades, DailyLimit, TextOrder) VALUES (?, ?, ?, ?, ?)"_s,
                  {account, lines(rules.skipBuyers), lines(rules.skipTrades), qMax(0, rules.dailyLimit),
                   int(rules.textOrder)});
        m_db.exec(u"DELETE FROM RatingTexts WHERE UserName = ?"_s, {account});
        for (qsizetype i = 0; i < rules.moreTexts.size(); ++i)
            m_db.exec(u"INSERT INTO RatingTexts (UserName, Position, Text) VALUES (?, ?, ?)"_s,
                      {account, qlonglong(i + 1), rules.moreTexts[i]});
        m_db.exec(u"COMMIT"_s);
    } catch (...) {
        if (m_db.inTransaction())
            m_db.exec(u"ROLLBACK"_s);
        // The error still reaches the caller; false means only that the tables are missing.
        throw;
    }
    return true;
}

QString textForBuyer(const QString &text, const QString &buyerNick)
{
    QString out = text;
    // Every occurrence of the placeholder is replaced.
    return out.replace(QString::fromUtf16(kBuyerPlaceholder), buyerNick);
}

TextPool::TextPool(QStringList texts, TextOrder order, quint32 seed) : m_order(order), m_random(seed)
{
    // The first goes as it is, blank or not, as the one text always did.
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (i == 0 || !texts[i].trimmed().isEmpty())
            m_texts << texts[i];
}

QString TextPool::next()
{
    if (m_texts.isEmpty())
        return {};
    if (m_order == TextOrder::Random)
        return m_texts.at(qsizetype(std::uniform_int_distribution<qsizetype>(0, m_texts.size() - 1)(m_random)));
    const QString text = m_texts.at(m_nextInTurn);
    // Wraps round: with three texts the picks go 0, 1, 2, 0.
    m_nextInTurn = (m_nextInTurn + 1) % m_texts.size();
    return text;
}

bool OncePerDay::first(const QString &key, const QDate &today)
{
    // A new date clears the seen keys, so a key is refused only when it repeats within the same
    // day.
    if (today != m_day) {
        m_day = today;
        m_seen.clear();
    }
    if (m_seen.contains(key))
        return false;
    m_seen.insert(key);
    return true;
}

} // namespace rating

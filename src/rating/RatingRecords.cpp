/*
 * Stores every rating attempt in the RatingRecords table and turns records into page rows and CSV.
 * RatingRecordTable runs the SQL on a Database it borrows. RatingRecorder opens a Database of its
 * own in open() and keeps a map from each link to its latest attempt's row until listRead settles
 * whether the trade left the list. A DatabaseError caught in the recorder leads to stop, which
 * drops the table and the map and reports the reason; after that the other calls return at once,
 * so the worker keeps rating without a record.
 */
#include "rating/RatingRecords.h"

#include "store/CsvText.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"

using namespace Qt::StringLiterals;

namespace rating {

namespace {

// Fixed-width, zero-padded text sorts in time order, which the >= and < bounds in takenOn rely on.
const QString kTimeFormat = u"yyyy-MM-dd hh:mm:ss"_s;
// Shared by latest and all, so select finds every column it reads; UserName is filtered on but not
// read back.
const QString kColumns = u"ID, RateTime, TradeID, BuyerNick, RateText, Answer, LeftList"_s;

} // namespace

bool RatingRecordTable::available()
{
    store::Query q(m_db);
    // Only checks that the table exists, not its columns.
    q.open(u"SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'RatingRecords'"_s);
    return q.hasRows();
}

qint64 RatingRecordTable::add(const QString &account, const RatingRecord &record)
{
    store::Query q(m_db);
    // "WHERE 0" fetches no existing rows, only the column layout the new row is appended into;
    // record.id is never written.
    q.selectFrom(u"RatingRecords"_s, u"WHERE 0"_s);
    q.append();
    q.setField(u"UserName"_s, account);
    q.setField(u"RateTime"_s, record.time.toString(kTimeFormat));
    q.setField(u"TradeID"_s, record.tradeId);
    q.setField(u"BuyerNick"_s, record.buyerNick);
    q.setField(u"RateText"_s, record.text);
    q.setField(u"Answer"_s, record.answer);
    // An empty optional is stored as NULL, which select reads back as unknown rather than false.
    q.setField(u"LeftList"_s, record.leftList ? QVariant(*record.leftList) : QVariant());
    q.post();
    return q.fieldInt64(u"ID"_s);
}

void RatingRecordTable::setLeftList(qint64 id, bool left)
{
    m_db.exec(u"UPDATE RatingRecords SET LeftList = ? WHERE ID = ?"_s, {left, id});
}

int RatingRecordTable::takenOn(const QString &account, const QDate &day)
{
    store::Query q(m_db);
    // Only rows whose answer is exactly kAnswerTaken count, from that day's midnight up to, not
    // including, the next one, so 23:59:59 counts and the next midnight does not.
    q.open(u"SELECT count(*) AS Taken FROM RatingRecords WHERE UserName = ? AND Answer = ? AND RateTime >= ? AND RateTime < ?"_s,
           {account, QString::fromUtf16(kAnswerTaken), QDateTime(day, QTime(0, 0)).toString(kTimeFormat),
            QDateTime(day.addDays(1), QTime(0, 0)).toString(kTimeFormat)});
    return q.fieldInt(u"Taken"_s);
}

QList<RatingRecord> RatingRecordTable::select(const QString &sql, const QVariantList &params)
{
    store::Query q(m_db);
    q.open(sql, params);
    QList<RatingRecord> out;
    for (; !q.eof(); q.next()) {
        RatingRecord r;
        r.id = q.fieldInt64(u"ID"_s);
        r.time = QDateTime::fromString(q.fieldText(u"RateTime"_s), kTimeFormat);
        r.tradeId = q.fieldText(u"TradeID"_s);
        r.buyerNick = q.fieldText(u"BuyerNick"_s);
        r.text = q.fieldText(u"RateText"_s);
        r.answer = q.fieldText(u"Answer"_s);
        // NULL is checked first so that it stays an empty optional rather than becoming false.
        if (!q.value(u"LeftList"_s).isNull())
            r.leftList = q.fieldBool(u"LeftList"_s);
        out << r;
    }
    return out;
}

QList<RatingRecord> RatingRecordTable::latest(const QString &account, int count)
{
    // Newest first by the table-given ID, with count bound to LIMIT.
    return select(u"SELECT "_s + kColumns + u" FROM RatingRecords WHERE UserName = ? ORDER BY ID DESC LIMIT ?"_s,
                  {account, count});
}

QList<RatingRecord> RatingRecordTable::all(const QString &account)
{
    return select(u"SELECT "_s + kColumns + u" FROM RatingRecords WHERE UserName = ? ORDER BY ID"_s, {account});
}

RatingRecorder::RatingRecorder(std::function<void(const QString &)> say) : m_say(std::move(say)) {}

RatingRecorder::~RatingRecorder() = default;

void RatingRecorder::stop(const QString &reason)
{
    // The table goes first so later calls return early; the Database object itself is kept.
    m_table.reset();
    m_waiting.clear();
    m_say(u"评价记录无法保存:"_s + reason);
}

void RatingRecorder::open(const QString &path)
{
    // A connection of the recorder's own, apart from the page's.
    m_db = std::make_unique<store::Database>();
    QString error;
    if (!m_db->open(path, QString::fromLatin1(store::kDatabasePassword), &error)) {
        stop(error);
        return;
    }
    try {
        m_table = std::make_unique<RatingRecordTable>(*m_db);
        // A file without the record table stops the record just as an open failure does.
        if (!m_table->available())
            stop(u"数据文件中没有评价记录表"_s);
    } catch (const store::DatabaseError &e) {
        stop(e.message());
    }
}

void RatingRecorder::add(const QString &account, const QString &link, const RatingRecord &record)
{
    if (!m_table)
        return;
    try {
        // insert replaces an earlier row for the same link, so only the latest attempt per link
        // waits for an outcome.
        m_waiting.insert(link, m_table->add(account, record));
    } catch (const store::DatabaseError &e) {
        stop(e.message());
    }
}

void RatingRecorder::listRead(const QStringList &links, bool wholeList)
{
    if (!m_table)
        return;
    try {
        // A listed link settles as not left; a link missing from a whole list settles as left; a
        // link missing from a partial list keeps waiting. Example: waiting A and B, partial list
        // [A]: A is settled, B stays.
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            const bool stillThere = links.contains(it.key());
            if (stillThere || wholeList) {
                m_table->setLeftList(it.value(), !stillThere);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    } catch (const store::DatabaseError &e) {
        stop(e.message());
    }
}

int RatingRecorder::takenOn(const QString &account, const QDate &day)
{
    if (!m_table)
        return 0;
    try {
        return m_table->takenOn(account, day);
    } catch (const store::DatabaseError &e) {
        stop(e.message());
        // Reports 0 once the record has stopped.
        return 0;
    }
}

QStringList recordCaptions()
{
    return {u"时间"_s, u"交易号"_s, u"买家"_s, u"评价内容"_s, u"评价结果"_s, u"已离开待评价列表"_s};
}

QStringList recordFields(const RatingRecord &record)
{
    return {record.time.toString(kTimeFormat),
            record.tradeId,
            record.buyerNick,
            record.text,
            record.answer,
            record.leftList ? (*record.leftList ? u"是"_s : u"否"_s) : QString()};
}

QString recordsCsvFileName(const QString &appDir, const QDateTime &pressed)
{
    // No separator is added, so appDir must already end with one.
    return appDir + u"RatingRecords_"_s + pressed.toString(u"yyyyMMddhhmmss"_s) + u".csv"_s;
}

QByteArray recordsCsv(const QList<RatingRecord> &records)
{
    QList<QStringList> rows;
    rows.reserve(records.size());
    for (const RatingRecord &r : records)
        rows << recordFields(r);
    // The captions go first, as the header row.
    return store::csvDocument(recordCaptions(), rows);
}

} // namespace rating

#pragma once
// The record of every rating attempt, per account, in the database file:
// when, the trade, the buyer, the text posted, what the marketplace
// answered, and whether the trade then left the waiting list (known only
// once a later read of the list shows it gone or still there).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace store {
class Database;
}

namespace rating {

struct RatingRecord {
    qint64 id = 0; // given by the table
    QDateTime time;
    QString tradeId;
    QString buyerNick;
    QString text;
    QString answer;
    std::optional<bool> leftList; // not known yet while empty

    friend bool operator==(const RatingRecord &, const RatingRecord &) = default;
};

// What the answer column says for each outcome of an attempt.
inline constexpr char16_t kAnswerTaken[] = u"评价成功";
inline constexpr char16_t kAnswerRefused[] = u"评价未被接受";
inline constexpr char16_t kAnswerBlocked[] = u"返回登录或安全验证页面";
inline constexpr char16_t kAnswerNoForm[] = u"获取评价链接内容失败";
// Followed by the error text.
inline constexpr char16_t kAnswerFailed[] = u"评价发生异常:";

class RatingRecordTable {
public:
    explicit RatingRecordTable(store::Database &db) : m_db(db) {}

    // Whether the file has the record table.
    bool available();
    // Adds an attempt (its id is ignored) and returns the row's id. Throws
    // DatabaseError.
    qint64 add(const QString &account, const RatingRecord &record);
    void setLeftList(qint64 id, bool left);
    // How many of the account's ratings were taken on that day.
    int takenOn(const QString &account, const QDate &day);
    // The account's latest `count` attempts, newest first.
    QList<RatingRecord> latest(const QString &account, int count);
    // All of the account's attempts, oldest first.
    QList<RatingRecord> all(const QString &account);

private:
    QList<RatingRecord> select(const QString &sql, const QVariantList &params);

    store::Database &m_db;
};

// What the rating worker writes into the record, on a connection of its
// own: each attempt as it is made, and later whether its trade left the
// waiting list. A record that cannot be written never stops the rating:
// the reason is said once and the run goes on without the record.
class RatingRecorder {
public:
    explicit RatingRecorder(std::function<void(const QString &line)> say);
    ~RatingRecorder();
    RatingRecorder(const RatingRecorder &) = delete;
    RatingRecorder &operator=(const RatingRecorder &) = delete;

    // Opens the database file at path.
    void open(const QString &path);
    void add(const QString &account, const QString &link, const RatingRecord &record);
    // A read of the waiting list: trades recorded earlier whose links it
    // holds are still waiting; when it shows the whole list (a short page,
    // read and matched in full), those missing from it have left.
    void listRead(const QStringList &links, bool wholeList);
    // How many of the account's ratings were taken on that day, as far as
    // the record tells (0 without one).
    int takenOn(const QString &account, const QDate &day);

private:
    void stop(const QString &reason);

    std::function<void(const QString &)> m_say;
    std::unique_ptr<store::Database> m_db;
    std::unique_ptr<RatingRecordTable> m_table;
    QHash<QString, qint64> m_waiting; // link -> its latest attempt's row
};

// The record's columns as the page and the export name them.
QStringList recordCaptions();
// One attempt as the page shows it: the time, the trade, the buyer, the
// text, the answer, and "是", "否" or "" for whether the trade left.
QStringList recordFields(const RatingRecord &record);

// "RatingRecords_<yyyyMMddhhmmss>.csv" in appDir.
QString recordsCsvFileName(const QString &appDir, const QDateTime &pressed);
QByteArray recordsCsv(const QList<RatingRecord> &records);

} // namespace rating

#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

// Writes the last fetched page of each kind into the Log folder, so a run
// can be inspected afterwards. Never fails towards the caller: a missing
// folder, a locked file or an odd name just means no dump. Safe from any
// thread; two dumps of one name replace each other (the later wins).
class PageDump {
public:
    explicit PageDump(QString logDir) : m_logDir(std::move(logDir)) {}

    void save(const QString &fileName, const QString &html) const noexcept;

    // The bytes as written: every CR LF, CR or LF becomes CR LF, and the
    // last line is terminated too.
    static QByteArray withCrLfLines(QByteArrayView text);

    const QString &logDir() const { return m_logDir; }

private:
    QString m_logDir;
};

// The dump of one name that a run writes over and over (a listing's list
// pages): only the last one stays, and writing every page cost a listing
// about a tenth of its time. The page offered is written at once when the
// last write is at least `gap` ago, and otherwise held until the next
// offer that comes after the gap, a page written at once (a page that
// failed, for a person to look at), or the end (flush, or destruction).
// So the file is never more than `gap` behind the run, and after the run
// it holds the last page, as if every page had been written.
class LatestPageDump {
public:
    using Clock = std::chrono::steady_clock;

    LatestPageDump(const PageDump &dump, QString fileName, Clock::duration gap = std::chrono::seconds(1));
    ~LatestPageDump();
    LatestPageDump(const LatestPageDump &) = delete;
    LatestPageDump &operator=(const LatestPageDump &) = delete;

    void offer(const QString &html);
    void saveNow(const QString &html);
    // Writes the page held back, if any.
    void flush();

private:
    void write(const QString &html);

    const PageDump &m_dump;
    const QString m_fileName;
    const Clock::duration m_gap;
    std::optional<Clock::time_point> m_lastWrite;
    std::optional<QString> m_held; // shares the page's text: no copy
};

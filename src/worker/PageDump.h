#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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

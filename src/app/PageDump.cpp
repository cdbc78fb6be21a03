#include "app/PageDump.h"

#include <QFile>
#include <QSaveFile>
#include <QStringEncoder>

QString PageDump::withCrLfLines(const QString &html)
{
    QString out;
    out.reserve(html.size() + html.size() / 32 + 2);
    qsizetype lineStart = 0;
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = html.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        out += QStringView(html).mid(lineStart, i - lineStart);
        out += QLatin1String("\r\n");
        if (c == QLatin1Char('\r') && i + 1 < n && html.at(i + 1) == QLatin1Char('\n'))
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < n) {
        out += QStringView(html).mid(lineStart);
        out += QLatin1String("\r\n");
    }
    return out;
}

void PageDump::save(const QString &fileName, const QString &html) const noexcept
{
    try {
        if (m_logDir.isEmpty() || fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
            return;
        // Dumps are for a person to read: the system's charset.
        QStringEncoder encoder(QStringConverter::System);
        const QByteArray bytes = encoder.encode(withCrLfLines(html));
        QSaveFile file(m_logDir + fileName);
        if (!file.open(QIODevice::WriteOnly))
            return;
        if (file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            return;
        }
        file.commit();
    } catch (...) {
        // A dump is a convenience; nothing may reach the caller.
    }
}

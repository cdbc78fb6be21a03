#include "store/CsvText.h"

#include <QLocale>
#include <QStringView>

#include <csv.h>

namespace store {

namespace {

// A spreadsheet runs a cell that begins with one of these as a formula,
// also after blanks, which it skips.
bool looksLikeFormula(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && text[first] == u' ')
        ++first;
    if (first == text.size() || !QStringView(u"=+-@\t\r").contains(text[first]))
        return false;
    bool number = false;
    QLocale::c().toDouble(text, &number);
    return !number;
}

void appendField(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = (looksLikeFormula(text) ? QStringLiteral("'") + text : text).toUtf8();
    // Asked first for the room it needs: every field quoted, its quotes
    // doubled.
    const size_t needed = csv_write(nullptr, 0, utf8.constData(), size_t(utf8.size()));
    const qsizetype at = out.size();
    out.resize(at + qsizetype(needed));
    csv_write(out.data() + at, needed, utf8.constData(), size_t(utf8.size()));
}

void appendRecord(QByteArray &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        appendField(out, fields[i]);
    }
    out += "\r\n";
}

} // namespace

QByteArray csvDocument(const QStringList &captions, const QList<QStringList> &records)
{
    QByteArray out("\xEF\xBB\xBF"); // the byte-order mark tells spreadsheets the file is UTF-8
    appendRecord(out, captions);
    for (const QStringList &record : records)
        appendRecord(out, record);
    return out;
}

} // namespace store

#include "items/ItemExport.h"

#include "items/ItemModel.h"
#include "store/PrivateFile.h"
#include "web/HostTable.h"

#include <QLocale>
#include <QStringEncoder>

#include <csv.h>

QStringList exportLines(const ItemModel &model, const QList<int> &rows)
{
    const QString itemPage = HostTable::url(Scheme::Https, HostRole::ItemHost, u"/item.htm?id=");
    QStringList lines;
    lines.reserve(rows.size());
    for (const int row : rows)
        lines << model.cellText(row, ItemModel::ColTitle) + QLatin1Char('|') + itemPage +
                     model.cellText(row, ItemModel::ColItemId) + QLatin1Char('|') + itemPage +
                     model.cellText(row, ItemModel::ColMerchantCode);
    return lines;
}

namespace {

QString exportName(const QString &appDir, const QDateTime &pressed, const char *extension)
{
    return appDir + QStringLiteral("ItemList_") + pressed.toString(QStringLiteral("yyyyMMddhhmmss")) +
           QLatin1String(extension);
}

// Replaces the file at `path` with `bytes`, or leaves it as it was. The
// seller's items: private, and never written through a link at the name.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    return store::replacePrivateFile(path, bytes, error);
}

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

QString exportFileName(const QString &appDir, const QDateTime &pressed) { return exportName(appDir, pressed, ".txt"); }

bool writeExportFile(const QString &path, const QStringList &lines, QString *error)
{
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1String("\r\n");
    QStringEncoder encoder(QStringConverter::System);
    return writeWhole(path, encoder.encode(text), error);
}

QString csvExportFileName(const QString &appDir, const QDateTime &pressed)
{
    return exportName(appDir, pressed, ".csv");
}

QByteArray csvExport(const ItemModel &model, const QList<int> &rows)
{
    QByteArray out("\xEF\xBB\xBF"); // the byte-order mark tells spreadsheets the file is UTF-8
    QStringList fields;
    for (int c = 0; c < ItemModel::ColumnCount; ++c)
        fields << ItemModel::columnCaption(c);
    appendRecord(out, fields);
    for (const int row : rows) {
        fields.clear();
        for (int c = 0; c < ItemModel::ColumnCount; ++c)
            fields << model.cellText(row, c);
        appendRecord(out, fields);
    }
    return out;
}

bool writeCsvExportFile(const QString &path, const QByteArray &csv, QString *error)
{
    return writeWhole(path, csv, error);
}

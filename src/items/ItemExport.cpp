/*
 * Builds and writes the two exports of the item grid. exportLines and csvExport read cell texts
 * from the model for the row indexes given, in that order. The file-name helpers join the program
 * folder, "ItemList_" and the moment of the click to the second. Both writers pass the finished
 * bytes to store::replacePrivateFile. The text export is encoded in the system's charset first;
 * the CSV bytes are written as csvDocument made them.
 */
#include "items/ItemExport.h"

#include "items/ItemModel.h"
#include "store/CsvText.h"
#include "store/PrivateFile.h"
#include "web/HostTable.h"

#include <QStringEncoder>

QStringList exportLines(const ItemModel &model, const QList<int> &rows)
{
    // One prefix goes before both the item ID and the merchant code: title T, ID 123 and code 456
    // give "T|<prefix>123|<prefix>456".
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
    // appDir is joined with no separator, so it must already end in one. Two exports of the same
    // kind in the same second get the same name, and the later one replaces the earlier.
    return appDir + QStringLiteral("ItemList_") + pressed.toString(QStringLiteral("yyyyMMddhhmmss")) +
           QLatin1String(extension);
}

// Replaces the file at `path` with `bytes`, or leaves it as it was. The
// seller's items: private, and never written through a link at the name.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    return store::replacePrivateFile(path, bytes, error);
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
    QStringList captions;
    // The header and each record loop over the same ColumnCount, so every record has as many
    // fields as there are captions.
    for (int c = 0; c < ItemModel::ColumnCount; ++c)
        captions << ItemModel::columnCaption(c);
    QList<QStringList> records;
    records.reserve(rows.size());
    for (const int row : rows) {
        QStringList fields;
        for (int c = 0; c < ItemModel::ColumnCount; ++c)
            fields << model.cellText(row, c);
        records << fields;
    }
    return store::csvDocument(captions, records);
}

bool writeCsvExportFile(const QString &path, const QByteArray &csv, QString *error)
{
    return writeWhole(path, csv, error);
}

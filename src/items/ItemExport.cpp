#include "items/ItemExport.h"

#include "items/ItemModel.h"
#include "web/HostTable.h"

#include <QSaveFile>
#include <QStringEncoder>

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

QString exportFileName(const QString &appDir, const QDateTime &pressed)
{
    return appDir + QStringLiteral("ItemList_") + pressed.toString(QStringLiteral("yyyyMMddhhmmss")) +
           QStringLiteral(".txt");
}

bool writeExportFile(const QString &path, const QStringList &lines, QString *error)
{
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1String("\r\n");
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(text);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

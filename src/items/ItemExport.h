#pragma once
// Writes the item grid to "ItemList_<yyyyMMddhhmmss>.txt" in the program's
// folder: one line per top-level row, "title|item page|source item page",
// CR LF line ends, the system's charset.

#include <QDateTime>
#include <QString>
#include <QStringList>

class ItemModel;

// The lines of the rows given (top-level row indexes of the model), in
// that order: the order the grid shows them in.
QStringList exportLines(const ItemModel &model, const QList<int> &rows);
QString exportFileName(const QString &appDir, const QDateTime &pressed);

// Writes the lines (replacing a file of the same name). On failure returns
// false with the reason in *error; nothing half-written is left behind.
bool writeExportFile(const QString &path, const QStringList &lines, QString *error);

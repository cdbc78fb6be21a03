#pragma once
// Writes the item grid to "ItemList_<yyyyMMddhhmmss>.txt" in the program's
// folder: one line per top-level row, "title|item page|source item page",
// CR LF line ends, the system's charset; and as a spreadsheet file beside it.

#include <QByteArray>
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

// The spreadsheet export, "ItemList_<yyyyMMddhhmmss>.csv" beside the text
// export: a header line of the column captions, then every column of the
// rows given, in that order, as the grid shows them. UTF-8 with a
// byte-order mark, CR LF line ends, every field in double quotes with its
// quotes doubled, so commas, quotes and line breaks in a title stay in
// their cell. A text that a spreadsheet would take for a formula (one that
// begins, after any blanks, with "=", "+", "-" or "@" and is no number)
// gets a leading "'", which spreadsheets show as text. Both exports are
// written private to the seller (0600), never through a link at the name.
QString csvExportFileName(const QString &appDir, const QDateTime &pressed);
QByteArray csvExport(const ItemModel &model, const QList<int> &rows);
bool writeCsvExportFile(const QString &path, const QByteArray &csv, QString *error);

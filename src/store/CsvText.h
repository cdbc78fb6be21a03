#pragma once
// Spreadsheet text (CSV) of the seller's tables: UTF-8 with a byte-order
// mark, CR LF line ends, every field in double quotes with its quotes
// doubled, so commas, quotes and line breaks stay in their cell. A text
// that a spreadsheet would take for a formula (one that begins, after any
// blanks, with "=", "+", "-" or "@" and is no number) gets a leading "'",
// which spreadsheets show as text.

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace store {

// A header line of the captions, then one line per record.
QByteArray csvDocument(const QStringList &captions, const QList<QStringList> &records);

} // namespace store

#pragma once
// The category choices offered for a listing, read from the seller centre.
// Both readers give lines "value=display text" in page order; line i is
// entry i of its drop-down list, and entry 0 stands for no filter. Nothing
// in the texts is decoded further (entities and escapes stay as found).

#include <QString>
#include <QStringList>

namespace items {

// Item categories: the options of `<select name="category"` up to
// "</select>", matched by `<option value\=\".*?\<\/option>`
// (case-insensitive, "." matching line breaks). Value: between `value="`
// and `"`; text: between ">" and "<". Empty without the select element.
// *complete (when given) turns false when matching gave up part-way (a
// matcher limit); the lines before it are returned.
QStringList parseCategoryOptions(const QString &page, bool *complete = nullptr);

// Shop categories: the records of the shop-category reply matched by
// `\"text\"\:\".*?\}`. Text: between `"text":"` and `"`; value: between
// `"value":"` and `"`. Records whose value holds a "," (several IDs) are
// not offered.
QStringList parseShopCategories(const QString &reply, bool *complete = nullptr);

} // namespace items

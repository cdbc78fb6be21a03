#pragma once
// The seller's shops as the program keeps them between runs: a name and a
// folder each, in a file private to the seller ("shops.json" in the
// program's folder). The first shop is the default one, whose files lie in
// the program's folder itself, laid out as before there were several shops;
// every other shop has a folder of its own under "Shops/", with a copy of
// the database file delivered with the program. Removing a shop keeps its
// folder (the seller deletes it when sure); a new shop never reuses one.

#include <QList>
#include <QString>

namespace shop {

struct ShopEntry {
    QString name;
    // Relative to the program's folder; empty for the default shop.
    QString folder;
};

class ShopList {
public:
    static constexpr auto kFileName = "shops.json";
    static constexpr qsizetype kMaxNameLength = 40;

    // programFolder: where the program (and the default shop) lives.
    explicit ShopList(const QString &programFolder);

    // Reads the list; a missing file gives the default shop alone. False
    // with the reason in *error when the file cannot be read or is not a
    // list of shops: the list is then the default shop alone, and the file
    // is kept beside as "shops.json.unreadable" before anything replaces it.
    bool load(QString *error);

    const QList<ShopEntry> &shops() const { return m_shops; }
    // The shop's folder as a full path ending with "/".
    QString folderOf(int index) const;

    // Each returns false with the reason in *error and changes nothing on a
    // bad name (empty, too long, a control character, or one a shop has
    // already), an index out of range, or a file that cannot be written.
    // add: a new shop with a folder of its own holding a copy of the
    // delivered database file (index: the new shop's place).
    bool add(const QString &name, int *index, QString *error);
    bool rename(int index, const QString &name, QString *error);
    // The default shop (index 0) cannot be removed.
    bool remove(int index, QString *error);

    // The name checks of add and rename: the reason, empty when the name
    // can be used (trimmed) for the shop at `index` (-1: a new one).
    QString nameRefusal(const QString &name, int index) const;

    static QString defaultShopName();

private:
    bool save(QString *error);

    QString m_programFolder;
    QList<ShopEntry> m_shops;
};

} // namespace shop

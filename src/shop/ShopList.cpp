/*
 * Keeps the shop list in memory in m_shops and writes it whole to the private JSON file after each
 * change. load rebuilds the list from that file and checks every entry: the first must have an
 * empty folder, and the others a "Shops/<digits>" folder and a name that passes nameRefusal. add,
 * rename and remove change m_shops first, then call save, and undo the change in memory when save
 * fails. As a result, m_shops and the file agree after each call.
 */
#include "shop/ShopList.h"

#include "store/PrivateFile.h"
#include "store/PrivateFolder.h"
#include "store/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace shop {

namespace {

const QString kShopsFolder = QStringLiteral("Shops/");

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A shop folder as stored: "Shops/<digits>", nothing that leads elsewhere.
bool isShopFolder(const QString &folder)
{
    // Needs "Shops/" followed by one to nine characters: "Shops/12" passes, while "Shops/" and
    // "Shops/1234567890" fail.
    if (!folder.startsWith(kShopsFolder) || folder.size() == kShopsFolder.size() || folder.size() > kShopsFolder.size() + 9)
        return false;
    for (qsizetype i = kShopsFolder.size(); i < folder.size(); ++i)
        if (!folder.at(i).isDigit() || folder.at(i).unicode() > 0x7F)
            return false;
    return true;
}

} // namespace

ShopList::ShopList(const QString &programFolder) : m_programFolder(withSlash(programFolder))
{
    // Starts with the default shop, so folderOf(0) works before load is called.
    m_shops.append({defaultShopName(), QString()});
}

QString ShopList::defaultShopName() { return QStringLiteral("默认店铺"); }

QString ShopList::folderOf(int index) const
{
    if (index < 0 || index >= m_shops.size())
        return {};
    // The default shop's empty folder gives the program folder itself: "/p/" + "" gives "/p/", and
    // "/p/" + "Shops/3" gives "/p/Shops/3/".
    return withSlash(m_programFolder + m_shops[index].folder);
}

bool ShopList::load(QString *error)
{
    // Reset first, so a missing file leaves only the default shop.
    m_shops = {{defaultShopName(), QString()}};
    const QString path = m_programFolder + QLatin1String(kFileName);
    QFile file(path);
    if (!file.exists())
        return true;
    const auto unreadable = [&](const QString &why) {
        // Kept for the seller before a save replaces it.
        const QString aside = path + QStringLiteral(".unreadable");
        // QFile::copy does not overwrite an existing file, so an older copy is removed first.
        QFile::remove(aside);
        QFile::copy(path, aside);
        *error = QStringLiteral("店铺列表无法读取（") + why + QStringLiteral("），已另存为 ") + aside;
        m_shops = {{defaultShopName(), QString()}};
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    QJsonParseError parse;
    // At most 1 MiB is read; a longer file is cut short and then fails to parse.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1 << 20), &parse);
    // An empty array is refused because its first entry must be the default shop.
    if (parse.error != QJsonParseError::NoError || !doc.isArray() || doc.array().isEmpty())
        return unreadable(QStringLiteral("不是店铺列表"));
    const QJsonArray list = doc.array();
    QList<ShopEntry> shops;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list.at(i).toObject();
        ShopEntry entry{o.value(QStringLiteral("name")).toString().trimmed(), o.value(QStringLiteral("folder")).toString()};
        const bool folderOk = i == 0 ? entry.folder.isEmpty() : isShopFolder(entry.folder);
        if (!folderOk)
            return unreadable(QStringLiteral("第") + QString::number(i + 1) + QStringLiteral("个店铺的文件夹不对"));
        // While the loop runs, m_shops holds only the entries already accepted, so nameRefusal
        // with index -1 refuses a name that repeats an earlier one, ignoring case.
        m_shops = shops; // names are checked against those read so far
        if (!nameRefusal(entry.name, -1).isEmpty())
            return unreadable(QStringLiteral("第") + QString::number(i + 1) + QStringLiteral("个店铺的名称不对"));
        shops.append(entry);
    }
    m_shops = shops;
    return true;
}

QString ShopList::nameRefusal(const QString &name, int index) const
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("店铺名称不能为空。");
    if (trimmed.size() > kMaxNameLength)
        return QStringLiteral("店铺名称最多") + QString::number(kMaxNameLength) + QStringLiteral("个字。");
    for (const QChar c : trimmed)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("店铺名称不能含控制字符。");
    for (qsizetype i = 0; i < m_shops.size(); ++i)
        if (i != index && m_shops[i].name.compare(trimmed, Qt::CaseInsensitive) == 0)
            return QStringLiteral("已有名为“") + trimmed + QStringLiteral("”的店铺。");
    return {};
}

bool ShopList::add(const QString &name, int *index, QString *error)
{
    const QString refusal = nameRefusal(name, -1);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    // The first free number: a removed shop's folder stays and is never
    // handed to another shop.
    QString folder;
    // Tries Shops/1, Shops/2 and so on, and takes the first path where nothing exists. With 1 and
    // 2 present, this gives Shops/3.
    for (int n = 1; folder.isEmpty(); ++n) {
        const QString candidate = kShopsFolder + QString::number(n);
        if (!QFileInfo::exists(m_programFolder + candidate))
            folder = candidate;
    }
    const QString full = m_programFolder + folder + QLatin1Char('/');
    // The parent "Shops/" folder is made before the shop's own folder.
    if (!store::makePrivateFolder(m_programFolder + kShopsFolder) || !store::makePrivateFolder(full)) {
        *error = QStringLiteral("无法建立店铺文件夹 ") + full;
        return false;
    }
    const QString delivered = store::findDatabaseFile(m_programFolder);
    QFile source(delivered);
    if (delivered.isEmpty() || !source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("找不到数据文件，无法为新店铺复制： \"") + m_programFolder + QStringLiteral("kwdba.dat\"");
        // rmdir removes only an empty folder, so the newly made folder is taken back.
        QDir().rmdir(full);
        return false;
    }
    // The copy keeps the delivered file's name inside the new folder.
    if (!store::replacePrivateFile(full + QFileInfo(delivered).fileName(), source.readAll(), error)) {
        QDir().rmdir(full);
        return false;
    }
    m_shops.append({name.trimmed(), folder});
    if (!save(error)) {
        m_shops.removeLast(); // the folder stays, unused: the next shop takes another
        return false;
    }
    *index = int(m_shops.size() - 1);
    return true;
}

bool ShopList::rename(int index, const QString &name, QString *error)
{
    if (index < 0 || index >= m_shops.size()) {
        *error = QStringLiteral("没有这个店铺。");
        return false;
    }
    const QString refusal = nameRefusal(name, index);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    const QString before = m_shops[index].name;
    m_shops[index].name = name.trimmed();
    if (!save(error)) {
        m_shops[index].name = before;
        return false;
    }
    return true;
}

bool ShopList::remove(int index, QString *error)
{
    // Index 0 gets its own message; any other index outside the list is reported as missing.
    if (index <= 0 || index >= m_shops.size()) {
        *error = index == 0 ? QStringLiteral("默认店铺不能删除。") : QStringLiteral("没有这个店铺。");
        return false;
    }
    const ShopEntry removed = m_shops.takeAt(index);
    if (!save(error)) {
        // The entry is put back at the same place, so indices held elsewhere still point to the
        // same shops.
        m_shops.insert(index, removed);
        return false;
    }
    return true;
}

bool ShopList::save(QString *error)
{
    QJsonArray list;
    for (const ShopEntry &s : std::as_const(m_shops))
        list.append(QJsonObject{{QStringLiteral("name"), s.name}, {QStringLiteral("folder"), s.folder}});
    // The whole list is rewritten on every save, so the file always matches m_shops.
    return store::replacePrivateFile(m_programFolder + QLatin1String(kFileName), QJsonDocument(list).toJson(), error);
}

} // namespace shop

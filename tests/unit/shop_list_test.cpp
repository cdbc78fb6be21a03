// The list of shops kept between runs: a folder of its own for every shop
// but the default one, with a copy of the delivered database file, in a file
// private to the seller; bad names and bad files refused, nothing lost.
#include "shop/ShopList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using shop::ShopList;

namespace {

// Bytes written as the program folder's kwdba.dat; each new shop folder must end up holding
// exactly these bytes, which shows that add copies the delivered file rather than making a new
// one.
const QByteArray kDelivered = QByteArrayLiteral("delivered database bytes");

class ShopListTest : public ::testing::Test {
protected:
    // Each test gets its own temporary program folder that holds only the delivered kwdba.dat, so
    // no list file exists until a test makes one.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Ends in a slash because the tests build expected folders by joining strings, e.g.
        // program + "Shops/1/", and folderOf(0) must equal this exact string.
        program = dir.path() + QStringLiteral("/");
        writeFile(program + QStringLiteral("kwdba.dat"), kDelivered);
    }
    // ASSERT in a void helper only returns from the helper, so after a failed open the calling
    // test goes on without the file.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        // Gives an empty array when the file cannot be opened, so comparing with expected bytes
        // also fails for a missing file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Collects the names in list order, so one EXPECT_EQ can check the whole list with the default
    // shop first.
    static QStringList names(const ShopList &list)
    {
        QStringList out;
        for (const shop::ShopEntry &s : list.shops())
            out << s.name;
        return out;
    }
    // Records a failed add without ending the test; index stays -1 when add did not set it, so the
    // caller's index check fails too.
    int add(ShopList &list, const QString &name)
    {
        int index = -1;
        QString error;
        EXPECT_TRUE(list.add(name, &index, &error)) << error.toStdString();
        return index;
    }
    // The list is saved as kFileName directly in the program folder, not under Shops.
    QString listFile() const { return program + QLatin1String(ShopList::kFileName); }

    QTemporaryDir dir;
    QString program;
};

// No permission for the group or others; the owner can read and write.
bool privateToOwner(const QString &path)
{
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    // Any group or other bit counts against privacy, execute included; owner execute is not
    // checked, so the same test fits folders, which need it to be entered.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (p & others) == 0 && (p & QFileDevice::ReadOwner) && (p & QFileDevice::WriteOwner);
}

// The default shop is index 0 and uses the program folder itself; added shops get Shops/<n>/,
// numbered 1, 2 and so on.
TEST_F(ShopListTest, NewShopsGetPrivateFoldersWithTheDeliveredFileAndComeBackAfterARestart)
{
    ShopList list(program);
    QString error;
    ASSERT_TRUE(list.load(&error)) << error.toStdString();
    ASSERT_EQ(names(list), QStringList{ShopList::defaultShopName()});
    EXPECT_EQ(list.folderOf(0), program);

    EXPECT_EQ(add(list, QStringLiteral("甲店")), 1);
    EXPECT_EQ(add(list, QStringLiteral("shop B")), 2);
    for (int i : {1, 2}) {
        const QString folder = list.folderOf(i);
        EXPECT_EQ(folder, program + QStringLiteral("Shops/") + QString::number(i) + QLatin1Char('/'));
        EXPECT_EQ(readFile(folder + QStringLiteral("kwdba.dat")), kDelivered);
        EXPECT_TRUE(privateToOwner(folder + QStringLiteral("kwdba.dat")));
        EXPECT_TRUE(privateToOwner(folder));
    }
    EXPECT_TRUE(privateToOwner(listFile()));

    // A fresh ShopList reading the same folder shows that the names and folders come back from the
    // saved list file alone.
    ShopList again(program);
    ASSERT_TRUE(again.load(&error)) << error.toStdString();
    EXPECT_EQ(names(again), (QStringList{ShopList::defaultShopName(), QStringLiteral("甲店"), QStringLiteral("shop B")}));
    EXPECT_EQ(again.folderOf(2), list.folderOf(2));
}

TEST_F(ShopListTest, RemovingKeepsTheFolderWhichNoNewShopReuses)
{
    ShopList list(program);
    add(list, QStringLiteral("甲店"));
    const QString kept = list.folderOf(1);
    // The Log folder and page model files a shop leaves in its own folder; removal must not touch
    // them.
    ASSERT_TRUE(QDir().mkpath(kept + QStringLiteral("Log"))); // made by the shop; here by hand
    writeFile(kept + QStringLiteral("Log/page.htm"), "x");
    QString error;
    ASSERT_TRUE(list.remove(1, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("kwdba.dat")));
    // The new shop takes index 1 again, yet its folder is Shops/2/: folder 1 was used by the
    // removed shop, so numbers are not handed out twice.
    EXPECT_EQ(add(list, QStringLiteral("乙店")), 1);
    EXPECT_EQ(list.folderOf(1), program + QStringLiteral("Shops/2/"));

    // Index 0, the default shop, cannot be removed, and index 5 is past the end; neither failure
    // changes the list, which still holds two entries.
    EXPECT_FALSE(list.remove(0, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(list.remove(5, &error));
    EXPECT_EQ(list.shops().size(), 2);
}

TEST_F(ShopListTest, BadNamesAreRefusedAndChangeNothing)
{
    ShopList list(program);
    add(list, QStringLiteral("甲店"));
    add(list, QStringLiteral("Shop B"));
    // Each refused call below must leave the list file byte for byte as it is now.
    const QByteArray saved = readFile(listFile());
    // Names refused by both add and rename; the duplicate check ignores case, so "SHOP b" clashes
    // with "Shop B", and a direction control character counts as bad.
    const struct {
        const char *what;
        QString name;
    } cases[] = {
        {"empty", QString()},
        {"blank", QStringLiteral("  \t")},
        {"too long", QString(ShopList::kMaxNameLength + 1, QLatin1Char('x'))},
        {"a line break inside", QStringLiteral("a\nb")},
        {"a direction mark", QStringLiteral("a\u202Eb")},
        {"another shop's name", QStringLiteral("甲店")},
        {"another shop's name, other case", QStringLiteral("SHOP b")},
    };
    for (const auto &c : cases) {
        QString error;
        int index = -1;
        EXPECT_FALSE(list.add(c.name, &index, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_FALSE(list.rename(0, c.name, &error)) << c.what;
    }
    EXPECT_EQ(list.shops().size(), 3);
    EXPECT_EQ(list.shops()[0].name, ShopList::defaultShopName());
    EXPECT_EQ(readFile(listFile()), saved);
    // Shops/3 is the folder the next add would make, so its absence shows no refused add left a
    // folder behind.
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("Shops/3")));

    QString error;
    // Surrounding spaces are trimmed, and a name that only matches the shop being renamed is not a
    // clash.
    EXPECT_TRUE(list.rename(1, QStringLiteral(" 甲店 "), &error)) << "its own name again";
    EXPECT_TRUE(list.rename(1, QStringLiteral("丙店"), &error)) << error.toStdString();
    EXPECT_EQ(list.shops()[1].name, QStringLiteral("丙店"));
}

TEST_F(ShopListTest, AnUnreadableListIsKeptAsideAndGivesTheDefaultShop)
{
    // Each must be refused: text that is not JSON, an object, an empty array, folders reaching out
    // by ".." or an absolute path, and a repeated name.
    const QByteArray files[] = {
        "not json",
        "{}",
        "[]",
        R"([{"name": "默认店铺", "folder": ""}, {"name": "x", "folder": "../elsewhere"}])",
        R"([{"name": "默认店铺", "folder": ""}, {"name": "x", "folder": "Shops/1/../../.."}])",
        R"([{"name": "默认店铺", "folder": "/etc"}])",
        R"([{"name": "默认店铺", "folder": ""}, {"name": "默认店铺", "folder": "Shops/1"}])",
    };
    for (const QByteArray &bytes : files) {
        writeFile(listFile(), bytes);
        ShopList list(program);
        QString error;
        EXPECT_FALSE(list.load(&error)) << bytes.constData();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(names(list), QStringList{ShopList::defaultShopName()}) << bytes.constData();
        // The refused file is kept beside the list with a ".unreadable" suffix and its exact
        // bytes, so a bad list is never just overwritten.
        EXPECT_EQ(readFile(listFile() + QStringLiteral(".unreadable")), bytes);
    }
}

TEST_F(ShopListTest, WithoutTheDeliveredFileNoShopIsAdded)
{
    ASSERT_TRUE(QFile::remove(program + QStringLiteral("kwdba.dat")));
    ShopList list(program);
    int index = -1;
    QString error;
    EXPECT_FALSE(list.add(QStringLiteral("甲店"), &index, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("kwdba.dat"))) << error.toStdString();
    EXPECT_EQ(list.shops().size(), 1);
    // The failed add writes no list file and makes no Shops/1 folder.
    EXPECT_FALSE(QFileInfo::exists(listFile()));
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("Shops/1")));
}

} // namespace

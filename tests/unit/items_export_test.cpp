#include "items/ItemExport.h"
#include "items/ItemModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestSupport.h"

TEST(ItemExport, OneCrLfLinePerTopLevelRowTickedOrNot)
{
    ItemModel model;
    SellerItem a;
    a.itemId = QStringLiteral("111");
    a.title = QStringLiteral("连衣裙|红");
    a.merchantCode = QStringLiteral("999");
    SellerItem b;
    b.itemId = QStringLiteral("222");
    b.title = QStringLiteral("帽子");
    model.appendRow(a, true);
    model.appendRow(b, false);
    model.appendChildRow(0, b);

    const QStringList lines = exportLines(model, {0, 1});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("连衣裙|红|https://item.taobao.com/item.htm?id=111|https://item.taobao.com/item.htm?id=999"));
    EXPECT_EQ(lines[1], QStringLiteral("帽子|https://item.taobao.com/item.htm?id=222|https://item.taobao.com/item.htm?id="));

    QTemporaryDir dir;
    const QString name = exportFileName(dir.path() + QStringLiteral("/"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(QFileInfo(name).fileName(), QStringLiteral("ItemList_20260102030405.txt"));
    QString error;
    ASSERT_TRUE(writeExportFile(name, lines, &error)) << qPrintable(error);
    ASSERT_TRUE(writeExportFile(name, {lines[1]}, &error)) << "same second: replaced";
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), lines[1] + QStringLiteral("\r\n"));
}

TEST(ItemExport, EmptyGridWritesEmptyFileAndUnwritableFolderFails)
{
    QTemporaryDir dir;
    ItemModel model;
    QString error;
    const QString path = dir.filePath(QStringLiteral("ItemList_1.txt"));
    ASSERT_TRUE(writeExportFile(path, exportLines(model, {}), &error));
    EXPECT_EQ(QFileInfo(path).size(), 0);

    EXPECT_FALSE(writeExportFile(dir.filePath(QStringLiteral("missing/ItemList_2.txt")), {QStringLiteral("x")}, &error));
    EXPECT_FALSE(error.isEmpty());
}

/*
 * Checks the two item exports built from an ItemModel. The text export gives one line per
 * top-level row: the title, a link built from itemId and a link built from merchantCode. The CSV
 * export is UTF-8 with a byte-order mark, and an outside reader, python3's csv module, parses it
 * back cell for cell. exportLines and csvExport turn the model plus a grid order of top-level row
 * indices into content, and the ...FileName helpers build a timestamped name inside a folder.
 * writeExportFile and writeCsvExportFile put that content on disk: they replace a same-named file,
 * report failure through an error string, create the file with mode 0600 and refuse a symbolic
 * link at the name.
 */
#include "items/ItemExport.h"
#include "items/ItemModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "TestSupport.h"

// Both rows are passed by grid index; the tick flag given to appendRow does not filter them out,
// and the child row under row 0 is not exported, so exactly two lines come out.
TEST(ItemExport, OneCrLfLinePerTopLevelRowTickedOrNot)
{
    ItemModel model;
    SellerItem a;
    a.itemId = QStringLiteral("111");
    // The '|' inside the title is written as it stands, so this line splits into four '|' parts
    // rather than three.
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
    // An empty merchantCode still yields the link prefix with nothing after id=, so every line
    // keeps the same three parts.
    EXPECT_EQ(lines[1], QStringLiteral("帽子|https://item.taobao.com/item.htm?id=222|https://item.taobao.com/item.htm?id="));

    QTemporaryDir dir;
    // The name is the folder prefix exactly as passed, then ItemList_, the time as yyyyMMddHHmmss
    // and .txt; the prefix is not joined with a separator, so the trailing slash must be part of
    // it.
    const QString name = exportFileName(dir.path() + QStringLiteral("/"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(QFileInfo(name).fileName(), QStringLiteral("ItemList_20260102030405.txt"));
    QString error;
    ASSERT_TRUE(writeExportFile(name, lines, &error)) << qPrintable(error);
    // Two exports in the same second share one name; the second write truncates rather than
    // appends, so only lines[1] remains in the file.
    ASSERT_TRUE(writeExportFile(name, {lines[1]}, &error)) << "same second: replaced";
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Every line, the last one included, ends with CR LF, and the text is stored as UTF-8.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), lines[1] + QStringLiteral("\r\n"));
}

TEST(ItemExport, EmptyGridWritesEmptyFileAndUnwritableFolderFails)
{
    QTemporaryDir dir;
    ItemModel model;
    QString error;
    const QString path = dir.filePath(QStringLiteral("ItemList_1.txt"));
    // With no rows the file is still created, and it has zero bytes: no line break and no
    // byte-order mark.
    ASSERT_TRUE(writeExportFile(path, exportLines(model, {}), &error));
    EXPECT_EQ(QFileInfo(path).size(), 0);

    // A missing parent folder is not created; the write returns false and sets a non-empty error
    // text.
    EXPECT_FALSE(writeExportFile(dir.filePath(QStringLiteral("missing/ItemList_2.txt")), {QStringLiteral("x")}, &error));
    EXPECT_FALSE(error.isEmpty());
}

// The spreadsheet export read back by a CSV reader that is not ours
// (python3's csv module), as a spreadsheet program would read it.
namespace {

// Runs python3 with a strict csv reader and the utf-8-sig encoding, which drops the byte-order
// mark, and returns the rows as a JSON array of string arrays. A failed start, a run longer than
// 30 s or a non-zero exit puts the process error and stderr into error and returns an empty array.
QJsonArray readCsvWithPython(const QString &path, QString *error)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import csv, json, sys\n"
                                                       "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                                                       "    json.dump(list(csv.reader(f, strict=True)), sys.stdout)\n"),
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *error = python.errorString() + QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

} // namespace

TEST(ItemExport, CsvRoundTripKeepsEveryCellOfTheRowsInGridOrder)
{
    ItemModel model;
    // Every row shares sellCount 3 and the same post time, so only the varied columns tell the
    // rows apart in the read-back.
    const auto add = [&](const char *id, const QString &title, double price, int stock, const QString &code) {
        SellerItem item;
        item.itemId = QString::fromLatin1(id);
        item.title = title;
        item.price = price;
        item.stock = stock;
        item.sellCount = 3;
        item.postTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8));
        item.merchantCode = code;
        return model.appendRow(item, false);
    };
    // The titles cover a comma with embedded double quotes, line breaks inside a cell, and text
    // beginning with = or @; the codes cover a negative number and a + followed by a comma.
    add("601", QStringLiteral("连衣裙, 红色 \"新款\""), 19.9, 5, QStringLiteral("900001"));
    add("602", QStringLiteral("两行\r\n标题\n第三行"), 0.5, 0, QString());
    add("603", QStringLiteral("=HYPERLINK(\"http://x\")"), 1234567.25, 100000, QStringLiteral("-5"));
    add("604", QStringLiteral("@加厚款"), 8, -1, QStringLiteral("+86,1"));
    model.appendChildRow(0, SellerItem{}); // child rows are not exported
    // Only row 1 gets a corresponding price, set as text, so the last cell of every other row is
    // empty.
    model.setCellText(1, ItemModel::ColCorrespondingPrice, QStringLiteral("12.50"));

    QTemporaryDir dir;
    const QString path = csvExportFileName(dir.path() + QStringLiteral("/"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("ItemList_20260102030405.csv"));
    // Rows come out in the order given, not model order: index 3 is first, so the first data row
    // is item 604.
    const QByteArray csv = csvExport(model, {3, 1, 0, 2}); // the order the grid shows
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << "UTF-8 byte-order mark";
    EXPECT_TRUE(csv.endsWith("\r\n"));
    QString error;
    ASSERT_TRUE(writeCsvExportFile(path, csv, &error)) << qPrintable(error);

    const QJsonArray rows = readCsvWithPython(path, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    ASSERT_EQ(rows.size(), 5) << "a header and the four top-level rows";
    const auto cells = [&](int r) {
        QStringList out;
        for (const QJsonValue &v : rows[r].toArray())
            out << v.toString();
        return out;
    };
    // The header has eight columns, and every data row below must also have eight cells, trailing
    // empty ones included.
    EXPECT_EQ(cells(0), (QStringList{QStringLiteral("宝贝ID"), QStringLiteral("宝贝标题"), QStringLiteral("价格"),
                                     QStringLiteral("库存"), QStringLiteral("总销量"), QStringLiteral("发布时间"),
                                     QStringLiteral("商家编码"), QStringLiteral("对应价格")}));
    // Post times are written as yyyy-MM-dd HH:mm:ss, with the seconds present even when they are
    // zero.
    const QString time = QStringLiteral("2024-05-06 07:08:00");
    // '+86,1' starts with + but is not a number as a whole, so it gets the apostrophe prefix,
    // while -1 does not.
    EXPECT_EQ(cells(1), (QStringList{QStringLiteral("604"), QStringLiteral("'@加厚款"), QStringLiteral("8"),
                                     QStringLiteral("-1"), QStringLiteral("3"), time, QStringLiteral("'+86,1"), QString()}))
        << "a text a spreadsheet would run as a formula is kept as text; a negative number stays a number";
    // The embedded CR LF and the lone LF come back unchanged, so the cell is quoted rather than
    // having its breaks rewritten; 12.50 keeps the trailing zero it was set with.
    EXPECT_EQ(cells(2), (QStringList{QStringLiteral("602"), QStringLiteral("两行\r\n标题\n第三行"), QStringLiteral("0.5"),
                                     QStringLiteral("0"), QStringLiteral("3"), time, QString(), QStringLiteral("12.50")}));
    // 19.9 prints in shortest form, and the comma and double quotes in the title survive the
    // quoting.
    EXPECT_EQ(cells(3), (QStringList{QStringLiteral("601"), QStringLiteral("连衣裙, 红色 \"新款\""), QStringLiteral("19.9"),
                                     QStringLiteral("5"), QStringLiteral("3"), time, QStringLiteral("900001"), QString()}));
    // A merchant code of -5 is a plain negative number, so unlike the = title it is not given an
    // apostrophe.
    EXPECT_EQ(cells(4), (QStringList{QStringLiteral("603"), QStringLiteral("'=HYPERLINK(\"http://x\")"),
                                     QStringLiteral("1234567.25"), QStringLiteral("100000"), QStringLiteral("3"), time,
                                     QStringLiteral("-5"), QString()}));

    EXPECT_FALSE(writeCsvExportFile(dir.filePath(QStringLiteral("missing/x.csv")), csv, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Blanks before a formula sign do not keep a spreadsheet from running it.
TEST(ItemExport, CsvCellStartingWithBlanksThenAFormulaSignIsKeptAsText)
{
    // Each case pairs a title with the exact bytes expected for its field; every field is written
    // inside double quotes.
    const struct {
        QString title;
        QByteArray field; // as written, quoted
    } cases[] = {
        {QStringLiteral(" =1+1"), "\"' =1+1\""},
        {QStringLiteral("   +cmd|' /C calc'!A0"), "\"'   +cmd|' /C calc'!A0\""},
        {QStringLiteral("  -2+3"), "\"'  -2+3\""},
        {QStringLiteral(" @SUM(A1)"), "\"' @SUM(A1)\""},
        {QStringLiteral(" -5"), "\" -5\""}, // a number stays a number
        {QStringLiteral("a =b"), "\"a =b\""},
        {QStringLiteral("   "), "\"   \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        ItemModel model;
        SellerItem item;
        item.itemId = QStringLiteral("1");
        item.title = c.title;
        model.appendRow(item, false);
        const QByteArray csv = csvExport(model, {0});
        // Drops the header line: everything after the first CR LF is the single data row, whose
        // quoted ID field comes first.
        const QByteArray row = csv.mid(csv.indexOf("\r\n") + 2);
        EXPECT_TRUE(row.startsWith(QByteArray("\"1\"," + c.field + ','))) << row.toStdString();
    }
}

// Both exports are the seller's own (0600 whatever the umask) and are never
// written through a link placed at their name.
TEST(ItemExport, FilesArePrivateAndALinkAtTheNameIsRefused)
{
    // Under umask 022 a plain create would give 0644, so a result of 0600 comes from the writer
    // itself; the old mask is put back at the end.
    const mode_t before = ::umask(022);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    // The file the link will point at, in another folder; its content must still be "keep" after
    // the refused export.
    const QString target = elsewhere.filePath(QStringLiteral("seller-notes.txt"));
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    const struct {
        const char *name;
        std::function<bool(const QString &, QString *)> exportTo;
    } cases[] = {
        {"ItemList_1.txt", [](const QString &p, QString *e) { return writeExportFile(p, {QStringLiteral("x")}, e); }},
        {"ItemList_1.csv", [](const QString &p, QString *e) { return writeCsvExportFile(p, "\"x\"\r\n", e); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QString error;
        ASSERT_TRUE(c.exportTo(path, &error)) << qPrintable(error);
        // Qt's permission flags hold owner, user, group and other as hex nibbles; the mask keeps
        // user, group and other, and 0x600 means user read and write only.
        EXPECT_EQ(QFileInfo(path).permissions().toInt() & 0x777, 0x600);

        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(write(target, "keep"));
        // Puts a symbolic link where the export would go; the export must fail with an error that
        // names the link and leave the target unchanged.
        ASSERT_TRUE(QFile::link(target, path));
        EXPECT_FALSE(c.exportTo(path, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("链接"))) << qPrintable(error);
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("keep"));
        // Removes the link itself, not the file it points at.
        ASSERT_TRUE(QFile::remove(path));
    }
    ::umask(before);
}

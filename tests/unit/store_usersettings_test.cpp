// Loading and saving the auto-rating settings of an account in the users
// table of a real keyed file.
#include "TestSupport.h"

#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using store::CommentSettings;
using store::Database;
using store::DatabaseError;
using store::Query;
using store::UserSettingsStore;

namespace store {
// Readable failures.
void PrintTo(const CommentSettings &s, std::ostream *os)
{
    *os << "{" << s.autoComment << ", " << s.commentType << ", \"" << s.commentText.toStdString() << "\"}";
}
} // namespace store

namespace {

// The store's own key, converted once from its Latin-1 bytes; every open of a copied template file
// in these tests uses it.
const QString kPassword = QString::fromLatin1(store::kDatabasePassword);


// One users row read straight from the table, bypassing UserSettingsStore, so tests check what was
// really written rather than what load reports; the defaulted == compares all four fields.
struct UserRow
{
    QString userName;
    bool autoComment;
    int commentType;
    QString commentText;
    friend bool operator==(const UserRow &, const UserRow &) = default;
    // Found by gtest through argument-dependent lookup, so a failed EXPECT_EQ on rows or lists of
    // rows prints the fields, with text as UTF-8, instead of raw bytes.
    friend void PrintTo(const UserRow &r, std::ostream *os)
    {
        *os << "{" << r.userName.toStdString() << ", " << r.autoComment << ", " << r.commentType << ", \""
            << r.commentText.toStdString() << "\"}";
    }
};

// Each test works on its own copy of the keyed template inside a temporary folder, so no test's
// writes reach the template or another test.
class StoreUserSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Checked on its own so a missing environment variable fails with this message before the
        // template lookup is tried.
        ASSERT_FALSE(testsupport::sourceDir().isEmpty()) << "BV_SOURCE_DIR is not set";
        path = dir.filePath(u"kwdba.dat"_s);
        const QString source = testsupport::keyedDatabaseTemplate();
        ASSERT_FALSE(source.isEmpty());
        ASSERT_TRUE(QFile::copy(source, path));
        QString error;
        ASSERT_TRUE(db.open(path, kPassword, &error)) << error.toStdString();
        // value(0) yields a default UserRow on an empty table, so the next assertion fails on the
        // name instead of reading out of range; the oldest row must be Public.
        publicRow = rows().value(0);
        ASSERT_EQ(publicRow.userName, u"Public"_s);
    }

    // The whole users table, oldest row first.
    QList<UserRow> rows()
    {
        Query q(db);
        // Ordered by ID so index 0 is the oldest row, Public, and whole lists can be compared in
        // insertion order.
        q.open(u"SELECT * FROM users ORDER BY ID"_s);
        QList<UserRow> all;
        for (; !q.eof(); q.next()) {
            all << UserRow{q.fieldText(u"UserName"_s), q.fieldBool(u"AutoComment"_s), q.fieldInt(u"CommentType"_s),
                           q.fieldText(u"CommentText"_s)};
        }
        return all;
    }

    // Filters in C++ with exact QString equality, so quotes in a name never reach SQL here; an
    // empty list means the account has no row.
    QList<UserRow> rowsOf(const QString &name)
    {
        QList<UserRow> found;
        for (const UserRow &r : rows()) {
            if (r.userName == name)
                found << r;
        }
        return found;
    }

    // Built from the row captured in SetUp, so the expected defaults follow whatever the template
    // delivers.
    CommentSettings publicSettings() const
    {
        return {publicRow.autoComment, publicRow.commentType, publicRow.commentText};
    }

    QTemporaryDir dir;
    QString path;
    Database db;
    UserRow publicRow;
};

TEST_F(StoreUserSettings, DeliveredDefaultsArePoliteAndOff)
{
    EXPECT_FALSE(publicRow.autoComment);
    EXPECT_EQ(publicRow.commentType, 1);
    EXPECT_EQ(publicRow.commentText, u"感谢您的光临，祝您购物愉快，欢迎再次惠顾！"_s);
}

// An unknown account falls back to Public's settings, as loadedUserName shows; its first save
// appends its own row and the second edits that row, leaving two rows in all.
TEST_F(StoreUserSettings, NewAccountGetsPublicThenItsOwnRow)
{
    UserSettingsStore store(db);
    EXPECT_EQ(store.load(u"小店一号"_s), publicSettings());
    EXPECT_EQ(store.loadedUserName(), u"Public"_s);

    const CommentSettings mine{true, 0, u"好评！"_s};
    store.save(u"小店一号"_s, mine);
    EXPECT_EQ(store.loadedUserName(), u"小店一号"_s) << "a save reloads the account's own row";
    EXPECT_EQ(store.load(u"小店一号"_s), mine);

    const CommentSettings changed{false, 1, u"再次感谢"_s};
    store.save(u"小店一号"_s, changed);

    EXPECT_EQ(rowsOf(u"小店一号"_s), (QList<UserRow>{{u"小店一号"_s, false, 1, u"再次感谢"_s}}))
        << "two saves edit one row";
    EXPECT_EQ(rows().value(0), publicRow) << "the defaults never change";
    EXPECT_EQ(rows().size(), 2);

    // Another account still sees the defaults.
    EXPECT_EQ(store.load(u"另一家店"_s), publicSettings());
}

// label becomes the suffix of each generated test name through the lambda passed to
// INSTANTIATE_TEST_SUITE_P.
struct TrimCase
{
    const char *label;
    QString entered;
    QString stored;
};

class StoreCommentTrim : public StoreUserSettings, public ::testing::WithParamInterface<TrimCase>
{
};

// Trimming is checked twice: the free function alone, then a full save and load, where both the
// reloaded text and the stored column must equal the trimmed form.
TEST_P(StoreCommentTrim, StoresAndShowsTheTrimmedText)
{
    const TrimCase &c = GetParam();
    EXPECT_EQ(store::trimCommentText(c.entered), c.stored);

    UserSettingsStore store(db);
    // load comes first because save on a store that never loaded throws, as
    // SaveBeforeLoadFailsAndStoresNothing shows.
    store.load(u"buyer-friendly"_s);
    store.save(u"buyer-friendly"_s, {false, 1, c.entered});
    EXPECT_EQ(store.load(u"buyer-friendly"_s).commentText, c.stored);
    EXPECT_EQ(rowsOf(u"buyer-friendly"_s).value(0).commentText, c.stored);
}

// In control_chars, U+0001 at the front and U+001F and U+0000 at the end are cut since they are at
// or below U+0020, while U+007F is above and stays: the entry trims to ok followed by U+007F.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreCommentTrim,
    ::testing::Values(
        TrimCase{"trailing_blank_lines", u"谢谢惠顾\r\n\r\n\r\n"_s, u"谢谢惠顾"_s},
        TrimCase{"both_ends", u" \t\n 谢谢 惠顾 \t "_s, u"谢谢 惠顾"_s},
        TrimCase{"inner_lines_kept", u"\n第一行\r\n第二行\n"_s, u"第一行\r\n第二行"_s},
        TrimCase{"control_chars", QString(QChar(0x01)) + u"ok"_s + QChar(0x7F) + QChar(0x1F) + QChar(0),
                 QString(u"ok"_s + QChar(0x7F))},
        // U+3000 is above U+0020: an ideographic space stays.
        TrimCase{"ideographic_space_kept", QString(QChar(0x3000)) + u"好"_s + u"  "_s, QString(QChar(0x3000)) + u"好"_s},
        TrimCase{"only_blanks", u" \r\n\t "_s, QString()},
        TrimCase{"empty", QString(), QString()}),
    [](const auto &info) { return std::string(info.param.label); });

// A row written directly with CommentType 2 loads as 1; saving then stores 0 for 0 and 1 for every
// other value, -3 and 7 included.
TEST_F(StoreUserSettings, OnlyZeroAndOneAreStoredAndOtherTypesReadAsOne)
{
    db.exec(u"INSERT INTO users (UserName, AutoComment, CommentType, CommentText) VALUES (?, ?, ?, ?)"_s,
            {u"old-shop"_s, 1, 2, u"旧文本"_s});
    UserSettingsStore store(db);
    const CommentSettings loaded = store.load(u"old-shop"_s);
    EXPECT_EQ(loaded.commentType, 1) << "shown as the second radio button";

    // Saving the loaded value back writes 1, so the out-of-range 2 is gone from the file.
    store.save(u"old-shop"_s, loaded);
    EXPECT_EQ(rowsOf(u"old-shop"_s), (QList<UserRow>{{u"old-shop"_s, true, 1, u"旧文本"_s}}));

    for (const int type : {-3, 0, 1, 7}) {
        store.save(u"old-shop"_s, {false, type, u"x"_s});
        EXPECT_EQ(rowsOf(u"old-shop"_s).value(0).commentType, type == 0 ? 0 : 1) << type;
    }
}

TEST_F(StoreUserSettings, NamesAreParametersSoQuotesFindTheirRow)
{
    // Names with quotes, doubled quotes, SQL fragments and a percent-encoded form; each must land
    // in its own row, distinct from any plain form of the same text.
    const QStringList names{u"O'Brien"_s, u"it''s"_s, u"a\"b"_s, u"x' OR '1'='1"_s, u"Public'--"_s,
                            u"%E5%BC%A0%E4%B8%89"_s, u"张三"_s};
    UserSettingsStore store(db);
    for (int i = 0; i < names.size(); ++i) {
        store.load(names.at(i));
        // Alternates per index: even i saves autoComment true and type 0, odd i saves false and 1,
        // with the index in the text.
        store.save(names.at(i), {i % 2 == 0, i % 2, u"text "_s + QString::number(i)});
    }
    for (int i = 0; i < names.size(); ++i) {
        const CommentSettings expected{i % 2 == 0, i % 2, u"text "_s + QString::number(i)};
        EXPECT_EQ(store.load(names.at(i)), expected) << names.at(i).toStdString();
        EXPECT_EQ(rowsOf(names.at(i)).size(), 1) << names.at(i).toStdString();
    }
    // Public plus one row per name: 1 + 7 = 8.
    EXPECT_EQ(rows().size(), 1 + names.size()) << "escaped and plain forms of a name are two rows";
    EXPECT_EQ(rows().value(0), publicRow);
}

TEST_F(StoreUserSettings, SaveBeforeLoadFailsAndStoresNothing)
{
    UserSettingsStore store(db);
    try {
        store.save(u"early"_s, {true, 0, u"too soon"_s});
        FAIL() << "no error";
    } catch (const DatabaseError &e) {
        // The message must mention that the store is not open, and the table must still hold only
        // the Public row.
        EXPECT_TRUE(e.message().contains(u"not open"_s)) << e.message().toStdString();
    }
    EXPECT_EQ(rows(), (QList<UserRow>{publicRow}));
}

// With the users table emptied there is no Public fallback: load gives false, 0 and empty text yet
// still counts as loaded, and save inserts the account's row.
TEST_F(StoreUserSettings, WithoutAPublicRowLoadGivesEmptyAndSaveAppends)
{
    db.exec(u"DELETE FROM users"_s);
    UserSettingsStore store(db);
    EXPECT_EQ(store.load(u"shop"_s), (CommentSettings{false, 0, {}}));
    EXPECT_TRUE(store.isLoaded());
    store.save(u"shop"_s, {true, 1, u"谢谢"_s});
    EXPECT_EQ(rows(), (QList<UserRow>{{u"shop"_s, true, 1, u"谢谢"_s}}));
}

// save writes to the name it is given, not the row last loaded: after loading first, saving second
// edits second's row and saving third appends one, while first keeps its text.
TEST_F(StoreUserSettings, SaveForAnotherAccountNeverWritesTheLoadedRow)
{
    UserSettingsStore store(db);
    store.load(u"first"_s);
    store.save(u"first"_s, {true, 0, u"first text"_s});
    store.load(u"second"_s);
    store.save(u"second"_s, {false, 1, u"second text"_s});

    // The account changed without a load in between.
    store.load(u"first"_s);
    store.save(u"second"_s, {true, 1, u"second again"_s});
    store.save(u"third"_s, {false, 0, u"third text"_s});

    EXPECT_EQ(rows(), (QList<UserRow>{publicRow,
                                      {u"first"_s, true, 0, u"first text"_s},
                                      {u"second"_s, true, 1, u"second again"_s},
                                      {u"third"_s, false, 0, u"third text"_s}}));
}

TEST_F(StoreUserSettings, LoadOnAMissingFileThrowsThenWorksOnceItIsThere)
{
    Database missing;
    const QString later = dir.filePath(u"later.dat"_s);
    QString openError;
    ASSERT_FALSE(missing.open(later, kPassword, &openError));

    // The store is built on a Database whose open failed; load rethrows that open error word for
    // word, stays unloaded, and save throws too.
    UserSettingsStore store(missing);
    try {
        store.load(u"shop"_s);
        FAIL() << "no error";
    } catch (const DatabaseError &e) {
        EXPECT_EQ(e.message(), openError);
    }
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.save(u"shop"_s, {}), DatabaseError);

    db.close();
    ASSERT_TRUE(QFile::copy(path, later));
    // Once the file exists at the failed path, the same store and Database object load the Public
    // defaults.
    EXPECT_EQ(store.load(u"shop"_s), publicSettings());
}

} // namespace

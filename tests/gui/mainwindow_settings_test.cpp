/*
 * Checks that the main window reports a missing or unreadable database file through its message
 * callback and still builds its pages, and that rating settings are kept per account. Each test
 * builds the window over a temporary folder. start() first copies the database file delivered with
 * the build into that folder under a chosen name. login() then sets the account name and reloads
 * the rating settings. The tests read the results from the named child widgets and from the
 * messages the callback has collected.
 */
#include "app/TFmMain.h"
#include "rating/CommentPage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The window over a copy of the database file the build delivers.
class SettingsTest : public ::testing::Test {
protected:
    // Copies the delivered database into the temporary folder under fileName, then builds the
    // window over that folder; an empty name copies nothing, so the window starts with no data
    // file at all.
    void start(const QString &fileName)
    {
        ASSERT_TRUE(dir.isValid());
        if (!fileName.isEmpty()) {
            ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                                    dir.filePath(fileName)));
        }
        // Every message the window would show the seller lands in messages, so a test can count
        // them and read their text.
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
    }

    // The account name must be set before loading, because loading picks the settings of whichever
    // account is current.
    void login(const QString &account)
    {
        window->Session.setAccountName(account);
        ASSERT_TRUE(window->commentPage()->LoadCommentSettings());
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
};

} // namespace

TEST_F(SettingsTest, MissingFileIsReportedAndTheWindowStillOpens)
{
    start(QString());
    // The constructor's failed connection yields exactly one message.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("找不到数据文件： \"\" "))) << qPrintable(messages[0]);
    // Longer than the bare prefix: the error's own text follows the empty quoted path.
    EXPECT_GT(messages[0].size(), QStringLiteral("找不到数据文件： \"\" ").size()) << "carries the error text";
    // Even without data, all seven pages are built.
    EXPECT_EQ(window->findChild<QTabWidget *>(QStringLiteral("pgc"))->count(), 7);

    // Loading at login tries to connect again, fails, and says why.
    window->Session.setAccountName(QStringLiteral("shop"));
    // Each attempt to load connects anew, so a second failure adds exactly one more message.
    EXPECT_FALSE(window->commentPage()->LoadCommentSettings());
    EXPECT_EQ(messages.size(), 2);
}

TEST_F(SettingsTest, WrongPasswordFileGivesTheSameMessage)
{
    ASSERT_TRUE(dir.isValid());
    // 8192 bytes of 'x' under the expected name: the file exists but cannot be opened as the
    // database.
    QFile junk(dir.filePath(QStringLiteral("kwdba.dat")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(8192, 'x'));
    junk.close();
    window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
    ASSERT_EQ(messages.size(), 1);
    // Here the quoted part of the message holds the file's full path, not an empty one as when no
    // file was found.
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("找不到数据文件： \"") + dir.filePath(QStringLiteral("kwdba.dat"))));
}

TEST_F(SettingsTest, NewAccountGetsDefaultsAndSavingGivesItsOwnTrimmedRow)
{
    // With the copy under this name the test expects no message, so the window opens the data from
    // it.
    start(QStringLiteral("kwdb.dat"));
    ASSERT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
    // A name with an apostrophe and a non-ASCII character must still key its own settings row.
    login(QStringLiteral("o'brien店"));
    auto *enable = window->findChild<QCheckBox *>(QStringLiteral("chkEnableText"));
    auto *reply1 = window->findChild<QRadioButton *>(QStringLiteral("rbReply1"));
    auto *reply2 = window->findChild<QRadioButton *>(QStringLiteral("rbReply2"));
    auto *text = window->findChild<QPlainTextEdit *>(QStringLiteral("mmoText"));
    // An account with no saved row gets the defaults: text disabled, second reply option, a
    // non-empty default text.
    EXPECT_FALSE(enable->isChecked());
    EXPECT_TRUE(reply2->isChecked());
    const QString publicText = text->toPlainText();
    EXPECT_FALSE(publicText.isEmpty());

    enable->setChecked(true);
    reply1->setChecked(true);
    text->setPlainText(QStringLiteral("  谢谢惠顾\n\n\n"));
    window->findChild<QPushButton *>(QStringLiteral("btnSaveCommentConfig"))->click();
    EXPECT_EQ(messages.last(), QStringLiteral("保存成功"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("谢谢惠顾"));

    // Another account still sees the untouched defaults.
    login(QStringLiteral("other"));
    // The other account gets the default text captured before the save, so saving touched only the
    // first account's row.
    EXPECT_EQ(text->toPlainText(), publicText);
    EXPECT_TRUE(reply2->isChecked());

    login(QStringLiteral("o'brien店"));
    EXPECT_TRUE(enable->isChecked());
    EXPECT_TRUE(reply1->isChecked());
    EXPECT_EQ(text->toPlainText(), QStringLiteral("谢谢惠顾"));
}

TEST_F(SettingsTest, SavingBeforeAnyLoginStoresNothingAndSaysWhy)
{
    start(QStringLiteral("kwdba.dat"));
    // No account name has been set, so the save is refused with one message that is not the
    // success text.
    window->findChild<QPushButton *>(QStringLiteral("btnSaveCommentConfig"))->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_NE(messages[0], QStringLiteral("保存成功"));
}

// What a seller chose on the pages comes back at the next start, after the
// login, for an account that ticked "记住上次的设置"; with the switch off every
// choice starts from its default.

#include "app/Application.h"
#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "shelving/UpDownPage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include "BrowserLogin.h"
#include "TestSupport.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Registers the simulator environment for the whole test binary; the namespace-scope pointer
// exists only so the call runs during static initialisation.
const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment);

// The remembered choices as the pages show them.
struct Choices {
    // One field per widget that shown() reads and choose() writes; times are HH:mm:ss text and
    // dates ISO text, so a failed comparison prints readable values.
    QString upTime, downTime, keep, bands;
    bool noSalesOnly = false, titleStart = false;
    QString titleChars;
    // The checked id in rgCSelectButtons; priceBase and priceType below are combo box indexes.
    int selectOperation = 0;
    bool priceCondition = false;
    QString from, to, startDate, keyword;
    int priceBase = 0, priceType = 0;
    QString priceValue;

    // The defaulted comparison checks every field, so one widget that comes back wrong fails the
    // whole EXPECT_EQ.
    friend bool operator==(const Choices &, const Choices &) = default;
    // gtest finds this by argument-dependent lookup and prints both sides of a failed comparison
    // as the fields joined by " | ", with bools as 0 or 1.
    friend void PrintTo(const Choices &c, std::ostream *os)
    {
        *os << QStringList{c.upTime, c.downTime, c.keep, c.bands, QString::number(c.noSalesOnly),
                           QString::number(c.titleStart), c.titleChars, QString::number(c.selectOperation),
                           QString::number(c.priceCondition), c.from, c.to, c.startDate, c.keyword,
                           QString::number(c.priceBase), QString::number(c.priceType), c.priceValue}
                   .join(u" | "_s)
                   .toStdString();
    }
};

class RememberedChoicesTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory holding a fresh copy of the database file that
    // sits beside the test binary, so choices saved by other runs cannot come back here.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, dir.filePath(u"kwdba.dat"_s)));
    }

    void start()
    {
        // A new window on the same directory, so a start() after quit() reads whatever the
        // previous run left there; the callback collects every message the window passes out.
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
        window->show();
    }

    // As the seller quits: the window closes, then the program ends.
    void quit()
    {
        // The window is closed before the program ends; release() drops the unique_ptr's ownership
        // so the window is not deleted here, and window stays empty until the next start().
        window->close();
        EXPECT_EQ(endRun(window.release(), 0), 0);
    }

    // Looked up by object name; a missing child gives null, which the callers dereference.
    QCheckBox *rememberSwitch() { return window->findChild<QCheckBox *>(u"chkRememberChoices"_s); }

    Choices shown()
    {
        const UpDownPage *shelving = window->upDownPage();
        const ItemMgrPage *items = window->itemPage();
        // Times are formatted with the same pattern that choose() parses, so a value that is set
        // and then read back compares equal as text.
        return {shelving->dtpUpItem->time().toString(u"HH:mm:ss"_s),
                shelving->dtpDownItem->time().toString(u"HH:mm:ss"_s),
                shelving->leStayOnlineCount->text(),
                items->mmoPriceDis->toPlainText(),
                items->chkReadNoSellCount->isChecked(),
                items->chkCItemChar->isChecked(),
                items->edtCItemCharsCount->text(),
                items->rgCSelectButtons->checkedId(),
                items->rb3->isChecked(),
                items->leStartValue->text(),
                items->leEndValue->text(),
                items->dtpStartDate->date().toString(Qt::ISODate),
                items->leCKeywords->text(),
                items->cbbPriceIndex->currentIndex(),
                items->cbbPriceType->currentIndex(),
                items->edtPriceValue->text()};
    }

    // Every choice set away from its default, as the seller sets it.
    void choose(const Choices &c)
    {
        UpDownPage *shelving = window->upDownPage();
        ItemMgrPage *items = window->itemPage();
        shelving->dtpUpItem->setTime(QTime::fromString(c.upTime, u"HH:mm:ss"_s));
        shelving->dtpDownItem->setTime(QTime::fromString(c.downTime, u"HH:mm:ss"_s));
        shelving->leStayOnlineCount->setText(c.keep);
        items->mmoPriceDis->setPlainText(c.bands);
        items->chkReadNoSellCount->setChecked(c.noSalesOnly);
        items->chkCItemChar->setChecked(c.titleStart);
        items->edtCItemCharsCount->setText(c.titleChars);
        // button() returns null for an id that is not in the group; click() goes through the
        // button the way a seller's click does.
        items->rgCSelectButtons->button(c.selectOperation)->click();
        (c.priceCondition ? items->rb3 : items->rb1)->click();
        items->leStartValue->setText(c.from);
        items->leEndValue->setText(c.to);
        items->dtpStartDate->setDate(QDate::fromString(c.startDate, Qt::ISODate));
        items->leCKeywords->setText(c.keyword);
        items->cbbPriceIndex->setCurrentIndex(c.priceBase);
        items->cbbPriceType->setCurrentIndex(c.priceType);
        items->edtPriceValue->setText(c.priceValue);
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
};

} // namespace

TEST_F(RememberedChoicesTest, ChoicesComeBackAfterTheLoginWhileTheSwitchIsOnAndDefaultsOtherwise)
{
    // Every value a fresh start shows, for example up-shelf at 07:00:00, down-shelf at 18:00:00
    // and 50 items kept.
    const Choices defaults{u"07:00:00"_s, u"18:00:00"_s, u"50"_s, u"0-100000"_s, false, false, u"10"_s, 0, false, {},
                           {},
                           u"2017-07-26"_s, {}, 0, 0, {}};
    // Each field differs from its default, for example two price bands on separate lines and
    // select button id 2 instead of 0.
    const Choices chosen{u"08:15:30"_s, u"22:45:00"_s, u"12"_s, u"0-50\n50.01-99.5"_s, true, true, u"6"_s, 2, true,
                         u"10"_s, u"200"_s,
                         u"2024-03-01"_s, u"连衣裙"_s, 1, 2, u"1.08"_s};

    start();
    EXPECT_EQ(shown(), defaults);
    EXPECT_FALSE(rememberSwitch()->isEnabled()) << "no account to remember for before the login";
    ASSERT_TRUE(guitest::loginInBrowser(*window, u"sim_shop"_s));
    ASSERT_TRUE(rememberSwitch()->isEnabled());
    EXPECT_FALSE(rememberSwitch()->isChecked()) << "off for an account that never ticked it";
    // Part chosen before the tick (kept by the tick), the rest after it.
    window->upDownPage()->dtpUpItem->setTime(QTime(8, 15, 30));
    rememberSwitch()->click();
    choose(chosen);
    quit();

    start();
    // Checked before the login: the choices belong to the account, so they cannot come back
    // earlier.
    EXPECT_EQ(shown(), defaults) << "nothing comes back before the login";
    ASSERT_TRUE(guitest::loginInBrowser(*window, u"sim_shop"_s));
    EXPECT_EQ(shown(), chosen);
    EXPECT_TRUE(rememberSwitch()->isChecked());
    EXPECT_TRUE(guitest::logText(*window).contains(u"已恢复上次的设置（"_s));

    // Switched off: the next start keeps to the defaults, changes or not.
    rememberSwitch()->click();
    // Changed after the switch is turned off; the third run must still show the default of 50.
    window->upDownPage()->leStayOnlineCount->setText(u"7"_s);
    quit();

    start();
    ASSERT_TRUE(guitest::loginInBrowser(*window, u"sim_shop"_s));
    EXPECT_EQ(shown(), defaults);
    EXPECT_FALSE(rememberSwitch()->isChecked());
    // messages is never cleared, so this covers all three runs.
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

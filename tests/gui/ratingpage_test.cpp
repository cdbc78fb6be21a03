// The rating page of the real window (offscreen, real browser login) against
// the simulator's sold trades: auto rating after a login, the start and stop
// buttons, what the worker is given, and the status line it leaves.

#include "app/TFmMain.h"
#include "rating/CommentPage.h"
#include "rating/TCheckCommentThr.h"
#include "session/LoginPage.h"
#include "store/Database.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QSpinBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "BrowserLogin.h"
#include "TestSupport.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

using namespace Qt::StringLiterals;

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment);

const QString kStartLine = u"开始检测需要评价的交易..."_s;
const QString kStopLine = u"正在停止自动评价线程，请稍候..."_s;
const QString kEndLine = u"检测评价交易完毕,线程退出。"_s;

std::string tradeId(int n) { return std::to_string(4100000000000LL + n); }

// count trades; the first `buyerRated` of them rated by the buyer already;
// every fourth has two orders.
json trades(int count, int buyerRated)
{
    json list = json::array();
    for (int n = 1; n <= count; ++n) {
        json t = {{"id", tradeId(n)}, {"buyer", "买家" + std::to_string(n)}, {"buyer_rated", n <= buyerRated}};
        if (n % 4 == 0)
            t["orders"] = json::array({{{"id", tradeId(n) + "1"}, {"title", "帆布包"}},
                                       {{"id", tradeId(n) + "2"}, {"title", "连衣裙"}}});
        list.push_back(t);
    }
    return list;
}

class RatingPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim().control("POST", "/__sim/rating", {{"no_effect", false}})["no_effect"], false);
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, dir.filePath(u"kwdba.dat"_s)));
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
        page = window->commentPage();
        window->show();
    }

    void TearDown() override
    {
        // A worker left running would outlive the simulator's trades.
        if (page && page->commentWorker()) {
            page->btnExitCommentThr->click();
            EXPECT_TRUE(waitFor([&] { return !page->commentWorker(); }, 30000));
        }
    }

    static testsupport::SimulatorProcess &sim() { return *guitest::simulator(); }
    QString logText() const { return guitest::logText(*window); }
    int count(const QString &line) const { return int(logText().count(line)); }

    // The end of the first pass: its summary or its empty line.
    bool waitForPassEnd()
    {
        return waitFor([&] { return logText().contains(u"本次共评价了"_s) || logText().contains(u"本次没有发现需要评价的交易!"_s); },
                       120000);
    }
    bool waitForWorkerEnd()
    {
        return waitFor([&] { return !page->commentWorker() && logText().contains(kEndLine); }, 30000);
    }

    json rateActions() const { return sim().actions("rate"); }
    std::set<std::string> waitingIds() const { return sim().waitingTradeIds(); }
    // Trade ID -> how many rating posts it got.
    std::map<std::string, int> postsPerTrade() const
    {
        std::map<std::string, int> posted;
        for (const json &a : rateActions())
            ++posted[a["ids"][0].get<std::string>()];
        return posted;
    }

    // The status line as the seller sees it and as assistive technology
    // reads it must agree, and end with `line`.
    void expectStatus(const QString &line)
    {
        const QString shown = page->statCommentText->text();
        EXPECT_TRUE(shown.endsWith(u' ' + line)) << qPrintable(shown);
        EXPECT_EQ(page->statCommentText->accessibleName(), shown);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(page->statCommentText);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), shown);
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    CommentPage *page = nullptr;
    QStringList messages;
};

} // namespace

// Saved with "登录后自动启动自动评价" ticked, the next login starts auto rating
// without a click; its pass rates every waiting trade once with the saved
// text, and stop ends the worker with its lines.
TEST_F(RatingPageTest, LoginWithAutoStartRatesEveryWaitingTradeOnceThenStops)
{
    ASSERT_EQ(sim().seed({{"items", 5}, {"trades", trades(17, 6)}})["ok"], true);
    const std::string account = "auto_shop";

    // The seller saved this account's settings earlier.
    window->Session.setAccountName(QString::fromStdString(account));
    ASSERT_TRUE(page->LoadCommentSettings());
    page->chkEnableText->setChecked(true);
    page->rbReply2->setChecked(true);
    page->mmoText->setPlainText(u"  好评 亲!  "_s);
    page->btnSaveCommentConfig->click();
    ASSERT_EQ(messages.value(0), u"保存成功"_s);
    // What the controls show now must not matter: the login loads the row.
    window->Session.setAccountName(QString());
    page->chkEnableText->setChecked(false);
    page->mmoText->clear();
    ASSERT_EQ(count(kStartLine), 0);

    ASSERT_TRUE(guitest::loginInBrowser(*window, QString::fromStdString(account))) << qPrintable(logText());
    ASSERT_TRUE(waitFor([&] { return count(kStartLine) == 1; }, 10000)) << "no start after the login";
    EXPECT_TRUE(page->chkEnableText->isChecked());
    EXPECT_FALSE(page->btnCheckComment->isEnabled());
    EXPECT_TRUE(page->btnExitCommentThr->isEnabled());
    ASSERT_NE(page->commentWorker(), nullptr);

    ASSERT_TRUE(waitForPassEnd()) << qPrintable(logText());
    // 15 links on the first read, so a second read, which brought the last 2.
    EXPECT_EQ(count(u"本次共评价了2页17个交易!"_s), 1) << qPrintable(logText());
    EXPECT_TRUE(waitingIds().empty());
    const std::map<std::string, int> posted = postsPerTrade();
    EXPECT_EQ(posted.size(), 17u);
    for (const auto &[id, n] : posted)
        EXPECT_EQ(n, 1) << id;
    for (const json &a : rateActions()) {
        EXPECT_EQ(a["token_ok"], true);
        EXPECT_EQ(a["error"], nullptr) << a["ids"][0];
        for (const auto &[order, contents] : a["contents"].items())
            EXPECT_EQ(contents, "好评 亲!") << order << ": the saved text, trimmed by the save";
    }
    expectStatus(u"本次共评价了2页17个交易!"_s);
    EXPECT_FALSE(page->statCommentText->text().contains(kStartLine)) << "a log type 1 line is not the worker's";

    page->btnExitCommentThr->click();
    EXPECT_EQ(count(kStopLine), 1);
    ASSERT_TRUE(waitForWorkerEnd()) << qPrintable(logText());
    EXPECT_TRUE(page->btnCheckComment->isEnabled());
    EXPECT_FALSE(page->btnExitCommentThr->isEnabled());
    // The end line goes to the main log only; the status keeps the worker's last.
    expectStatus(u"检测完成。"_s);
    EXPECT_LT(logText().indexOf(u"检测完成。"_s), logText().indexOf(kEndLine));

    // Without a worker the stop button asks nothing and says nothing.
    page->btnExitCommentThr->setEnabled(true);
    page->btnExitCommentThr->click();
    EXPECT_EQ(count(kStopLine), 1);
    EXPECT_EQ(rateActions().size(), 17u);
}

// Started by the button: the worker gets a fresh cookie read, the type from
// the radios and the text as typed; a second start while it runs does
// nothing; posts that take no effect end the pass instead of posting the
// same trades again and again.
TEST_F(RatingPageTest, ButtonStartUsesFreshCookiesAndUntrimmedTextAndANoEffectPassEnds)
{
    ASSERT_EQ(sim().seed({{"items", 5}, {"trades", trades(20, 16)}})["ok"], true);
    ASSERT_TRUE(guitest::loginInBrowser(*window, u"click_shop"_s)) << qPrintable(logText());
    // The default settings do not ask for a start.
    EXPECT_FALSE(page->chkEnableText->isChecked());
    EXPECT_EQ(count(kStartLine), 0);
    EXPECT_EQ(page->commentWorker(), nullptr);

    ASSERT_EQ(sim().control("POST", "/__sim/rating", {{"no_effect", true}})["no_effect"], true);
    // Cookies gone stale since the login must not be what the worker sends.
    window->Session.setSessionCookies(u"stale=1"_s);
    page->rbReply1->setChecked(true);
    const QString text = u" 谢谢 惠顾 "_s;
    page->mmoText->setPlainText(text);
    page->btnCheckComment->click();
    ASSERT_EQ(count(kStartLine), 1);
    EXPECT_TRUE(window->Session.sessionCookies().contains(u"tracknick=click_shop"_s))
        << qPrintable(window->Session.sessionCookies());
    TCheckCommentThr *worker = page->commentWorker();
    ASSERT_NE(worker, nullptr);
    window->Session.setSessionCookies(u"kept=1"_s);
    page->StartCommentWorker();
    EXPECT_EQ(page->commentWorker(), worker);
    EXPECT_EQ(count(kStartLine), 1);
    EXPECT_EQ(window->Session.sessionCookies(), u"kept=1"_s) << "a refused start reads nothing";

    ASSERT_TRUE(waitForPassEnd()) << qPrintable(logText());
    EXPECT_EQ(count(u"本次有15个交易评价后仍在待评价列表中，评价未生效。"_s), 1) << qPrintable(logText());
    EXPECT_EQ(count(u"本次共评价了2页15个交易!"_s), 1);
    const std::map<std::string, int> posted = postsPerTrade();
    EXPECT_EQ(posted.size(), 15u);
    for (const auto &[id, n] : posted) {
        EXPECT_EQ(n, 1) << id;
        EXPECT_LE(std::stoll(id), std::stoll(tradeId(16))) << id << ": only trades the buyer rated";
    }
    for (const json &a : rateActions()) {
        EXPECT_EQ(a["token_ok"], true);
        for (const auto &[order, contents] : a["contents"].items())
            EXPECT_EQ(contents, text.toStdString()) << order << ": the text as typed";
    }
    EXPECT_EQ(waitingIds().size(), 20u);
    expectStatus(u"本次共评价了2页15个交易!"_s);
    EXPECT_FALSE(page->btnCheckComment->isEnabled());

    page->btnExitCommentThr->click();
    ASSERT_TRUE(waitForWorkerEnd()) << qPrintable(logText());
    EXPECT_TRUE(page->btnCheckComment->isEnabled());
    EXPECT_EQ(rateActions().size(), 15u);
}

// Every attempt of a pass shows in the page's record, newest first, once
// the worker has ended; the export writes the account's whole record to a
// private spreadsheet file in the program's folder.
TEST_F(RatingPageTest, RecordShowsTheAttemptsAndExportsThem)
{
    ASSERT_EQ(sim().seed({{"items", 5}, {"trades", trades(3, 0)}})["ok"], true);
    ASSERT_TRUE(guitest::loginInBrowser(*window, u"record_shop"_s)) << qPrintable(logText());
    EXPECT_EQ(page->tlcRateRecords->rowCount(), 0);
    page->mmoText->setPlainText(u"谢谢"_s);
    page->btnCheckComment->click();
    ASSERT_TRUE(waitForPassEnd()) << qPrintable(logText());
    page->btnExitCommentThr->click();
    ASSERT_TRUE(waitForWorkerEnd()) << qPrintable(logText());

    ASSERT_EQ(page->tlcRateRecords->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const auto cell = [&](int col) { return page->tlcRateRecords->item(row, col)->text(); };
        EXPECT_EQ(cell(1).toStdString(), tradeId(3 - row));
        EXPECT_EQ(cell(2), u"买家"_s + QString::number(3 - row));
        EXPECT_EQ(cell(3), u"谢谢"_s);
        EXPECT_EQ(cell(4), u"评价成功"_s);
    }

    page->btnExportRateRecords->click();
    ASSERT_TRUE(messages.last().startsWith(u"成功导出3条评价记录到 "_s)) << qPrintable(messages.join(u'\n'));
    const QString path = messages.last().mid(QStringView(u"成功导出3条评价记录到 ").size());
    EXPECT_TRUE(path.startsWith(dir.path() + u"/RatingRecords_"_s)) << qPrintable(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    EXPECT_EQ(file.readAll().count("\r\n"), 4) << "the captions and three attempts";
}

// The pool, the buyers and trades left alone and the daily limit are the
// account's: saved with "保存设置", loaded for it again, and handed to the
// worker a start makes; the first text stays the account's rating text.
TEST_F(RatingPageTest, PoolAndRulesAreSavedPerAccountAndGivenToTheWorker)
{
    window->Session.setAccountName(u"rules_shop"_s);
    ASSERT_TRUE(page->LoadCommentSettings());
    EXPECT_EQ(page->lstCommentTexts->count(), 1);
    EXPECT_FALSE(page->btnRemoveCommentText->isEnabled());
    EXPECT_FALSE(page->chkDailyLimit->isChecked()) << "no limit by default";
    EXPECT_FALSE(page->edtDailyLimit->isEnabled());
    page->mmoText->setPlainText(u"好评"_s);
    page->btnAddCommentText->click();
    EXPECT_EQ(page->lstCommentTexts->currentRow(), 1);
    EXPECT_TRUE(page->mmoText->toPlainText().isEmpty());
    page->mmoText->setPlainText(u"  谢谢{买家}  "_s);
    page->btnAddCommentText->click();
    page->mmoText->setPlainText(u"删掉的"_s);
    page->btnRemoveCommentText->click();
    page->btnAddCommentText->click(); // left empty: not kept
    page->cbbTextOrder->setCurrentIndex(1);
    page->mmoSkipBuyers->setPlainText(u" 买家A \n\n买家B\n买家A"_s);
    page->mmoSkipTrades->setPlainText(u"77"_s);
    page->chkDailyLimit->setChecked(true);
    EXPECT_TRUE(page->edtDailyLimit->isEnabled());
    page->edtDailyLimit->setValue(40);
    EXPECT_EQ(page->lstCommentTexts->item(1)->text(), u"谢谢{买家}"_s);
    page->btnSaveCommentConfig->click();
    ASSERT_EQ(messages.value(0), u"保存成功"_s);

    // Another account has the defaults; this one gets its own back.
    window->Session.setAccountName(u"other_shop"_s);
    ASSERT_TRUE(page->LoadCommentSettings());
    EXPECT_EQ(page->commentTexts(), QStringList{u"感谢您的光临，祝您购物愉快，欢迎再次惠顾！"_s});
    EXPECT_TRUE(page->mmoSkipBuyers->toPlainText().isEmpty());
    EXPECT_FALSE(page->chkDailyLimit->isChecked());
    EXPECT_EQ(page->cbbTextOrder->currentIndex(), 0);
    window->Session.setAccountName(u"rules_shop"_s);
    ASSERT_TRUE(page->LoadCommentSettings());
    EXPECT_EQ(page->commentTexts(), (QStringList{u"好评"_s, u"谢谢{买家}"_s}));
    EXPECT_EQ(page->lstCommentTexts->currentRow(), 0);
    EXPECT_EQ(page->mmoText->toPlainText(), u"好评"_s);
    EXPECT_EQ(page->cbbTextOrder->currentIndex(), 1);
    EXPECT_EQ(page->mmoSkipBuyers->toPlainText(), u"买家A\n买家B"_s);
    EXPECT_EQ(page->mmoSkipTrades->toPlainText(), u"77"_s);
    EXPECT_TRUE(page->chkDailyLimit->isChecked());
    EXPECT_EQ(page->edtDailyLimit->value(), 40);

    // Editing the second text leaves the first as the worker's first.
    page->lstCommentTexts->setCurrentRow(1);
    page->mmoText->setPlainText(u"谢谢{买家}，欢迎再来"_s);
    page->btnCheckComment->click();
    TCheckCommentThr *worker = page->commentWorker();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->CommentText, u"好评"_s);
    EXPECT_EQ(worker->Rules.moreTexts, QStringList{u"谢谢{买家}，欢迎再来"_s});
    EXPECT_EQ(worker->Rules.textOrder, rating::TextOrder::Random);
    EXPECT_EQ(worker->Rules.skipBuyers, (QStringList{u"买家A"_s, u"买家B"_s}));
    EXPECT_EQ(worker->Rules.skipTrades, QStringList{u"77"_s});
    EXPECT_EQ(worker->Rules.dailyLimit, 40);
    EXPECT_EQ(worker->DatabasePath, window->database().path());
}

/*
 * Builds the auto-rating page and runs it: a pool of comment texts edited through a list and one
 * text box, buyer and trade skip lists, an optional daily limit, a table of recent rating records
 * and a status line. The pool lives in m_texts and is never empty; m_textRow names the entry the
 * text box writes into, or -1 while the box is being filled. Entry 0 is stored in the account's
 * CommentSettings and the rest, with the other rules, through RatingRulesStore. StartCommentWorker
 * copies the controls into a new TCheckCommentThr handed to the worker host, and CommentWorkerDone
 * restores the buttons and refreshes the records.
 */
#include "rating/CommentPage.h"

#include "rating/RatingRecords.h"
#include "rating/RatingRules.h"
#include "rating/TCheckCommentThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/PrivateFile.h"
#include "store/UserSettings.h"
#include "web/HostTable.h"
#include "widgets/NamedControls.h"
#include "worker/LogSink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QListWidget>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace widgets;

namespace {

// What assistive technology hears for the status panel before the worker
// has logged anything.
QString statusCaption() { return QStringLiteral("评价状态"); }

} // namespace

CommentPage::CommentPage(Parts parts, QWidget *parent) : QWidget(parent), m_parts(std::move(parts))
{
    auto *layout = new QVBoxLayout(this);

    grpComment = named(new QGroupBox(QStringLiteral("自动评价设置")), "grpComment", QStringLiteral("自动评价设置"));
    auto *group = new QVBoxLayout(grpComment);
    chkEnableText = checkBox("chkEnableText", QStringLiteral("登录后自动启动自动评价"));
    rbReply1 = radio("rbReply1", QStringLiteral("对方评价后的"));
    rbReply2 = radio("rbReply2", QStringLiteral("需要我评价的"));
    mmoText = memo("mmoText", QStringLiteral("评价内容"), false);
    mmoText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmoText->setMinimumHeight(90);
    mmoText->setToolTip(QStringLiteral("{买家} 会换成买家的昵称"));
    lstCommentTexts = named(new QListWidget, "lstCommentTexts", QStringLiteral("评价内容列表"));
    btnAddCommentText = button("btnAddCommentText", QStringLiteral("添加评价内容"));
    btnRemoveCommentText = button("btnRemoveCommentText", QStringLiteral("删除评价内容"));
    cbbTextOrder = named(new QComboBox, "cbbTextOrder", QStringLiteral("评价内容使用顺序"));
    cbbTextOrder->addItems({QStringLiteral("依次使用"), QStringLiteral("随机使用")});
    mmoSkipBuyers = memo("mmoSkipBuyers", QStringLiteral("不自动评价的买家昵称"), false);
    mmoSkipTrades = memo("mmoSkipTrades", QStringLiteral("不自动评价的交易号"), false);
    chkDailyLimit = checkBox("chkDailyLimit", QStringLiteral("每天最多评价"));
    edtDailyLimit = named(new QSpinBox, "edtDailyLimit", QStringLiteral("每天最多评价的交易数"));
    edtDailyLimit->setRange(1, 100000);
    edtDailyLimit->setValue(100);
    edtDailyLimit->setSuffix(QStringLiteral(" 个交易"));
    edtDailyLimit->setEnabled(false);
    // The count box follows the check box and starts disabled because the check box starts
    // unchecked.
    connect(chkDailyLimit, &QCheckBox::toggled, edtDailyLimit, &QWidget::setEnabled);

    group->addWidget(chkEnableText);
    auto *radios = new QHBoxLayout;
    radios->addWidget(rbReply1);
    radios->addWidget(rbReply2);
    radios->addStretch();
    radios->addWidget(chkDailyLimit);
    radios->addWidget(edtDailyLimit);
    group->addLayout(radios);
    auto *grid = new QGridLayout;
    grid->addWidget(labelFor(QStringLiteral("评价内容（{买家} 换成买家昵称）"), lstCommentTexts), 0, 0, 1, 2);
    grid->addWidget(labelFor(QStringLiteral("选中的评价内容"), mmoText), 0, 2);
    grid->addWidget(lstCommentTexts, 1, 0, 1, 2);
    grid->addWidget(mmoText, 1, 2);
    grid->addWidget(btnAddCommentText, 2, 0);
    grid->addWidget(btnRemoveCommentText, 2, 1);
    auto *order = new QHBoxLayout;
    order->addWidget(labelFor(QStringLiteral("使用顺序"), cbbTextOrder));
    order->addWidget(cbbTextOrder);
    order->addStretch();
    grid->addLayout(order, 2, 2);
    grid->addWidget(labelFor(QStringLiteral("不自动评价的买家昵称（每行一个）"), mmoSkipBuyers), 0, 3);
    grid->addWidget(mmoSkipBuyers, 1, 3);
    grid->addWidget(labelFor(QStringLiteral("不自动评价的交易号（每行一个）"), mmoSkipTrades), 0, 4);
    grid->addWidget(mmoSkipTrades, 1, 4);
    grid->setColumnStretch(2, 3);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(4, 1);
    group->addLayout(grid, 1);
    layout->addWidget(grpComment, 3);
    // Gives the pool its one empty entry, so the list and text box have a row before any settings
    // are loaded.
    showTexts({QString()});

    btnSaveCommentConfig = button("btnSaveCommentConfig", QStringLiteral("保存设置"));
    btnCheckComment = button("btnCheckComment", QStringLiteral("开始检测评价"));
    btnExitCommentThr = button("btnExitCommentThr", QStringLiteral("停止检测评价"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnSaveCommentConfig);
    buttons->addStretch();
    buttons->addWidget(btnCheckComment);
    buttons->addWidget(btnExitCommentThr);
    layout->addLayout(buttons);

    grpRateRecords = named(new QGroupBox(QStringLiteral("评价记录")), "grpRateRecords", QStringLiteral("评价记录"));
    auto *records = new QVBoxLayout(grpRateRecords);
    tlcRateRecords = named(new QTableWidget(0, int(rating::recordCaptions().size())), "tlcRateRecords",
                           QStringLiteral("最近的评价记录"));
    tlcRateRecords->setHorizontalHeaderLabels(rating::recordCaptions());
    tlcRateRecords->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tlcRateRecords->setSelectionBehavior(QAbstractItemView::SelectRows);
    tlcRateRecords->verticalHeader()->hide();
    tlcRateRecords->horizontalHeader()->setStretchLastSection(false);
    // Column 3 takes the spare width; ShowRateRecords sizes every other column to its cells and
    // skips this one.
    tlcRateRecords->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    records->addWidget(tlcRateRecords, 1);
    btnRefreshRateRecords = button("btnRefreshRateRecords", QStringLiteral("刷新记录"));
    btnExportRateRecords = button("btnExportRateRecords", QStringLiteral("导出记录"));
    auto *recordButtons = new QHBoxLayout;
    recordButtons->addStretch();
    recordButtons->addWidget(btnRefreshRateRecords);
    recordButtons->addWidget(btnExportRateRecords);
    records->addLayout(recordButtons);
    layout->addWidget(grpRateRecords, 2);

    statComment = named(new QStatusBar, "statComment", statusCaption());
    statComment->setSizeGripEnabled(false);
    // A label rather than a status message: a message is only painted, and
    // assistive technology would never hear the worker's line.
    statCommentText = named(new QLabel, "statCommentText", statusCaption());
    // Plain text, so markup characters in a worker line show as typed.
    statCommentText->setTextFormat(Qt::PlainText);
    statComment->addWidget(statCommentText, 1);
    layout->addWidget(statComment);

    connect(btnSaveCommentConfig, &QPushButton::clicked, this, &CommentPage::SaveCommentSettings);
    connect(btnCheckComment, &QPushButton::clicked, this, &CommentPage::StartCommentWorker);
    connect(btnExitCommentThr, &QPushButton::clicked, this, &CommentPage::btnExitCommentThrClick);
    connect(lstCommentTexts, &QListWidget::currentRowChanged, this, &CommentPage::lstCommentTextsRowChanged);
    connect(mmoText, &QPlainTextEdit::textChanged, this, &CommentPage::mmoTextChanged);
    connect(btnAddCommentText, &QPushButton::clicked, this, &CommentPage::btnAddCommentTextClick);
    connect(btnRemoveCommentText, &QPushButton::clicked, this, &CommentPage::btnRemoveCommentTextClick);
    connect(btnRefreshRateRecords, &QPushButton::clicked, this, &CommentPage::ShowRateRecords);
    connect(btnExportRateRecords, &QPushButton::clicked, this, &CommentPage::ExportRateRecords);
}

namespace {

// A pool entry as the list shows it: its first line.
QString listCaption(const QString &text)
{
    // Only the first line counts, trimmed: "  好评\n谢谢" shows as "好评", while "\n谢谢" has an empty
    // first line and shows the placeholder.
    const QString first = text.section(u'\n', 0, 0).trimmed();
    return first.isEmpty() ? QStringLiteral("（空）") : first;
}

} // namespace

void CommentPage::showTexts(const QStringList &texts)
{
    // An empty list becomes one empty entry, keeping the pool non-empty; m_textRow is -1 while the
    // list is rebuilt, so no text change in between writes into an entry.
    m_texts = texts.isEmpty() ? QStringList{QString()} : texts;
    m_textRow = -1;
    lstCommentTexts->clear();
    for (const QString &text : m_texts)
        lstCommentTexts->addItem(listCaption(text));
    lstCommentTexts->setCurrentRow(0);
    // Removing stays disabled at one entry, so the pool can never be emptied from the page.
    btnRemoveCommentText->setEnabled(m_texts.size() > 1);
}

void CommentPage::lstCommentTextsRowChanged(int row)
{
    // A cleared list reports -1 and is ignored here, as is any row past the pool.
    if (row < 0 || row >= m_texts.size())
        return;
    m_textRow = -1; // the text box is filled, not edited
    mmoText->setPlainText(m_texts[row]);
    // Set only after the text is in, so the textChanged raised by setPlainText writes nowhere and
    // later typing lands in this row.
    m_textRow = row;
}

void CommentPage::mmoTextChanged()
{
    if (m_textRow < 0 || m_textRow >= m_texts.size())
        return;
    // Each change copies the box into the entry as typed, untrimmed, and refreshes the row's
    // caption from it.
    m_texts[m_textRow] = mmoText->toPlainText();
    if (QListWidgetItem *item = lstCommentTexts->item(m_textRow))
        item->setText(listCaption(m_texts[m_textRow]));
}

void CommentPage::btnAddCommentTextClick()
{
    m_texts << QString();
    lstCommentTexts->addItem(listCaption(QString()));
    // Selecting the new row goes through lstCommentTextsRowChanged, which loads the empty text and
    // points m_textRow at the new entry.
    lstCommentTexts->setCurrentRow(int(m_texts.size() - 1));
    btnRemoveCommentText->setEnabled(true);
    mmoText->setFocus();
}

void CommentPage::btnRemoveCommentTextClick()
{
    const int row = lstCommentTexts->currentRow();
    // The last entry is never removed.
    if (m_texts.size() <= 1 || row < 0 || row >= m_texts.size())
        return;
    m_texts.removeAt(row);
    // Cleared before the list item goes, so a row change raised by takeItem cannot write the box's
    // old text into a shifted entry.
    m_textRow = -1;
    delete lstCommentTexts->takeItem(row);
    // Called directly so the box is reloaded from the new current row whether or not the removal
    // raised a row change.
    lstCommentTextsRowChanged(lstCommentTexts->currentRow());
    btnRemoveCommentText->setEnabled(m_texts.size() > 1);
}

bool CommentPage::LoadCommentSettings()
{
    store::CommentSettings settings;
    rating::RatingRules rules;
    try {
        // Both reads sit in one try: a DatabaseError from either shows its message and returns
        // false with the controls unchanged.
        settings = m_parts.users.load(m_parts.session.accountName());
        rules = rating::RatingRulesStore(m_parts.db).load(m_parts.session.accountName());
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(e.message());
        return false;
    }
    chkEnableText->setChecked(settings.autoComment);
    (settings.commentType == 0 ? rbReply1 : rbReply2)->setChecked(true);
    // Entry 0 must be the settings text, since SaveCommentSettings writes entry 0 back there and
    // the rest into the rules.
    showTexts(QStringList{settings.commentText} + rules.moreTexts);
    cbbTextOrder->setCurrentIndex(rules.textOrder == rating::TextOrder::Random ? 1 : 0);
    mmoSkipBuyers->setPlainText(rules.skipBuyers.join(u'\n'));
    mmoSkipTrades->setPlainText(rules.skipTrades.join(u'\n'));
    // A limit of 0 or less means none: the box is unchecked and the count keeps its last value,
    // such as the starting 100.
    chkDailyLimit->setChecked(rules.dailyLimit > 0);
    if (rules.dailyLimit > 0)
        edtDailyLimit->setValue(rules.dailyLimit);
    ShowRateRecords();
    return true;
}

void CommentPage::SaveCommentSettings()
{
    store::CommentSettings settings;
    settings.autoComment = chkEnableText->isChecked();
    settings.commentType = rbReply1->isChecked() ? 0 : 1;
    // Only entry 0 goes here; rulesOfControls carries the other entries.
    settings.commentText = m_texts.value(0);
    try {
        m_parts.users.save(m_parts.session.accountName(), settings); // trims the text and reloads the row
        rating::RatingRulesStore(m_parts.db).save(m_parts.session.accountName(), rulesOfControls());
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(e.message());
        return;
    }
    // Reloading shows the stored form: a pool of "好评", "  ", " 谢谢 " comes back as "好评", "谢谢", the
    // blank extra entry dropped.
    if (!LoadCommentSettings())
        return;
    m_parts.showMessage(QStringLiteral("保存成功"));
}

rating::RatingRules CommentPage::rulesOfControls() const
{
    rating::RatingRules rules;
    rules.skipBuyers = rating::entriesOfLines(mmoSkipBuyers->toPlainText());
    rules.skipTrades = rating::entriesOfLines(mmoSkipTrades->toPlainText());
    // Unchecked saves 0, which LoadCommentSettings reads back as no limit.
    rules.dailyLimit = chkDailyLimit->isChecked() ? edtDailyLimit->value() : 0;
    // Starts at 1 because entry 0 is saved in CommentSettings, not among the rules.
    for (qsizetype i = 1; i < m_texts.size(); ++i) {
        // Stored as the first text is: without blanks around it.
        const QString text = store::trimCommentText(m_texts[i]);
        if (!text.isEmpty())
            rules.moreTexts << text;
    }
    // Index 1 is Random; any other index, including -1 with nothing chosen, is InTurn.
    rules.textOrder = cbbTextOrder->currentIndex() == 1 ? rating::TextOrder::Random : rating::TextOrder::InTurn;
    return rules;
}

void CommentPage::LoadSettingsAndAutoStart()
{
    // Settings that could not be read give no reason to start.
    if (LoadCommentSettings() && chkEnableText->isChecked())
        StartCommentWorker();
}

TCheckCommentThr *CommentPage::commentWorker() const
{
    // Null when the host has no rating worker, which is how the page tells whether one runs.
    return qobject_cast<TCheckCommentThr *>(m_parts.workers.workerOf(WorkerHost::Kind::CheckComment));
}

void CommentPage::StartCommentWorker()
{
    if (commentWorker())
        return; // one rating worker at a time; the request reads nothing
    // Read afresh at every start: the seller may have logged in again, as
    // another shop, since the session was first captured.
    const QString cookies = m_parts.browserCookies(HostTable::url(Scheme::Https, HostRole::PortalHost, u"/"));
    // The session takes the fresh cookies before the worker is built from it.
    m_parts.session.setSessionCookies(cookies);
    m_parts.window.log(QStringLiteral("开始检测需要评价的交易..."), 1);
    SetCommentBusy(true);
    auto *worker = new TCheckCommentThr(m_parts.window, m_parts.session, m_parts.dump);
    worker->CommentType = rbReply1->isChecked() ? 0 : 1;
    worker->Stop = false;
    worker->CommentText = m_texts.value(0); // as typed: only a save trims it
    worker->Rules = rulesOfControls();
    // A new seed at each start, drawn from Qt's global generator.
    worker->TextSeed = QRandomGenerator::global()->generate();
    worker->TBCookies = cookies;
    worker->DatabasePath = m_parts.db.path();
    // The optional hook runs after every input is set and before the start, so it can replace any
    // of them.
    if (prepareWorker)
        prepareWorker(*worker);
    m_parts.workers.startWorker(WorkerHost::Kind::CheckComment, worker);
}

void CommentPage::btnExitCommentThrClick()
{
    TCheckCommentThr *worker = commentWorker();
    if (!worker)
        return;
    m_parts.window.log(QStringLiteral("正在停止自动评价线程，请稍候..."), 0);
    // The buttons stay busy until the worker has ended its pass step.
    worker->Stop = true;
}

void CommentPage::CommentWorkerDone()
{
    // Re-enables starting and refreshes the table so the worker's new records appear.
    SetCommentBusy(false);
    ShowRateRecords();
}

bool CommentPage::ShowRateRecords()
{
    QList<rating::RatingRecord> latest;
    try {
        rating::RatingRecordTable table(m_parts.db);
        // With no record table the list stays empty, so the grid is cleared to 0 rows and the call
        // still returns true.
        if (table.available())
            latest = table.latest(m_parts.session.accountName(), kShownRecords);
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(e.message());
        return false;
    }
    // Setting the row count first drops the rows of an earlier, longer listing.
    tlcRateRecords->setRowCount(int(latest.size()));
    for (int row = 0; row < latest.size(); ++row) {
        const QStringList fields = rating::recordFields(latest[row]);
        for (int col = 0; col < fields.size(); ++col)
            tlcRateRecords->setItem(row, col, new QTableWidgetItem(fields[col]));
    }
    // Every column as wide as its cells but the text's, which takes the rest.
    for (int col = 0; col < tlcRateRecords->columnCount(); ++col)
        if (col != 3)
            tlcRateRecords->resizeColumnToContents(col);
    return true;
}

void CommentPage::ExportRateRecords()
{
    QList<rating::RatingRecord> all;
    try {
        rating::RatingRecordTable table(m_parts.db);
        if (table.available())
            all = table.all(m_parts.session.accountName());
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(e.message());
        return;
    }
    // The file name comes from the program's folder and the current time.
    const QString path = rating::recordsCsvFileName(m_parts.appDir, QDateTime::currentDateTime());
    QString error;
    // On failure the error text filled in by replacePrivateFile is shown and no success message
    // follows.
    if (!store::replacePrivateFile(path, rating::recordsCsv(all), &error)) {
        m_parts.showMessage(error);
        return;
    }
    // The count is of every record read for the account, not only those the table shows.
    m_parts.showMessage(QStringLiteral("成功导出") + QString::number(all.size()) + QStringLiteral("条评价记录到 ") + path);
}

void CommentPage::SetCommentBusy(bool busy)
{
    // Busy disables starting and enables stopping; idle does the reverse, so only one of the two
    // is ever usable.
    btnCheckComment->setEnabled(!busy);
    btnExitCommentThr->setEnabled(busy);
}

void CommentPage::ShowCommentStatus(const QString &line)
{
    statCommentText->setText(line);
    // An empty line falls back to the page's caption, so the label never has an empty accessible
    // name.
    statCommentText->setAccessibleName(line.isEmpty() ? statusCaption() : line);
}

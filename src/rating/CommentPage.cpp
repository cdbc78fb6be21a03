#include "rating/CommentPage.h"

#include "rating/RatingRecords.h"
#include "rating/TCheckCommentThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/PrivateFile.h"
#include "store/UserSettings.h"
#include "web/HostTable.h"
#include "widgets/NamedControls.h"
#include "worker/LogSink.h"

#include <QCheckBox>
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
    group->addWidget(chkEnableText);
    auto *radios = new QHBoxLayout;
    radios->addWidget(rbReply1);
    radios->addWidget(rbReply2);
    radios->addStretch();
    group->addLayout(radios);
    group->addWidget(mmoText, 1);
    layout->addWidget(grpComment, 1);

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
    statCommentText->setTextFormat(Qt::PlainText);
    statComment->addWidget(statCommentText, 1);
    layout->addWidget(statComment);

    connect(btnSaveCommentConfig, &QPushButton::clicked, this, &CommentPage::SaveCommentSettings);
    connect(btnCheckComment, &QPushButton::clicked, this, &CommentPage::StartCommentWorker);
    connect(btnExitCommentThr, &QPushButton::clicked, this, &CommentPage::btnExitCommentThrClick);
    connect(btnRefreshRateRecords, &QPushButton::clicked, this, &CommentPage::ShowRateRecords);
    connect(btnExportRateRecords, &QPushButton::clicked, this, &CommentPage::ExportRateRecords);
}

bool CommentPage::LoadCommentSettings()
{
    store::CommentSettings settings;
    try {
        settings = m_parts.users.load(m_parts.session.accountName());
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(e.message());
        return false;
    }
    chkEnableText->setChecked(settings.autoComment);
    (settings.commentType == 0 ? rbReply1 : rbReply2)->setChecked(true);
    mmoText->setPlainText(settings.commentText);
    ShowRateRecords();
    return true;
}

void CommentPage::SaveCommentSettings()
{
    store::CommentSettings settings;
    settings.autoComment = chkEnableText->isChecked();
    settings.commentType = rbReply1->isChecked() ? 0 : 1;
    settings.commentText = mmoText->toPlainText();
    try {
        m_parts.users.save(m_parts.session.accountName(), settings); // trims the text and reloads the row
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(e.message());
        return;
    }
    if (!LoadCommentSettings())
        return;
    m_parts.showMessage(QStringLiteral("保存成功"));
}

void CommentPage::LoadSettingsAndAutoStart()
{
    // Settings that could not be read give no reason to start.
    if (LoadCommentSettings() && chkEnableText->isChecked())
        StartCommentWorker();
}

TCheckCommentThr *CommentPage::commentWorker() const
{
    return qobject_cast<TCheckCommentThr *>(m_parts.workers.workerOf(WorkerHost::Kind::CheckComment));
}

void CommentPage::StartCommentWorker()
{
    if (commentWorker())
        return; // one rating worker at a time; the request reads nothing
    // Read afresh at every start: the seller may have logged in again, as
    // another shop, since the session was first captured.
    const QString cookies = m_parts.browserCookies(HostTable::url(Scheme::Https, HostRole::PortalHost, u"/"));
    m_parts.session.setSessionCookies(cookies);
    m_parts.window.log(QStringLiteral("开始检测需要评价的交易..."), 1);
    SetCommentBusy(true);
    auto *worker = new TCheckCommentThr(m_parts.window, m_parts.session, m_parts.dump);
    worker->CommentType = rbReply1->isChecked() ? 0 : 1;
    worker->Stop = false;
    worker->CommentText = mmoText->toPlainText(); // as typed: only a save trims it
    worker->TBCookies = cookies;
    worker->DatabasePath = m_parts.db.path();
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
    SetCommentBusy(false);
    ShowRateRecords();
}

bool CommentPage::ShowRateRecords()
{
    QList<rating::RatingRecord> latest;
    try {
        rating::RatingRecordTable table(m_parts.db);
        if (table.available())
            latest = table.latest(m_parts.session.accountName(), kShownRecords);
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(e.message());
        return false;
    }
    tlcRateRecords->setRowCount(int(latest.size()));
    for (int row = 0; row < latest.size(); ++row) {
        const QStringList fields = rating::recordFields(latest[row]);
        for (int col = 0; col < fields.size(); ++col)
            tlcRateRecords->setItem(row, col, new QTableWidgetItem(fields[col]));
    }
    tlcRateRecords->resizeColumnToContents(0);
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
    const QString path = rating::recordsCsvFileName(m_parts.appDir, QDateTime::currentDateTime());
    QString error;
    if (!store::replacePrivateFile(path, rating::recordsCsv(all), &error)) {
        m_parts.showMessage(error);
        return;
    }
    m_parts.showMessage(QStringLiteral("成功导出") + QString::number(all.size()) + QStringLiteral("条评价记录到 ") + path);
}

void CommentPage::SetCommentBusy(bool busy)
{
    btnCheckComment->setEnabled(!busy);
    btnExitCommentThr->setEnabled(busy);
}

void CommentPage::ShowCommentStatus(const QString &line)
{
    statCommentText->setText(line);
    statCommentText->setAccessibleName(line.isEmpty() ? statusCaption() : line);
}

#include "rating/CommentPage.h"

#include "rating/TCheckCommentThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "web/HostTable.h"
#include "widgets/NamedControls.h"
#include "worker/LogSink.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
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

void CommentPage::CommentWorkerDone() { SetCommentBusy(false); }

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

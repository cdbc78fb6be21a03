#include "rating/CommentPage.h"

#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "widgets/NamedControls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

using namespace widgets;

CommentPage::CommentPage(const MarketSession &session, store::UserSettingsStore &users, MessageSink showMessage,
                         QWidget *parent)
    : QWidget(parent), m_session(session), m_users(users), m_showMessage(std::move(showMessage))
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

    statComment = named(new QStatusBar, "statComment", QStringLiteral("评价状态"));
    statComment->setSizeGripEnabled(false);
    layout->addWidget(statComment);

    connect(btnSaveCommentConfig, &QPushButton::clicked, this, &CommentPage::SaveCommentSettings);
}

bool CommentPage::LoadCommentSettings()
{
    store::CommentSettings settings;
    try {
        settings = m_users.load(m_session.accountName());
    } catch (const store::DatabaseError &e) {
        m_showMessage(e.message());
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
        m_users.save(m_session.accountName(), settings); // trims the text and reloads the row
    } catch (const store::DatabaseError &e) {
        m_showMessage(e.message());
        return;
    }
    if (!LoadCommentSettings())
        return;
    m_showMessage(QStringLiteral("保存成功"));
}

void CommentPage::SetCommentBusy(bool busy)
{
    btnCheckComment->setEnabled(!busy);
    btnExitCommentThr->setEnabled(busy);
}

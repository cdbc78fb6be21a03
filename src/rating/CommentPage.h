#pragma once
// The "自动评价" page: the account's rating settings (automatic start, which
// trades to rate, the rating text), saved per account, and the buttons that
// start and stop the rating worker.

#include <QWidget>

#include <functional>

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;

class MarketSession;
namespace store {
class UserSettingsStore;
}

class CommentPage : public QWidget {
    Q_OBJECT
public:
    using MessageSink = std::function<void(const QString &)>;

    // The settings are those of session's account, kept in users; errors
    // and confirmations go to showMessage.
    CommentPage(const MarketSession &session, store::UserSettingsStore &users, MessageSink showMessage,
                QWidget *parent = nullptr);

    // The logged-in account's settings into the controls; false (and the
    // reason shown) when the database cannot be read.
    bool LoadCommentSettings();
    void SaveCommentSettings();
    void SetCommentBusy(bool busy);

    // Controls, named as their objectName.
    QGroupBox *grpComment = nullptr;
    QCheckBox *chkEnableText = nullptr;
    QRadioButton *rbReply1 = nullptr;
    QRadioButton *rbReply2 = nullptr;
    QPlainTextEdit *mmoText = nullptr;
    QPushButton *btnSaveCommentConfig = nullptr;
    QPushButton *btnCheckComment = nullptr;
    QPushButton *btnExitCommentThr = nullptr;
    // Also shows the rating worker's log lines (log type 100).
    QStatusBar *statComment = nullptr;

private:
    const MarketSession &m_session;
    store::UserSettingsStore &m_users;
    MessageSink m_showMessage;
};

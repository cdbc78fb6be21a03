#pragma once
// The "自动评价" page: the account's rating settings (automatic start, which
// trades to rate, the rating text), saved per account, and the buttons that
// start and stop the rating worker. The window keeps the worker; the page
// starts it, asks it to stop and shows its latest line.

#include "rating/RatingRules.h"
#include "worker/WorkerHost.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QListWidget;
class QSpinBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableWidget;

class LogSink;
class MarketSession;
class PageDump;
class TCheckCommentThr;
namespace store {
class Database;
class UserSettingsStore;
}

class CommentPage : public QWidget {
    Q_OBJECT
public:
    // What the page works with; all of it belongs to the window and
    // outlives the page.
    struct Parts {
        // Keeps the rating worker the page starts.
        WorkerHost &workers;
        // The window as the worker sees it; the page's own log lines go
        // there too.
        LogSink &window;
        // Its account names the settings row; a start puts a fresh cookie
        // read into it.
        MarketSession &session;
        store::UserSettingsStore &users;
        // The record of rating attempts is read from it; the worker opens
        // the same file on a connection of its own.
        store::Database &db;
        // Where the record's export is written.
        QString appDir;
        const PageDump &dump;
        // The browser's cookie string for a URL, HttpOnly cookies included.
        std::function<QString(const QString &url)> browserCookies;
        // Errors and confirmations.
        std::function<void(const QString &)> showMessage;
    };

    explicit CommentPage(Parts parts, QWidget *parent = nullptr);

    // The logged-in account's settings into the controls; false (and the
    // reason shown) when the database cannot be read.
    bool LoadCommentSettings();
    void SaveCommentSettings();
    // After a login: the account's settings, then the rating worker when
    // they ask for an automatic start.
    void LoadSettingsAndAutoStart();

    // Starts the rating worker with the controls' values and a fresh read of
    // the browser's cookies; does nothing while one runs.
    void StartCommentWorker();
    // The page's part of the worker's end (the window has already cleared
    // its reference and logged the end line).
    void CommentWorkerDone();
    void SetCommentBusy(bool busy);
    TCheckCommentThr *commentWorker() const;
    // Called with every rating worker the page makes, before its start; a
    // benchmark sets the worker's clock there.
    std::function<void(TCheckCommentThr &)> prepareWorker;

    // The logged-in account's latest rating attempts into tlcRateRecords
    // (newest first); false (and the reason shown) when they cannot be read.
    bool ShowRateRecords();
    static constexpr int kShownRecords = 100;
    // Writes all of the account's attempts to a spreadsheet file in the
    // program's folder.
    void ExportRateRecords();

    // The rating worker's latest line (already time-stamped), shown in the
    // status bar and given to assistive technology as the label's name.
    void ShowCommentStatus(const QString &line);

    // Controls, named as their objectName.
    QGroupBox *grpComment = nullptr;
    QCheckBox *chkEnableText = nullptr;
    QRadioButton *rbReply1 = nullptr;
    QRadioButton *rbReply2 = nullptr;
    // The pool of texts; mmoText edits the one selected (the first at
    // first, which is the account's rating text).
    QListWidget *lstCommentTexts = nullptr;
    QPushButton *btnAddCommentText = nullptr;
    QPushButton *btnRemoveCommentText = nullptr;
    QComboBox *cbbTextOrder = nullptr;
    QPlainTextEdit *mmoText = nullptr;
    // Left alone: buyer nicks and trade numbers, one a line.
    QPlainTextEdit *mmoSkipBuyers = nullptr;
    QPlainTextEdit *mmoSkipTrades = nullptr;
    QCheckBox *chkDailyLimit = nullptr;
    QSpinBox *edtDailyLimit = nullptr;
    QPushButton *btnSaveCommentConfig = nullptr;
    QPushButton *btnCheckComment = nullptr;
    QPushButton *btnExitCommentThr = nullptr;
    QGroupBox *grpRateRecords = nullptr;
    QTableWidget *tlcRateRecords = nullptr;
    QPushButton *btnRefreshRateRecords = nullptr;
    QPushButton *btnExportRateRecords = nullptr;
    QStatusBar *statComment = nullptr;
    // The one panel of statComment: the worker's latest line.
    QLabel *statCommentText = nullptr;

    // The pool's texts as they stand in the controls, the first first.
    QStringList commentTexts() const { return m_texts; }

private:
    void btnExitCommentThrClick();
    void showTexts(const QStringList &texts);
    void lstCommentTextsRowChanged(int row);
    void mmoTextChanged();
    void btnAddCommentTextClick();
    void btnRemoveCommentTextClick();

    // The rules as the controls set them (the texts after the first trimmed,
    // empty ones left out).
    rating::RatingRules rulesOfControls() const;

    QStringList m_texts;
    int m_textRow = -1;

    Parts m_parts;
};

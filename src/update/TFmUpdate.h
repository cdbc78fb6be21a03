#pragma once
// The update window: asks the update service for the newest release on
// every showing, shows the current and the newest version, downloads a
// newer signed release with TDownloadFile and starts exactly the file the
// download verified, then closes the program.

#include "update/ReleaseCheck.h"
#include "update/UpdateWindow.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QThread;
class QTimer;
class TDownloadFile;

class TFmUpdate : public QDialog, public UpdateWindow {
    Q_OBJECT
public:
    // appDir: the program's folder, where releases, notes and tvReg.ini go.
    explicit TFmUpdate(const QString &appDir, QWidget *parent = nullptr);
    ~TFmUpdate() override;

    static constexpr int kCurrentVersion = ReleaseCheck::kRunningVersion;
    static const QString kCurrentVersionText;

    // The last check's values (kept until the next check; cleared by a
    // failed one).
    int NewVerInt = 0;
    UpdateReply LastReply;
    bool DownUpdateOK = false;

    // The pause between a retry of the download and the next; tests shorten it.
    int downloadRetryDelayMs = 3000;
    // Starts the downloaded release (detached, in the program's folder);
    // tests record the call instead.
    std::function<bool(const QString &program, const QString &workingDir)> startProgram;

    QString statusText() const;

    // UpdateWindow, called from the download worker's thread.
    void showUpdateStatus(const QString &text) override;
    void showDownloadProgress(const QString &text, qint64 position, qint64 maximum) override;

Q_SIGNALS:
    // The check's result reached the window (tests wait for it).
    void checkFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void tmrTimer();
    void btnCheckUpdateClick();
    void checkDone(const std::optional<UpdateReply> &reply, const QString &error);
    void StartDownload();
    void DownloadDone();
    void SetDownloading(bool on);
    void setStatus(const QString &text);
    void btnShowNewsClick();
    void btnOpenSiteClick();

    QString m_appDir;
    QLabel *lblCurVer1;
    QLabel *lblCurVer;
    QLabel *lblNewVer1;
    QLabel *lblNewVer;
    QPushButton *btnOpenSite;
    QLabel *lblDownInfo;
    QProgressBar *pb;
    QPushButton *btnShowNews;
    QPushButton *btnCheckUpdate;
    QPushButton *btnClose;
    QStatusBar *stat;
    QLabel *statText;
    QTimer *tmr;

    QPointer<QThread> m_check;
    bool m_checkAnswerDue = false; // a check is out and its answer not yet shown
    std::atomic<bool> m_abandonCheck{false};
    QPointer<TDownloadFile> m_download;
    // The release the last check offered: signed, newer than this program,
    // its name allowed. Only this one is ever downloaded.
    std::optional<UpdateReply> m_offered;
    // After a failed check the button checks again instead of downloading.
    bool m_buttonChecksAgain = false;
};

#pragma once
// The "上/下架管理" page: the daily times to put items on and off shelf, how
// many stay on sale, the buttons that do it at once, the shelving log, and
// the schedule timer that checks the times once a second and, in between,
// checks every three minutes that the account is still logged in.
//
// Every start creates a new shelving worker that the window keeps and frees;
// starts never wait for an earlier worker, so several may run side by side.

#include "shelving/ShelvingSchedule.h"
#include "worker/WorkerHost.h"

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;
class QTimer;

class LogSink;
class MarketSession;
class PageDump;

class UpDownPage : public QWidget {
    Q_OBJECT
public:
    // What the page works with; all of it belongs to the window and
    // outlives the page.
    struct Parts {
        // Keeps the workers the page starts.
        WorkerHost &workers;
        // The window as the workers see it; the page's own lines go there too.
        LogSink &window;
        const MarketSession &session;
        const PageDump &dump;
    };

    explicit UpDownPage(Parts parts, QWidget *parent = nullptr);

    // The start-up state of the page's controls.
    void InitMainControls();

    // Starts one shelving worker for `job` (a ShelvingJob) with the
    // session's cookies as they are now and the count to keep. A negative
    // count starts no off-shelf job; the shelving log says why.
    void StartUpDownWorker(int job);
    // The schedule timer's tick: starts what the schedule says is due now.
    void tmrUpDownItemTimer();

    // Replaces the schedule's clock and starts it afresh (no tick seen, no
    // start made). For tests, which choose the time of each tick.
    void setClock(shelving::ShelvingSchedule::Clock clock);

    // Controls, named as their objectName.
    QTimeEdit *dtpUpItem = nullptr;
    QTimeEdit *dtpDownItem = nullptr;
    QPushButton *btnUpItem = nullptr;
    QPushButton *btnDownItem = nullptr;
    QLineEdit *leStayOnlineCount = nullptr;
    QPlainTextEdit *mmoUpDownLog = nullptr;
    // Once a second; the window starts it when it has started up.
    QTimer *tmrUpDownItem = nullptr;

private:
    Parts m_parts;
    shelving::ShelvingSchedule m_schedule;
};

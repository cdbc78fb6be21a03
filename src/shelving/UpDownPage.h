#pragma once
// The "上/下架管理" page: the daily times to put items on and off shelf, how
// many stay on sale, the buttons that do it at once, the plan of further
// slots (time, job, keep count, weekdays), the shelving log, and the
// schedule timer that checks the plan once a second and, in between,
// checks every three minutes that the account is still logged in.
//
// Every start creates a new shelving worker that the window keeps and frees;
// starts never wait for an earlier worker, so several may run side by side.

#include "shelving/ShelvingHistory.h"
#include "shelving/ShelvingRun.h"
#include "shelving/ShelvingSchedule.h"
#include "worker/WorkerHost.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTimeEdit;
class QTimer;

namespace shelving {
class ShelvingPlanModel;
}

class LogSink;
class ShelvingChartView;
class MarketSession;
class PageDump;
namespace store {
class Database;
}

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
        // Where the plan's own slots are kept, per account.
        store::Database &db;
    };

    explicit UpDownPage(Parts parts, QWidget *parent = nullptr);

    // The start-up state of the page's controls.
    void InitMainControls();
    // The choices kept for an account that asks for it: the two times and
    // the count to keep.
    QList<QWidget *> rememberedControls() const;

    // Starts one shelving worker for `job` (a ShelvingJob) with the
    // session's cookies as they are now and the count to keep. A negative
    // count starts no off-shelf job; the shelving log says why.
    void StartUpDownWorker(int job);
    // The schedule timer's tick: starts what the plan says is due now.
    void tmrUpDownItemTimer();

    // The plan: the pickers' slots and the seller's own.
    shelving::ShelvingPlanModel &plan() const { return *m_plan; }
    // Shows the logged-in account's own slots and lets the seller change
    // them; every change is saved for that account at once.
    void loadPlan();
    // Adds a slot from the slot editor's controls; removes the selected one.
    void btnAddSlotClick();
    void btnRemoveSlotClick();

    // Replaces the clock of the schedule and of the history, and starts the
    // schedule afresh (no tick seen, no start made). For tests, which
    // choose the time of each tick.
    void setClock(shelving::ShelvingSchedule::Clock clock);

    // The logged-in account's latest runs into tlcShelvingRuns; false
    // (with a line in the shelving log) when the history cannot be read.
    bool showRuns();
    static constexpr int kShownRuns = shelving::ShelvingHistory::kKeptRuns;
    // The logged-in account's counts of the last 30 days into chtShelving.
    void showChart();

    // Controls, named as their objectName.
    QTimeEdit *dtpUpItem = nullptr;
    QTimeEdit *dtpDownItem = nullptr;
    QPushButton *btnUpItem = nullptr;
    QPushButton *btnDownItem = nullptr;
    QLineEdit *leStayOnlineCount = nullptr;
    QPlainTextEdit *mmoUpDownLog = nullptr;
    // The plan and its slot editor.
    QTableView *tvShelvingPlan = nullptr;
    QTimeEdit *dtpSlotTime = nullptr;
    QComboBox *cbbSlotJob = nullptr; // 上架, 下架
    QSpinBox *edtSlotKeep = nullptr;
    QCheckBox *chkSlotDays[7] = {};   // Monday first
    QPushButton *btnAddSlot = nullptr;
    QPushButton *btnRemoveSlot = nullptr;
    // The latest job runs.
    QTableWidget *tlcShelvingRuns = nullptr;
    // Items on sale and in the warehouse over the last 30 days.
    ShelvingChartView *chtShelving = nullptr;
    // Once a second; the window starts it when it has started up.
    QTimer *tmrUpDownItem = nullptr;

private:
    // Starts the job of a slot the schedule found due.
    void startScheduled(const shelving::ShelvingSchedule::Start &start);
    // Starts a worker for the job with the count to keep; origin names the
    // button or slot in the history.
    void startWorker(int job, int stayOnline, const QString &origin);
    // Keeps what a job did in the history of the account it ran for.
    void recordRun(int job, const QString &origin, const QString &account, const QDateTime &start,
                   const shelving::JobReport &report);
    // The keep box's count, or nothing (with a line in the shelving log)
    // when it is negative, which would take every item off shelf.
    std::optional<int> keepBoxCount();
    void syncPickersIntoPlan();
    void savePlan();
    void setPlanEditable(bool editable);

    Parts m_parts;
    shelving::ShelvingPlanModel *m_plan = nullptr;
    shelving::ShelvingSchedule m_schedule;
    QString m_planAccount; // whose slots the plan shows; empty before a login
    bool m_loadingPlan = false;
    int m_shelvingJobsRunning = 0; // up-shelf and off-shelf jobs not yet ended
    shelving::ShelvingSchedule::Clock m_clock;
};

/*
 * Builds the shelving page and drives its jobs from the page's thread. Each timer tick pushes the
 * picker times and the keep count into the plan model, hands the plan's slots to the schedule, and
 * passes every start it reports through startScheduled to startWorker. startWorker creates one
 * worker per job and, once its thread finishes, recordRun writes the report into the account's
 * history and refreshes the runs table and the chart. The plan's own slots are loaded per account
 * by loadPlan and saved on each change, except while loading. m_shelvingJobsRunning is shared
 * between startWorker and startScheduled so that no online check runs beside a shelving job.
 */
#include "shelving/UpDownPage.h"

#include "session/MarketSession.h"
#include "shelving/ShelvingChartView.h"
#include "shelving/ShelvingHistory.h"
#include "shelving/ShelvingPlanModel.h"
#include "shelving/ShelvingPlanStore.h"
#include "store/Database.h"
#include "shelving/TUpDownItemThr.h"
#include "widgets/NamedControls.h"
#include "worker/LogSink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace widgets;
using namespace Qt::StringLiterals;
using shelving::ShelvingSchedule;
using shelving::ShelvingSlot;

// The default clock is the wall clock; setClock swaps it, and the schedule's clock, for tests.
UpDownPage::UpDownPage(Parts parts, QWidget *parent)
    : QWidget(parent), m_parts(parts), m_clock([] { return QDateTime::currentDateTime(); })
{
    auto *layout = new QVBoxLayout(this);
    auto *pnlUPDownTop = named(new QWidget, "pnlUPDownTop", QStringLiteral("上/下架设置"));
    auto *top = new QHBoxLayout(pnlUPDownTop);
    // The picker defaults are 07:00:00 for up-shelf and 18:00:00 for off-shelf; they feed the
    // plan's first two rows through syncPickersIntoPlan.
    dtpUpItem = named(new QTimeEdit(QTime(7, 0, 0)), "dtpUpItem", QStringLiteral("上架时间"));
    dtpDownItem = named(new QTimeEdit(QTime(18, 0, 0)), "dtpDownItem", QStringLiteral("下架时间"));
    for (QTimeEdit *t : {dtpUpItem, dtpDownItem})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto *lbl4 = named(labelFor(QStringLiteral("上架时间 "), dtpUpItem), "lbl4", QStringLiteral("上架时间"));
    auto *lbl5 = named(labelFor(QStringLiteral("下架时间 "), dtpDownItem), "lbl5", QStringLiteral("下架时间"));
    btnUpItem = button("btnUpItem", QStringLiteral("一键上架"));
    btnDownItem = button("btnDownItem", QStringLiteral("一键下架"));
    // Kept as text, so every use parses it again with ShelvingSchedule::stayOnlineCount, and a
    // negative value is caught only by keepBoxCount.
    leStayOnlineCount = named(new QLineEdit(QStringLiteral("50")), "leStayOnlineCount",
                              QStringLiteral("保留多少件在售商品"));
    leStayOnlineCount->setMaximumWidth(60);
    top->addWidget(lbl4);
    top->addWidget(dtpUpItem);
    top->addWidget(lbl5);
    top->addWidget(dtpDownItem);
    top->addWidget(btnUpItem);
    top->addWidget(btnDownItem);
    top->addWidget(labelFor(QStringLiteral("保留多少件在售商品"), leStayOnlineCount));
    top->addWidget(leStayOnlineCount);
    top->addStretch();
    layout->addWidget(pnlUPDownTop);

    // The plan: the table, and below it the editor of a new slot.
    m_plan = new shelving::ShelvingPlanModel(this);
    auto *grpPlan = named(new QGroupBox(QStringLiteral("上/下架计划")), "grpShelvingPlan", QStringLiteral("上/下架计划"));
    auto *planLayout = new QVBoxLayout(grpPlan);
    tvShelvingPlan = named(new QTableView, "tvShelvingPlan", QStringLiteral("上/下架计划"));
    tvShelvingPlan->setModel(m_plan);
    tvShelvingPlan->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvShelvingPlan->setSelectionMode(QAbstractItemView::SingleSelection);
    tvShelvingPlan->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvShelvingPlan->verticalHeader()->hide();
    tvShelvingPlan->horizontalHeader()->setStretchLastSection(true);
    // The job names its keep count: shown whole, the weekdays take the rest.
    for (int column : {int(shelving::ShelvingPlanModel::TimeColumn), int(shelving::ShelvingPlanModel::JobColumn)})
        tvShelvingPlan->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    planLayout->addWidget(tvShelvingPlan, 1);
    auto *editor = new QHBoxLayout;
    auto *days = new QHBoxLayout;
    dtpSlotTime = named(new QTimeEdit(QTime(12, 0, 0)), "dtpSlotTime", QStringLiteral("时段时间"));
    dtpSlotTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    cbbSlotJob = named(new QComboBox, "cbbSlotJob", QStringLiteral("时段任务"));
    cbbSlotJob->addItems({QStringLiteral("上架"), QStringLiteral("下架")});
    edtSlotKeep = named(new QSpinBox, "edtSlotKeep", QStringLiteral("下架时保留在售数量"));
    // The spin box cannot go below zero, so a slot's own keep count never needs the negative check
    // that the text box gets.
    edtSlotKeep->setRange(0, 1000000);
    edtSlotKeep->setValue(shelving::kDefaultKeepOnSale);
    editor->addWidget(dtpSlotTime);
    editor->addWidget(cbbSlotJob);
    editor->addWidget(labelFor(QStringLiteral("保留"), edtSlotKeep));
    editor->addWidget(edtSlotKeep);
    static const char *const dayNames[] = {"chkSlotMon", "chkSlotTue", "chkSlotWed", "chkSlotThu",
                                           "chkSlotFri", "chkSlotSat", "chkSlotSun"};
    static const char16_t *const dayCaptions[] = {u"一", u"二", u"三", u"四", u"五", u"六", u"日"};
    // All seven days start checked, so a new slot runs every day unless the seller clears some of
    // them.
    for (int d = 0; d < 7; ++d) {
        chkSlotDays[d] = checkBox(dayNames[d], QString::fromUtf16(dayCaptions[d]));
        chkSlotDays[d]->setChecked(true);
        days->addWidget(chkSlotDays[d]);
    }
    days->addStretch();
    btnAddSlot = button("btnAddSlot", QStringLiteral("添加时段"));
    btnRemoveSlot = button("btnRemoveSlot", QStringLiteral("删除时段"));
    editor->addStretch();
    editor->addWidget(btnAddSlot);
    editor->addWidget(btnRemoveSlot);
    planLayout->addLayout(editor);
    planLayout->addLayout(days);

    auto *grpRuns = named(new QGroupBox(QStringLiteral("执行记录")), "grpShelvingRuns", QStringLiteral("执行记录"));
    auto *runsLayout = new QVBoxLayout(grpRuns);
    // The column count comes from runCaptions, the same list that labels the header, so that the
    // fields from runFields line up with it in showRuns.
    tlcShelvingRuns = named(new QTableWidget(0, int(shelving::runCaptions().size())), "tlcShelvingRuns",
                            QStringLiteral("上/下架执行记录"));
    tlcShelvingRuns->setHorizontalHeaderLabels(shelving::runCaptions());
    tlcShelvingRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tlcShelvingRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    tlcShelvingRuns->verticalHeader()->hide();
    tlcShelvingRuns->horizontalHeader()->setStretchLastSection(true);
    runsLayout->addWidget(tlcShelvingRuns);

    chtShelving = named(new ShelvingChartView, "chtShelving", QStringLiteral("在售与仓库中的宝贝数量"));
    chtShelving->setMinimumHeight(220);
    mmoUpDownLog = memo("mmoUpDownLog", QStringLiteral("上下架日志"), true);

    // The plan beside the chart of what it did, the runs beside the log.
    auto *grid = new QGridLayout;
    grid->addWidget(grpPlan, 0, 0);
    grid->addWidget(chtShelving, 0, 1);
    grid->addWidget(grpRuns, 1, 0);
    grid->addWidget(mmoUpDownLog, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 3);
    grid->setRowStretch(1, 2);
    layout->addLayout(grid, 1);

    // Set to one second here but not started; the schedule uses these ticks to find due slots.
    tmrUpDownItem = new QTimer(this);
    tmrUpDownItem->setObjectName(QStringLiteral("tmrUpDownItem"));
    tmrUpDownItem->setInterval(1000);

    connect(tmrUpDownItem, &QTimer::timeout, this, &UpDownPage::tmrUpDownItemTimer);
    // The buttons go past the schedule: a job started by hand does not put
    // off the next online check.
    connect(btnUpItem, &QPushButton::clicked, this, [this] { StartUpDownWorker(UpShelfJob); });
    connect(btnDownItem, &QPushButton::clicked, this, [this] { StartUpDownWorker(OffShelfJob); });
    connect(btnAddSlot, &QPushButton::clicked, this, &UpDownPage::btnAddSlotClick);
    connect(btnRemoveSlot, &QPushButton::clicked, this, &UpDownPage::btnRemoveSlotClick);
    // The keep count only matters for index 1 (下架). While the combo is disabled (before a login),
    // the box stays off whichever job is chosen.
    connect(cbbSlotJob, &QComboBox::currentIndexChanged, this,
            [this](int index) { edtSlotKeep->setEnabled(index == 1 && cbbSlotJob->isEnabled()); });
    // The table shows the pickers' slots as they are set.
    connect(dtpUpItem, &QTimeEdit::timeChanged, this, &UpDownPage::syncPickersIntoPlan);
    connect(dtpDownItem, &QTimeEdit::timeChanged, this, &UpDownPage::syncPickersIntoPlan);
    connect(leStayOnlineCount, &QLineEdit::textChanged, this, &UpDownPage::syncPickersIntoPlan);
    // Every change to the own slots saves at once; loadPlan raises m_loadingPlan so that filling
    // the model does not write the slots straight back.
    connect(m_plan, &shelving::ShelvingPlanModel::ownSlotsChanged, this, &UpDownPage::savePlan);
    // The seller's own slots belong to an account: none before a login.
    setPlanEditable(false);
}

// Toggles the slot editor as a whole. The keep box is enabled only when editing is allowed and the
// off-shelf job is selected; the empty hint clears the tooltip again once editing is allowed.
void UpDownPage::setPlanEditable(bool editable)
{
    for (QWidget *w : std::initializer_list<QWidget *>{dtpSlotTime, cbbSlotJob, btnAddSlot, btnRemoveSlot})
        w->setEnabled(editable);
    for (QCheckBox *c : chkSlotDays)
        c->setEnabled(editable);
    edtSlotKeep->setEnabled(editable && cbbSlotJob->currentIndex() == 1);
    const QString hint = editable ? QString() : u"登录后可以添加该账号的时段"_s;
    btnAddSlot->setToolTip(hint);
}

// A database error is logged and the page goes on with an empty list, so the account shows no own
// slots. An empty account name leaves the editor disabled.
void UpDownPage::loadPlan()
{
    const QString account = m_parts.session.accountName();
    QList<ShelvingSlot> slots;
    try {
        slots = shelving::ShelvingPlanStore(m_parts.db).load(account);
    } catch (const store::DatabaseError &e) {
        m_parts.window.upDownLog(u"读取上/下架计划失败："_s + e.message());
    }
    // Set before setOwnSlots, because a save triggered by the model would otherwise go to the
    // previous account.
    m_planAccount = account;
    m_loadingPlan = true;
    m_plan->setOwnSlots(slots);
    m_loadingPlan = false;
    setPlanEditable(!account.isEmpty());
    showRuns();
    showChart();
}

// Nothing is saved while loading or before a login. A false result from save means the data file
// has no plan table, and the log says the slots last only for this run.
void UpDownPage::savePlan()
{
    if (m_loadingPlan || m_planAccount.isEmpty())
        return;
    try {
        if (!shelving::ShelvingPlanStore(m_parts.db).save(m_planAccount, m_plan->ownSlots()))
            m_parts.window.upDownLog(u"数据文件中没有上/下架计划表，时段只在本次运行中有效。"_s);
    } catch (const store::DatabaseError &e) {
        m_parts.window.upDownLog(u"上/下架计划保存失败："_s + e.message());
    }
}

// Only the shelving log is cleared; the plan, the pickers and the history stay as they are.
void UpDownPage::InitMainControls() { mmoUpDownLog->clear(); }

// The two picker times and the parsed keep count become the plan's picker slots, which are the
// first two rows that btnRemoveSlotClick refuses to delete.
void UpDownPage::syncPickersIntoPlan()
{
    m_plan->setPickers(dtpUpItem->time(), dtpDownItem->time(),
                       ShelvingSchedule::stayOnlineCount(leStayOnlineCount->text()));
}

// The checked boxes are folded into a weekday mask. For example, with only Monday and Wednesday
// checked, d=0 and d=2 give weekday(1) | weekday(3). A mask of zero is refused with a log line.
void UpDownPage::btnAddSlotClick()
{
    ShelvingSlot slot;
    slot.time = dtpSlotTime->time();
    // Combo index 1 is 下架; every other index gives an up-shelf slot.
    slot.job = cbbSlotJob->currentIndex() == 1 ? OffShelfJob : UpShelfJob;
    slot.keepOnSale = edtSlotKeep->value();
    slot.days = 0;
    for (int d = 0; d < 7; ++d)
        if (chkSlotDays[d]->isChecked())
            slot.days |= shelving::weekday(d + 1);
    if (slot.days == 0) {
        m_parts.window.upDownLog(u"请至少选择一个星期几，时段未添加。"_s);
        return;
    }
    m_plan->addSlot(slot);
}

// With single selection, at most one row is selected; a click without a selection does nothing.
void UpDownPage::btnRemoveSlotClick()
{
    const QModelIndexList rows = tvShelvingPlan->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // removeSlotAt returns false for the two picker rows, which can only change through the
    // pickers above.
    if (!m_plan->removeSlotAt(rows.first().row()))
        m_parts.window.upDownLog(u"第一、二行是上方的上架、下架时间，不能删除。"_s);
}

QList<QWidget *> UpDownPage::rememberedControls() const { return {dtpUpItem, dtpDownItem, leStayOnlineCount}; }

void UpDownPage::tmrUpDownItemTimer()
{
    // The pickers are read at every tick, so a changed time counts from the
    // next second on.
    syncPickersIntoPlan();
    // The slots are handed over again on every tick, so added, removed or changed slots take
    // effect on the next second.
    m_schedule.setSlots(m_plan->slots());
    for (const ShelvingSchedule::Start &start : m_schedule.tick())
        startScheduled(start);
}

// Only the start's own slot runs. Slots the schedule reports as overlapping in the same second are
// named in the log and skipped.
void UpDownPage::startScheduled(const ShelvingSchedule::Start &start)
{
    const ShelvingSlot *slot = m_plan->slotById(start.slotId);
    for (int id : start.overlapped) {
        if (const ShelvingSlot *other = m_plan->slotById(id))
            m_parts.window.upDownLog(u"时段 "_s + other->time.toString(u"HH:mm:ss"_s) + u' ' + shelving::slotJobText(*other)
                                     + u" 与同一秒的其他时段重叠，只执行一个任务。"_s);
    }
    // A shelving job under way shows the login with every page it reads.
    // An online check beside it would read the item-management page, which
    // gives the form a new token, and the job's next post would then be
    // refused as an expired page.
    if (start.job == OnlineCheckJob && m_shelvingJobsRunning > 0)
        return;
    // A start whose id names no slot in the plan gets an empty origin and the keep box's count.
    const QString origin = slot ? shelving::slotOrigin(slot->time) : QString();
    // Up-shelf and online-check starts take the keep box's count without the negative check, since
    // only the off-shelf job takes items off until the count is reached.
    if (!slot || start.job != OffShelfJob) {
        startWorker(start.job, ShelvingSchedule::stayOnlineCount(leStayOnlineCount->text()), origin);
        return;
    }
    // The off-shelf picker slot reads the keep box, so a negative box skips that start. An own
    // slot uses the keep count stored with it.
    if (slot->id == shelving::kOffPickerSlot) {
        if (const std::optional<int> keep = keepBoxCount())
            startWorker(OffShelfJob, *keep, origin);
        return;
    }
    startWorker(OffShelfJob, slot->keepOnSale, origin);
}

// For example, a box reading "-3" logs a line naming −3 and returns nothing, so no off-shelf
// worker is created.
std::optional<int> UpDownPage::keepBoxCount()
{
    const int stayOnline = ShelvingSchedule::stayOnlineCount(leStayOnlineCount->text());
    // The off-shelf job takes items off until this many stay: below zero
    // it would empty the shop.
    if (stayOnline < 0) {
        m_parts.window.upDownLog(QStringLiteral("保留多少件在售商品不能为负数（") + QString::number(stayOnline)
                                 + QStringLiteral("），下架未启动。"));
        return std::nullopt;
    }
    return stayOnline;
}

// Any job other than OffShelfJob is given the up-shelf button's origin in the history. Only the
// off-shelf job goes through the negative check.
void UpDownPage::StartUpDownWorker(int job)
{
    const QString origin = shelving::buttonOrigin(job == OffShelfJob ? OffShelfJob : UpShelfJob);
    if (job != OffShelfJob) {
        startWorker(job, ShelvingSchedule::stayOnlineCount(leStayOnlineCount->text()), origin);
        return;
    }
    if (const std::optional<int> keep = keepBoxCount())
        startWorker(job, *keep, origin);
}

// The cookie string is copied at start, so a later login does not reach a worker that is already
// running.
void UpDownPage::startWorker(int job, int stayOnline, const QString &origin)
{
    auto *worker = new TUpDownItemThr(m_parts.window, m_parts.dump);
    worker->TBCookie = m_parts.session.sessionCookies();
    worker->ExecType = job;
    worker->StayOnlineCount = stayOnline;
    // Connected before the window's own end handler, which frees the worker
    // later: the report is read first.
    const QPointer<TUpDownItemThr> ended(worker);
    // The account and the start time are captured now, so a run is recorded for the account it ran
    // for even if the login changes before the thread ends.
    const QString account = m_parts.session.accountName();
    const QDateTime start = m_clock();
    const bool shelvingJob = job == UpShelfJob || job == OffShelfJob;
    // Counted before the worker starts, so a tick that arrives while the job runs already skips
    // its online check.
    if (shelvingJob)
        ++m_shelvingJobsRunning;
    connect(
        worker, &QThread::finished, this,
        [this, ended, job, origin, account, start, shelvingJob] {
            // The counter goes down even when the worker is already gone; only the record needs
            // the worker's report.
            if (shelvingJob)
                --m_shelvingJobsRunning;
            if (ended)
                recordRun(job, origin, account, start, ended->report());
        },
        Qt::QueuedConnection);
    m_parts.workers.startWorker(WorkerHost::Kind::UpDownItem, worker);
    m_parts.window.log(QStringLiteral("线程已启动..."), 0);
}

// Runs and counts are written only when the history tables are available. A database error is
// logged and leaves the page unrefreshed.
void UpDownPage::recordRun(int job, const QString &origin, const QString &account, const QDateTime &start,
                           const shelving::JobReport &report)
{
    // Before a login a job runs for no account: there is nobody to keep it for.
    if (account.isEmpty())
        return;
    try {
        shelving::ShelvingHistory history(m_parts.db);
        if (!history.available())
            return;
        for (const shelving::JobReport::Seen &seen : report.seen)
            history.noteCount(account, {start.addMSecs(seen.msAfterStart), seen.onSale, seen.warehouse});
        // The online check shows in the counts only.
        if (job == UpShelfJob || job == OffShelfJob)
            history.addRun(account, {0, start, start.addMSecs(report.elapsedMs), ShelvingJob(job), origin,
                                     report.pagesRead, report.itemsMoved, report.resultLine});
    } catch (const store::DatabaseError &e) {
        m_parts.window.upDownLog(u"执行记录保存失败："_s + e.message());
        return;
    }
    // The table and the chart are refreshed only if the run's account is still the one logged in;
    // otherwise they would show another account's rows.
    if (account == m_parts.session.accountName()) {
        if (job == UpShelfJob || job == OffShelfJob)
            showRuns();
        if (!report.seen.isEmpty())
            showChart();
    }
}

// Counts from the last kDays days up to now feed the chart model. After a read error, or when
// there is no history, an empty list is computed and shown.
void UpDownPage::showChart()
{
    const QDateTime now = m_clock();
    QList<shelving::ShelfCount> counts;
    try {
        shelving::ShelvingHistory history(m_parts.db);
        if (history.available())
            counts = history.countsSince(m_parts.session.accountName(),
                                         now.addDays(-shelving::ShelvingChartModel::kDays));
    } catch (const store::DatabaseError &e) {
        m_parts.window.upDownLog(u"读取宝贝数量记录失败："_s + e.message());
    }
    chtShelving->showSeries(shelving::ShelvingChartModel::compute(counts, now));
}

// The row count follows the result, so surplus rows are dropped and setItem replaces the old
// cells. If no history is available, the table is emptied and the method still returns true.
bool UpDownPage::showRuns()
{
    QList<shelving::ShelvingRun> latest;
    try {
        shelving::ShelvingHistory history(m_parts.db);
        if (history.available())
            latest = history.latestRuns(m_parts.session.accountName(), kShownRuns);
    } catch (const store::DatabaseError &e) {
        m_parts.window.upDownLog(u"读取执行记录失败："_s + e.message());
        return false;
    }
    tlcShelvingRuns->setRowCount(int(latest.size()));
    for (int row = 0; row < latest.size(); ++row) {
        const QStringList fields = shelving::runFields(latest[row]);
        for (int col = 0; col < fields.size(); ++col)
            tlcShelvingRuns->setItem(row, col, new QTableWidgetItem(fields[col]));
    }
    tlcShelvingRuns->resizeColumnsToContents();
    return true;
}

// m_clock takes a copy before the clock is moved into the schedule; in the other order the page
// would keep a moved-from clock.
void UpDownPage::setClock(shelving::ShelvingSchedule::Clock clock)
{
    m_clock = clock;
    m_schedule = shelving::ShelvingSchedule(std::move(clock));
}

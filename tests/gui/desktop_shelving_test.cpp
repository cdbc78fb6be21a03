// The shelving page as a seller sees it on a desktop (Xvfb with openbox, a
// laptop's 1366x768): a plan of slots run by the schedule over ten days
// against the simulator's shop (the schedule's clock is the test's, so the
// days pass in a minute), its history and the chart of what was on sale,
// with a screenshot (docs/shelving-page.png is one).

#include "DesktopRun.h"

#include "shelving/ShelvingChartView.h"
#include "shelving/ShelvingPlanModel.h"
#include "shelving/UpDownPage.h"

#include <QCheckBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QtCharts/QLineSeries>

TEST(DesktopShelvingRun, DISABLED_PlanHistoryAndChartOverTenDays)
{
    using testsupport::waitFor;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on a desktop of its own";

    testsupport::SimulatorProcess::Options shop;
    shop.items = 120;
    shop.warehouse = 60;
    testsupport::SimulatorProcess sim(shop);
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
    qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                            dir.filePath(QStringLiteral("kwdba.dat"))));
    QStringList messages;
    TFmMain window(dir.path(), [&](const QString &text) { messages.append(text); });
    UpDownPage *page = window.upDownPage();
    const QDate firstDay = QDate::currentDate().addDays(-9);
    QDateTime now(firstDay, QTime(6, 0, 0));
    page->setClock([&] { return now; });
    window.show();
    ASSERT_TRUE(guitest::loginInBrowser(window, QStringLiteral("sim_shop"))) << qPrintable(guitest::logText(window));
    window.setActivePage(TFmMain::PageUpDownTimer);

    // The pickers: up at 07:00, off at 18:00 keeping 80; and two slots of
    // the seller's: off at 12:00 on weekends keeping 30, up at 20:30 on
    // weekdays.
    page->dtpDownItem->setTime(QTime(18, 0, 0));
    page->leStayOnlineCount->setText(QStringLiteral("80"));
    const auto addSlot = [&](QTime time, int job, int keep, const char *days) {
        page->dtpSlotTime->setTime(time);
        page->cbbSlotJob->setCurrentIndex(job == OffShelfJob ? 1 : 0);
        page->edtSlotKeep->setValue(keep);
        for (int d = 0; d < 7; ++d)
            page->chkSlotDays[d]->setChecked(days[d] == '1');
        page->btnAddSlot->click();
    };
    addSlot(QTime(12, 0, 0), OffShelfJob, 30, "0000011");
    addSlot(QTime(20, 30, 0), UpShelfJob, 0, "1111100");
    ASSERT_EQ(page->plan().rowCount(), 4);

    const auto count = [&](const QString &line) { return guitest::logText(window).count(line); };
    const auto settled = [&] {
        return waitFor([&] { return count(QStringLiteral("线程已退出")) == count(QStringLiteral("线程已启动...")); },
                       60000);
    };
    // Each slot's second, and an online check three minutes after it.
    const QTime events[] = {QTime(7, 0, 0), QTime(7, 3, 0), QTime(12, 0, 0), QTime(12, 3, 0),
                            QTime(18, 0, 0), QTime(18, 3, 0), QTime(20, 30, 0), QTime(20, 33, 0)};
    for (QDate day = firstDay; day <= QDate::currentDate(); day = day.addDays(1)) {
        for (const QTime &t : events) {
            now = QDateTime(day, t);
            page->tmrUpDownItemTimer();
            ASSERT_TRUE(settled()) << qPrintable(day.toString(Qt::ISODate) + QLatin1Char(' ') + t.toString());
        }
    }
    now = QDateTime(QDate::currentDate(), QTime(21, 0, 0));
    page->showChart();

    // Three runs a day (the pickers', and a weekday's or a weekend's slot);
    // the chart has both lines.
    EXPECT_EQ(page->tlcShelvingRuns->rowCount(), 30);
    EXPECT_GT(page->chtShelving->onSaleLine()->count(), 10);
    EXPECT_GT(page->chtShelving->warehouseLine()->count(), 10);
    EXPECT_EQ(sim.state()["shop"]["on_sale"].get<int>() + sim.state()["shop"]["warehouse"].get<int>(), 180);
    page->tvShelvingPlan->selectRow(2);
    guitest::takeScreenshot(QStringLiteral("shelving-page"));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
}

TEST(DesktopShelvingTest, PlanHistoryAndChartOnALaptopScreen)
{
    BV_SKIP_WITHOUT_DESKTOP();
    guitest::runOnDesktop({QSize(1366, 768), 96}, QStringLiteral("DesktopShelvingRun.*"),
                          guitest::screenshotEnvironment({}));
}

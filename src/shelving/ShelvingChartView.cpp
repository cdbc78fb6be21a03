/*
 * Builds the chart once, with two line series sharing a date axis and a count axis. After that it
 * changes only through showSeries, which swaps in a model's points and ranges. The constructor
 * starts the chart with an empty thirty-day series.
 */
#include "shelving/ShelvingChartView.h"

#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace Qt::StringLiterals;

ShelvingChartView::ShelvingChartView(QWidget *parent) : QChartView(parent)
{
    auto *chart = new QChart;
    chart->setTitle(u"近30天在售与仓库中的宝贝数量"_s);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_onSale = new QLineSeries;
    m_onSale->setName(u"出售中"_s);
    m_warehouse = new QLineSeries;
    m_warehouse->setName(u"仓库中"_s);
    chart->addSeries(m_onSale);
    chart->addSeries(m_warehouse);
    m_time = new QDateTimeAxis;
    m_time->setFormat(u"MM-dd"_s);
    m_time->setTickCount(7);
    m_count = new QValueAxis;
    m_count->setLabelFormat(u"%d"_s);
    m_count->setMin(0);
    chart->addAxis(m_time, Qt::AlignBottom);
    chart->addAxis(m_count, Qt::AlignLeft);
    // Both series are attached to both axes after the chart holds them, so each line is scaled on
    // time and count.
    for (QLineSeries *line : {m_onSale, m_warehouse}) {
        line->attachAxis(m_time);
        line->attachAxis(m_count);
    }
    // The view made a chart of its own; setChart gives it up without freeing it.
    QChart *const madeByView = this->chart();
    setChart(chart);
    delete madeByView;
    setRenderHint(QPainter::Antialiasing);
    showSeries(shelving::ShelvingChartModel::compute({}, QDateTime::currentDateTime()));
}

void ShelvingChartView::showSeries(const shelving::ShelvingChartModel::Series &series)
{
    m_onSale->replace(series.onSale);
    m_warehouse->replace(series.warehouse);
    m_time->setRange(series.from, series.to);
    // Room above the highest count; a round top keeps the labels whole numbers.
    const int top = std::max(10, (series.highest * 11 / 10 + 9) / 10 * 10);
    m_count->setRange(0, top);
    m_count->setTickCount(6);
}

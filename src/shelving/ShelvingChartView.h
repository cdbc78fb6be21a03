#pragma once
// The shelving page's chart: the items on sale and in the warehouse over
// the last days, drawn from ShelvingChartModel's series.

#include "shelving/ShelvingChartModel.h"

#include <QtCharts/QChartView>

class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

class ShelvingChartView : public QChartView {
    Q_OBJECT
public:
    explicit ShelvingChartView(QWidget *parent = nullptr);

    void showSeries(const shelving::ShelvingChartModel::Series &series);

    QLineSeries *onSaleLine() const { return m_onSale; }
    QLineSeries *warehouseLine() const { return m_warehouse; }

private:
    QLineSeries *m_onSale = nullptr;
    QLineSeries *m_warehouse = nullptr;
    QDateTimeAxis *m_time = nullptr;
    QValueAxis *m_count = nullptr;
};

#pragma once
// The preview of a price job: every row it would touch with its new price
// or the reason it is skipped, and the totals above them. Nothing is sent
// before the seller confirms it.

#include "items/PricePlan.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QTableView;

struct PricePreviewRow {
    QString itemId;
    QString title;
    items::PricePlanRow plan;
};

// A table over the planned rows; a model, so a job of tens of thousands of
// rows opens at once.
class PricePreviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColItemId = 0, ColTitle, ColCurrent, ColBase, ColNewPrice, ColChange, ColumnCount };

    explicit PricePreviewModel(QList<PricePreviewRow> rows, QObject *parent = nullptr);

    const PricePreviewRow &row(int at) const { return m_rows.at(at); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<PricePreviewRow> m_rows;
};

class PricePreviewDialog : public QDialog {
    Q_OBJECT
public:
    PricePreviewDialog(const QString &caption, QList<PricePreviewRow> rows, QWidget *parent = nullptr);

    const items::PricePlanTotals &totals() const { return m_totals; }
    // "将修改N个宝贝，跳过M个；最小变动…，最大变动…"
    static QString totalsText(const items::PricePlanTotals &totals);

    QLabel *lblPriceTotals = nullptr;
    QTableView *tblPricePreview = nullptr;
    QPushButton *btnPriceConfirm = nullptr;
    QPushButton *btnPriceCancel = nullptr;

private:
    PricePreviewModel *m_model = nullptr;
    items::PricePlanTotals m_totals;
};

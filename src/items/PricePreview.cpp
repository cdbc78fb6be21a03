/*
 * Shows a price job's planned rows for the seller to confirm. The dialog adds every row to its
 * totals, then hands the rows to a model that turns each one's plan into table cells: item, title,
 * current and base prices, and the new price with its change or the reason it is skipped. The
 * totals fill the label above the table and decide whether confirm can be pressed. Confirm accepts
 * the dialog and cancel rejects it; what the caller does then is up to it.
 */
#include "items/PricePreview.h"

#include "widgets/NamedControls.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

using namespace widgets;

PricePreviewModel::PricePreviewModel(QList<PricePreviewRow> rows, QObject *parent)
    : QAbstractTableModel(parent), m_rows(std::move(rows))
{
}

int PricePreviewModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int PricePreviewModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant PricePreviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const PricePreviewRow &r = m_rows.at(index.row());
    const items::PricePlanRow &plan = r.plan;
    // Checked before the role filter below, so every column of a skipped row is drawn red while
    // rows that are sent keep the default colour.
    if (role == Qt::ForegroundRole && !plan.sends())
        return QBrush(QColor(0xb0, 0x30, 0x30));
    // The tool tip gets the same text as the display, so a skip reason cut off by the column width
    // can still be read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case ColItemId:
        return r.itemId;
    case ColTitle:
        return r.title;
    case ColCurrent:
        // Only undo rows can be unknown. They show the same text as the grid's unknown price, not
        // an empty cell, because the worker reads the price just before sending.
        if (plan.currentUnknown)
            return QString::fromUtf16(items::kUnknownPriceText);
        return plan.current > 0 ? items::moneyText(plan.current) : QString();
    case ColBase:
        // A base that did not read as a positive number shows its raw text, so a BadBase row shows
        // what was actually in the grid.
        return plan.base > 0 ? items::moneyText(plan.base) : plan.baseText;
    case ColNewPrice:
        return plan.sends() ? items::moneyText(plan.newPrice) : QStringLiteral("跳过：") + items::skipReasonText(plan);
    case ColChange:
        // Empty for skipped and unknown rows: changePercent stays 0 there and would otherwise read
        // as a real "0.0%".
        return plan.sends() && !plan.currentUnknown ? items::changePercentText(plan.changePercent) : QString();
    default:
        return {};
    }
}

QVariant PricePreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In Column order, so section indexes the array directly; a section outside 0..ColumnCount-1
    // gets no caption.
    static const char16_t *const captions[] = {u"宝贝ID", u"标题", u"当前价格", u"基准价格", u"新价格", u"变动"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf16(captions[section]) : QVariant();
}

QString PricePreviewDialog::totalsText(const items::PricePlanTotals &totals)
{
    QString text = QStringLiteral("将修改") + QString::number(totals.sending) + QStringLiteral("个宝贝，跳过") +
                   QString::number(totals.skipped) + QStringLiteral("个");
    // The range exists only if some sent row had a known price. With 3 sent and all 3 unknown, the
    // text stops after the counts and the smallest and largest change, still 0, are not shown.
    if (totals.sending > totals.unknownChange)
        text += QStringLiteral("；最小变动") + items::changePercentText(totals.smallestChange) +
                QStringLiteral("，最大变动") + items::changePercentText(totals.largestChange);
    if (totals.unknownChange > 0)
        text += QStringLiteral("；") + QString::number(totals.unknownChange) +
                QStringLiteral("个宝贝的现价未知，发送前先读取");
    return text;
}

PricePreviewDialog::PricePreviewDialog(const QString &caption, QList<PricePreviewRow> rows, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgPricePreview"));
    setWindowTitle(caption);
    // Summed before the move below: once the rows are moved into the model, this list is left
    // empty.
    for (const PricePreviewRow &r : rows)
        m_totals.add(r.plan);
    m_model = new PricePreviewModel(std::move(rows), this);

    auto *layout = new QVBoxLayout(this);
    lblPriceTotals = label("lblPriceTotals", totalsText(m_totals));
    layout->addWidget(lblPriceTotals);
    tblPricePreview = named(new QTableView, "tblPricePreview", QStringLiteral("改价预览"));
    tblPricePreview->setModel(m_model);
    tblPricePreview->verticalHeader()->setDefaultSectionSize(20);
    tblPricePreview->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tblPricePreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPricePreview->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblPricePreview->setWordWrap(false);
    // One width per Column in enum order; the array must stay as long as ColumnCount.
    const int widths[] = {100, 200, 70, 70, 70, 70};
    for (int c = 0; c < PricePreviewModel::ColumnCount; ++c)
        tblPricePreview->setColumnWidth(c, widths[c]);
    // A new price is a short number; the column grows only as far as the
    // reasons of skipped rows need (their full text is the tool tip).
    const int newPriceWidth = std::max({widths[PricePreviewModel::ColNewPrice],
                                        tblPricePreview->horizontalHeader()->sectionSizeHint(PricePreviewModel::ColNewPrice),
                                        static_cast<QAbstractItemView *>(tblPricePreview)->sizeHintForColumn(PricePreviewModel::ColNewPrice)});
    // Capped at 340 so a long skip reason cannot push the other columns out of view.
    tblPricePreview->setColumnWidth(PricePreviewModel::ColNewPrice, std::min(newPriceWidth, 340));
    layout->addWidget(tblPricePreview, 1);

    btnPriceConfirm = button("btnPriceConfirm", QStringLiteral("确认修改"));
    btnPriceCancel = button("btnPriceCancel", QStringLiteral("取消"));
    // Nothing to send: only cancel.
    btnPriceConfirm->setEnabled(m_totals.sending > 0);
    // Cancel is the default button, so pressing Enter never sends prices.
    btnPriceCancel->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnPriceConfirm);
    buttons->addWidget(btnPriceCancel);
    layout->addLayout(buttons);
    connect(btnPriceConfirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnPriceCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(960, 560);
}

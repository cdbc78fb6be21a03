// The window thread's cost of showing one group of newly listed rows (40,
// one list page) in the item grid when N rows are already there: the model
// announces the group, the tree view lays all rows out again, then repaints
// what is on screen. A listing pays this every tenth of a second, so it
// bounds how smooth the window can stay.
//
// Three set-ups side by side: the grid as the item page builds it
// (ItemGridView: the model sorts itself, cell texts laid out once by
// ItemGridDelegate, the screen left as it is when rows arrive below it), a
// plain tree view with the default delegate, and the earlier grid (a
// sorting proxy between model and view, default delegate).
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/gui_grid_layout_bench
// (offscreen is the default when unset). The second argument: 1 = layout
// only, 2 = layout and the repaint it leads to, 3 = that repaint alone. On a busy machine, instruction counts tell
// the set-ups apart better than times: run it under
// `valgrind --tool=callgrind` with --benchmark_filter=<one case> and
// --benchmark_min_time=20x, then 40x; the difference over 20 is one group.
#include "items/ItemGridView.h"
#include "items/ItemModel.h"
#include "worker/LocalTimeZone.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <memory>

namespace {

SellerItem sample(int i)
{
    SellerItem item;
    item.itemId = QString::number(520000000000LL + i);
    // Titles as long as the marketplace's (30 characters).
    item.title = QStringLiteral("春季新款韩版宽松显瘦百搭纯棉短袖T恤女装上衣潮流%1号").arg(i % 1000);
    item.price = 10 + i % 500;
    item.stock = i % 30;
    item.sellCount = i % 7;
    item.postTime = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(i);
    return item;
}

enum class Grid { AsBuilt, DefaultDelegate, SortingProxy };

void announceGroup(benchmark::State &state, Grid grid)
{
    const int shown = int(state.range(0));
    const bool repaint = state.range(1) > 1;
    const bool repaintOnly = state.range(1) == 3;
    ItemModel model;
    QSortFilterProxyModel sorter;
    std::unique_ptr<QTreeView> owned;
    if (grid == Grid::AsBuilt) {
        owned = std::make_unique<ItemGridView>(&model);
    } else {
        owned = std::make_unique<QTreeView>();
        owned->setUniformRowHeights(true);
        owned->setAlternatingRowColors(true);
        owned->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d8d8d8; }"));
        if (grid == Grid::SortingProxy) {
            sorter.setSourceModel(&model);
            sorter.setSortRole(Qt::UserRole);
            sorter.setDynamicSortFilter(false);
            owned->setModel(&sorter);
        } else {
            owned->setModel(&model);
        }
        if (grid == Grid::DefaultDelegate)
            owned->setItemDelegate(new QStyledItemDelegate(owned.get()));
        owned->setSortingEnabled(true);
        owned->sortByColumn(-1, Qt::AscendingOrder);
        for (int c = 0; c < ItemModel::ColumnCount; ++c)
            owned->setColumnWidth(c, ItemModel::columnWidth(c));
    }
    QTreeView &view = *owned;
    view.resize(900, 600);
    view.show();
    model.setGroupedAnnouncements(true);
    int next = 0;
    while (next < shown)
        model.appendRow(sample(next++), false);
    model.setGroupedAnnouncements(false);
    QApplication::processEvents(); // shown and exposed, so repaints paint
    view.doItemsLayout();
    view.viewport()->repaint();
    for (auto _ : state) {
        state.PauseTiming();
        model.setGroupedAnnouncements(true);
        for (int i = 0; i < 40; ++i)
            model.appendRow(sample(next++), false);
        if (!repaintOnly)
            state.ResumeTiming();
        model.setGroupedAnnouncements(false);
        view.doItemsLayout();
        if (repaintOnly)
            state.ResumeTiming();
        if (repaint) // the repaint the layout asked for, if any
            QApplication::processEvents();
    }
}

void BM_GridAsBuilt(benchmark::State &state) { announceGroup(state, Grid::AsBuilt); }
void BM_GridDefaultDelegate(benchmark::State &state) { announceGroup(state, Grid::DefaultDelegate); }
void BM_GridSortingProxy(benchmark::State &state) { announceGroup(state, Grid::SortingProxy); }
BENCHMARK(BM_GridAsBuilt)->ArgsProduct({{10000, 100000}, {1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridDefaultDelegate)->ArgsProduct({{10000, 100000}, {1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSortingProxy)->ArgsProduct({{10000, 100000}, {1, 2, 3}})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program does at start-up
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

// Storing a listing into the item table of a real keyed database file, the
// grouping mode's title lookup, and reading list pages.
//
// Run: <build>/bin/items_store_bench [--benchmark_filter=...]
// The keyed database file built beside the program is copied to a
// temporary folder for each run.
#include "items/ListPageParser.h"
#include "items/SellerItemsTable.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "worker/LocalTimeZone.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct BenchDatabase
{
    QTemporaryDir dir;
    store::Database db;

    bool open()
    {
        const QString path = dir.filePath(u"kwdba.dat"_s);
        if (!QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, path))
            return false;
        return db.open(path, QString::fromLatin1(store::kDatabasePassword));
    }
};

SellerItem makeItem(int i)
{
    SellerItem it;
    it.itemId = QString::number(600000000000LL + i);
    // Groups of about 14 rows share a title; the first 10 characters tell
    // the groups apart.
    it.title = u"款"_s + QString::number(100000 + i % 7000) + u" 夏季新款 纯棉短袖T恤 男士宽松百搭"_s;
    it.itemUrl = u"http://item.taobao.com/item.htm?id="_s + it.itemId;
    it.price = 19.9 + (i % 500);
    it.stock = i % 300;
    it.sellCount = i % 50;
    it.postTime = QDateTime(QDate(2023, 1, 1).addDays(i % 365), QTime(10, i % 60));
    it.merchantCode = QString::number(500000000000LL + i);
    return it;
}

// A whole listing: empty the table, open it, store every row in batches and
// hand each stored row to a grid stand-in, as the item worker does.
void BM_StoreListing(benchmark::State &state)
{
    const int rows = int(state.range(0));
    BenchDatabase bench;
    if (!bench.open()) {
        state.SkipWithError("no database file beside the benchmark");
        return;
    }
    std::vector<SellerItem> items;
    items.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i)
        items.push_back(makeItem(i));

    int failures = 0;
    items::SellerItemsTable table(bench.db, [&](const QString &) { ++failures; });
    const bool show = state.range(1) != 0;
    qint64 shownPrice = 0;
    const items::SellerItemsTable::ShowFn showFn = [&](const SellerItem &stored) {
        shownPrice += qint64(stored.price);
    };
    // The worker's own connection settings and its batches.
    items::SellerItemsTable::tuneOwnConnection(bench.db);
    for (auto _ : state) {
        table.ClearItemTable();
        table.OpenItemTable();
        // One batch per list page of 40 rows, as the listing stores them.
        for (size_t i = 0; i < items.size(); ++i) {
            table.beginBatch();
            table.storeItem(items[i], u"卖家"_s, -1, show ? showFn : items::SellerItemsTable::ShowFn());
            if (i % 40 == 39)
                table.commitBatch();
        }
        table.commitBatch();
    }
    benchmark::DoNotOptimize(shownPrice);
    if (failures > 0)
        state.SkipWithError("rows failed to store");
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}
BENCHMARK(BM_StoreListing)
    ->Args({20000, 1})
    ->Args({20000, 0})
    ->ArgNames({"rows", "show"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// One title lookup of the grouping mode against a full table.
void BM_TitleLookup(benchmark::State &state)
{
    BenchDatabase bench;
    if (!bench.open()) {
        state.SkipWithError("no database file beside the benchmark");
        return;
    }
    items::SellerItemsTable table(bench.db, {});
    table.ClearItemTable();
    table.OpenItemTable();
    for (int i = 0; i < 100000; ++i)
        table.storeItem(makeItem(i), u"卖家"_s);

    const int leading = int(state.range(0));
    int i = 0;
    int found = 0;
    for (auto _ : state) {
        const auto row = table.findFirstByTitle(makeItem(i++ % 100000).title, leading);
        found += row.has_value() ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_TitleLookup)->Arg(0)->Arg(10)->ArgName("leadingChars")->Unit(benchmark::kMicrosecond);

QString listPage(int rows)
{
    QString page = u"<html><head><title>出售中的宝贝</title></head><body>\n"
                   u"<input type=\"hidden\" name=\"_tb_token_\" value=\"e3b1f\" />\n<table><tbody>\n"_s;
    page += QString(11000, u' ');
    for (int i = 0; i < rows; ++i) {
        const SellerItem it = makeItem(i);
        page += u"<tr class=\"goods-sid "_s + it.itemId + u"\">\n<td><input type=\"checkbox\" itemIds=\""_s + it.itemId
            + u"\" data-num=\"5\" /></td>\n<td><a href=\"https://item.taobao.com/item.htm?id="_s + it.itemId
            + u"\" title=\""_s + it.title + u"\">"_s + it.title + u"</a><p>商家编码："_s + it.merchantCode
            + u"</p></td>\n<td><span class=\"price-now\" data-field=\"price\">59.00</span></td>\n"
              u"<td><span class=\"itemnum\">5</span></td>\n<td width=\"10%\" align=\"right\">12</td>\n"
              u"<td>2023-05-01<br />12:30</td>\n<td class=\"col-right\"><a class=\"copy-link\">复制</a></td></tr>\n"_s;
    }
    page += u"</tbody></table><script>var c = {lastPage: 500, pageSize: 40};</script></body></html>"_s;
    return page;
}

void BM_ParseItemPage(benchmark::State &state)
{
    const QString page = listPage(int(state.range(0)));
    items::ListPageParser parser;
    items::ListPageParser::Callbacks callbacks;
    int rows = 0;
    callbacks.row = [&](const SellerItem &) { ++rows; };
    for (auto _ : state) {
        items::ListingState listing;
        benchmark::DoNotOptimize(parser.ParseItemPage(page, listing, callbacks));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * page.size() * 2);
}
BENCHMARK(BM_ParseItemPage)->Arg(40)->Arg(20000)->ArgName("rows")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program does at start-up
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

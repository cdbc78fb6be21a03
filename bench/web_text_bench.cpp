// Text helpers on a seller-centre-sized page (about 200 KB).
#include "web/BlockedPage.h"
#include "web/Charset.h"
#include "web/TBTools.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <iconv.h>

namespace {

using namespace Qt::StringLiterals;

// Adds rows 50 at a time and re-encodes the whole page to check its GBK size, so the result can
// exceed minBytesGbk by up to 50 rows.
QString makePage(qsizetype minBytesGbk)
{
    QString page = u"<html><head><title>出售中的宝贝</title></head><body>\r\n"_s;
    int i = 0;
    while (Charset::encodeGbk(page).size() < minBytesGbk) {
        for (int k = 0; k < 50; ++k, ++i) {
            page += u"<tr class=\"item\"><td class=\"title\"><a href=\"//item.taobao.com/item.htm?id="_s
                + QString::number(5000000 + i) + u"\">夏季新款 男装 纯棉 T恤 编号"_s + QString::number(i)
                + u"</a></td><td class=\"price\">￥59.00</td><td>库存：12</td></tr>\r\n"_s;
        }
    }
    // Appended after the loop so the page-count marker is always the last text on the page.
    page += u"<DIV CLASS=\"Page-Info\">共 17 页</div></body></html>"_s;
    return page;
}

const QString &page()
{
    // Built once, on first use, and shared by every benchmark below.
    static const QString p = makePage(200 * 1024);
    return p;
}

const QByteArray &pageGbk()
{
    static const QByteArray b = Charset::encodeGbk(page());
    return b;
}

// Worst realistic case: the marker sits at the very end of the page.
void BM_GetStrBetween_MarkerAtEnd(benchmark::State &state)
{
    const QString &p = page();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetStrBetween(p, u"<div class=\"page-info\">共 ", u" 页"));
    // Bytes are counted as UTF-16 units × 2.
    state.SetBytesProcessed(int64_t(state.iterations()) * p.size() * 2);
}
BENCHMARK(BM_GetStrBetween_MarkerAtEnd);

// Reference: the upper-cased-copy definition with Qt's exact search.
void BM_UpperCopyThenIndexOf_MarkerAtEnd(benchmark::State &state)
{
    const QString &p = page();
    for (auto _ : state) {
        // The upper-cased copy is made inside the loop, so its allocation is part of the time.
        const QString up = p.toUpper();
        benchmark::DoNotOptimize(up.indexOf(u"<DIV CLASS=\"PAGE-INFO\">共 "));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * p.size() * 2);
}
BENCHMARK(BM_UpperCopyThenIndexOf_MarkerAtEnd);

void BM_GetStrBetween_SingleUnitMarkers(benchmark::State &state)
{
    const QString &p = page();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetStrBetween(p, u"共", u"页"));
    state.SetBytesProcessed(int64_t(state.iterations()) * p.size() * 2);
}
BENCHMARK(BM_GetStrBetween_SingleUnitMarkers);

void BM_DecodeGbk(benchmark::State &state)
{
    const QByteArray &b = pageGbk();
    for (auto _ : state)
        benchmark::DoNotOptimize(Charset::decodeGbk(b));
    state.SetBytesProcessed(int64_t(state.iterations()) * b.size());
}
BENCHMARK(BM_DecodeGbk);

void BM_DecodeUtf8_Iconv(benchmark::State &state)
{
    const QByteArray b = page().toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(Charset::decodeUtf8(b));
    state.SetBytesProcessed(int64_t(state.iterations()) * b.size());
}
BENCHMARK(BM_DecodeUtf8_Iconv);

void BM_DecodeUtf8_Qt(benchmark::State &state)
{
    const QByteArray b = page().toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(QString::fromUtf8(b));
    state.SetBytesProcessed(int64_t(state.iterations()) * b.size());
}
BENCHMARK(BM_DecodeUtf8_Qt);

// What a descriptor per call would add to every decode.
void BM_IconvOpenClose(benchmark::State &state)
{
    for (auto _ : state) {
        // Only opening and closing the descriptor is timed; no text is converted.
        iconv_t cd = iconv_open("UTF-16LE", "GBK");
        benchmark::DoNotOptimize(cd);
        iconv_close(cd);
    }
}
BENCHMARK(BM_IconvOpenClose);

void BM_DecodeGbk_SmallReply(benchmark::State &state)
{
    // A 300-byte reply reports time per call only, with no byte rate.
    const QByteArray b = pageGbk().left(300);
    for (auto _ : state)
        benchmark::DoNotOptimize(Charset::decodeGbk(b));
}
BENCHMARK(BM_DecodeGbk_SmallReply);

void BM_URLEncodeAnsi(benchmark::State &state)
{
    const QString value = u"夏季新款 男装 纯棉 T恤 好评！谢谢惠顾~"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(URLEncodeAnsi(value));
}
BENCHMARK(BM_URLEncodeAnsi);

} // namespace

// Every page a worker reads is looked at for login and blocked-page
// markers; a list page carries none of them.
void BM_ReadPageMarkers(benchmark::State &state)
{
    const QString &p = page();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadPageMarkers(p));
    state.SetBytesProcessed(state.iterations() * p.size() * 2);
}
BENCHMARK(BM_ReadPageMarkers);

// BENCHMARK_MAIN supplies main, and no QCoreApplication is created here.
BENCHMARK_MAIN();

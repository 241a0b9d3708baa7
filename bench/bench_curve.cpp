// Cost of the live curve per cuff pressure sample: adding the point to the
// bounded store, and repainting the plot with all the points it holds.
// The plot is a real QCustomPlot of the form's size, shown on Qt's
// offscreen platform, so a replot draws into a raster backing store as it
// would on screen (minus the copy to the display).

#include "curveplot.h"

#include <QApplication>
#include <QLabel>
#include <qcustomplot.h>

#include <benchmark/benchmark.h>

namespace {

// Keys wrap after maxKey; span stays 200 as long as no restart comes.
constexpr qint32 span = 200;

double pressureOf(long long i)
{
    return double(40 + i % 260);
}

// Adding samples one after another, as the decoder does: keys 0, 1, ...,
// 65534, 0, ... Each lap's first sample erases (0, 200].
void BM_CurvePointsAdd(benchmark::State &state)
{
    CurvePoints points;
    qint32 key = 0;
    long long i = 0;
    for (auto _ : state) {
        points.add(key, pressureOf(i++), span);
        key = key == CurvePoints::maxKey ? 0 : key + 1;
    }
    benchmark::DoNotOptimize(points.size());
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["points"] = points.size();
}
BENCHMARK(BM_CurvePointsAdd);

// appendCurveSample: the label's text and the key bookkeeping on top of add.
void BM_AppendCurveSample(benchmark::State &state)
{
    QLabel label;
    CurvePoints points;
    CurveState curve;
    long long i = 0;
    for (auto _ : state) {
        curve.pressure = qint32(pressureOf(i++));
        appendCurveSample(&label, &points, &curve);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AppendCurveSample);

// One sample added, then one refreshCurvePlot (the changed key copied into
// the graph) and the curve's repaint that would follow it within one screen
// refresh, done at once here (CurveRepainter::repaintNow), with the store holding
// about `range(0)` points: what the console does for a read that carries a
// single frame. Below one lap of keys, the keys restart at 0 after the
// prefilled ones, as a curve restart frame makes them, so the store keeps
// about its size; from one lap on, keys run on and wrap. The largest case
// is the bound the store keeps for ever once two laps of keys have gone by.
void BM_RefreshCurvePlot(benchmark::State &state)
{
    QCustomPlot plot;
    CurveState curve;
    setupCurvePlot(&plot, &curve);
    plot.resize(531, 301); // DataPlot_1 in the main window's form
    plot.show();
    QLabel label;
    CurvePoints points;
    const long long wanted = state.range(0);
    long long i = 0;
    for (; points.size() < wanted && i < 4LL * CurvePoints::keyCount; ++i) {
        curve.pressure = qint32(pressureOf(i));
        appendCurveSample(&label, &points, &curve);
    }
    const bool fullLap = points.size() >= CurvePoints::keyCount;
    const qint32 lastKey = fullLap ? CurvePoints::maxKey : curve.nextKey - 1;
    refreshCurvePlot(&plot, &points);
    QCoreApplication::processEvents();
    auto *repainter = plot.findChild<CurveRepainter *>();
    for (auto _ : state) {
        if (curve.nextKey > lastKey) {
            curve.nextKey = 0;
            curve.span = span;
        }
        curve.pressure = qint32(pressureOf(i++));
        appendCurveSample(&label, &points, &curve);
        refreshCurvePlot(&plot, &points);
        repainter->repaintNow();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["points"] = points.size();
}
BENCHMARK(BM_RefreshCurvePlot)
    ->Arg(1)
    ->Arg(200)
    ->Arg(10000)
    ->Arg(CurvePoints::keyCount)
    ->Arg(CurvePoints::maxPoints - 1)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

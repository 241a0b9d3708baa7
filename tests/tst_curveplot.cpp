#include "curveplot.h"
#include "paintcheck.h"

#include <QtTest>
#include <QLabel>
#include <qcustomplot.h>

#include <random>

namespace {

// The graph's points as (key, value) pairs in the order the graph holds them.
QVector<QPointF> graphPoints(QCustomPlot &plot)
{
    QVector<QPointF> out;
    const auto data = plot.graph(0)->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        out.append(QPointF(it->key, it->value));
    return out;
}

} // namespace

class TestCurvePlot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setup();
    void axesFollow();
    void firstSample();
    void sampleAboveSpanErasesNothing();
    void keyWraps();
    void laterPassErasesUpToSpan();
    void sameKeyNewestFirst();
    void restartWithoutSampleChangesNothing();
    void pointsStayBounded();
    void incrementalRefreshMatchesPoints();
    void refreshShowsWithinOneInterval();
    void quietScreenMatchesFullReplot_data();
    void quietScreenMatchesFullReplot();

private:
    // Adds samples with the given pressures, then refreshes once.
    void feed(std::initializer_list<int> pressures);
    // Shows the plot as a window of its own and waits until it is on screen.
    void showPlot();

    std::unique_ptr<QCustomPlot> plot;
    std::unique_ptr<QLabel> label;
    std::unique_ptr<CurvePoints> points;
    CurveState state;
};

void TestCurvePlot::init()
{
    plot = std::make_unique<QCustomPlot>();
    plot->resize(531, 301);
    label = std::make_unique<QLabel>(QStringLiteral("Value"));
    points = std::make_unique<CurvePoints>();
    state = CurveState();
    setupCurvePlot(plot.get(), &state);
}

void TestCurvePlot::cleanup()
{
    plot.reset();
    label.reset();
    points.reset();
}

void TestCurvePlot::feed(std::initializer_list<int> pressures)
{
    for (int p : pressures) {
        state.pressure = p;
        appendCurveSample(label.get(), points.get(), &state);
    }
    refreshCurvePlot(plot.get(), points.get());
}

void TestCurvePlot::setup()
{
    QCOMPARE(plot->notAntialiasedElements(), QCP::AntialiasedElements(QCP::aeAll));
    QCOMPARE(plot->antialiasedElements(), QCP::AntialiasedElements(QCP::aeNone));
    QVERIFY(plot->xAxis->tickLabelFont().styleStrategy() & QFont::NoAntialias);
    QVERIFY(plot->yAxis->tickLabelFont().styleStrategy() & QFont::NoAntialias);
    QCOMPARE(plot->graphCount(), 1);
    QCOMPARE(plot->graph(0)->keyAxis(), plot->xAxis);
    QCOMPARE(plot->graph(0)->valueAxis(), plot->yAxis);
    QCOMPARE(plot->graph(0)->pen().color(), QColor(Qt::blue));
    QCOMPARE(plot->graph(0)->lineStyle(), QCPGraph::lsLine);
    QCOMPARE(plot->graph(0)->dataCount(), 0);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2})
        QVERIFY(axis->visible());
    QVERIFY(plot->xAxis->tickLabels());
    QVERIFY(plot->yAxis->tickLabels());
    QVERIFY(!plot->xAxis2->tickLabels());
    QVERIFY(!plot->yAxis2->tickLabels());
    QCOMPARE(int(plot->interactions()), 0x0B);
    QCOMPARE(plot->xAxis->range(), QCPRange(0, 200));
    QCOMPARE(plot->yAxis->range(), QCPRange(0, 300));
    QCOMPARE(plot->xAxis2->range(), QCPRange(0, 200));
    QCOMPARE(plot->yAxis2->range(), QCPRange(0, 300));
}

void TestCurvePlot::axesFollow()
{
    plot->xAxis->setRange(50, 120);
    plot->yAxis->setRange(-10, 40);
    QCOMPARE(plot->xAxis2->range(), QCPRange(50, 120));
    QCOMPARE(plot->yAxis2->range(), QCPRange(-10, 40));
}

void TestCurvePlot::firstSample()
{
    feed({137});
    QCOMPARE(label->text(), QStringLiteral("137"));
    QCOMPARE(graphPoints(*plot), (QVector<QPointF>{{0, 137}}));
    QCOMPARE(state.nextKey, 1);
}

void TestCurvePlot::sampleAboveSpanErasesNothing()
{
    feed({10, 11, 12});
    state.nextKey = 300;
    feed({30});
    state.nextKey = 250;
    feed({25});
    QCOMPARE(graphPoints(*plot), (QVector<QPointF>{{0, 10}, {1, 11}, {2, 12}, {250, 25}, {300, 30}}));
    QCOMPARE(state.nextKey, 251);
}

void TestCurvePlot::keyWraps()
{
    state.nextKey = 65533;
    feed({1, 2, 3});
    QCOMPARE(graphPoints(*plot), (QVector<QPointF>{{0, 3}, {65533, 1}, {65534, 2}}));
    QCOMPARE(state.nextKey, 1);
}

void TestCurvePlot::laterPassErasesUpToSpan()
{
    // A first pass over keys 0..300.
    for (int k = 0; k <= 300; ++k) {
        state.pressure = 1000 + k;
        appendCurveSample(label.get(), points.get(), &state);
    }
    // Curve restart, then the first sample of the new pass.
    state.span = 200;
    state.nextKey = 0;
    feed({5});
    const QVector<QPointF> got = graphPoints(*plot);
    QCOMPARE(got.size(), 2 + 100);
    // The new point stands before the older one at key 0 ...
    QCOMPARE(got[0], QPointF(0, 5));
    QCOMPARE(got[1], QPointF(0, 1000));
    // ... and the next older point is the first above the span.
    QCOMPARE(got[2], QPointF(201, 1201));
    QCOMPARE(got.last(), QPointF(300, 1300));
    // The pass goes on over the empty part of the window.
    feed({6});
    QCOMPARE(graphPoints(*plot)[2], QPointF(1, 6));
    QCOMPARE(graphPoints(*plot).size(), 103);
}

void TestCurvePlot::sameKeyNewestFirst()
{
    feed({100});
    state.nextKey = 0;
    feed({200});
    QCOMPARE(graphPoints(*plot), (QVector<QPointF>{{0, 200}, {0, 100}}));
    // A third pass keeps the two newest.
    state.nextKey = 0;
    feed({300});
    QCOMPARE(graphPoints(*plot), (QVector<QPointF>{{0, 300}, {0, 200}}));
}

void TestCurvePlot::restartWithoutSampleChangesNothing()
{
    feed({50, 60, 70});
    const QVector<QPointF> before = graphPoints(*plot);
    state.span = 200;
    state.nextKey = 0;
    QCOMPARE(graphPoints(*plot), before);
    QCOMPARE(label->text(), QStringLiteral("70"));
}

void TestCurvePlot::pointsStayBounded()
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pressure(0, 300);
    std::uniform_int_distribution<int> restartEvery(1, 100000);
    int maxSeen = 0;
    for (int i = 0; i < 600000; ++i) {
        if (restartEvery(random) <= 3) {
            state.span = 200;
            state.nextKey = 0;
        }
        state.pressure = pressure(random);
        appendCurveSample(label.get(), points.get(), &state);
        maxSeen = std::max(maxSeen, points->size());
    }
    QVERIFY(maxSeen <= CurvePoints::maxPoints);
    QVERIFY(maxSeen > CurvePoints::keyCount); // several passes did overlap
    refreshCurvePlot(plot.get(), points.get());
    QCOMPARE(plot->graph(0)->dataCount(), points->size());
    // Keys ascend; no key outside 0..65534.
    const QVector<QPointF> got = graphPoints(*plot);
    for (int i = 1; i < got.size(); ++i)
        QVERIFY(got[i - 1].x() <= got[i].x());
    QVERIFY(got.first().x() >= 0 && got.last().x() <= CurvePoints::maxKey);
}

// However samples, restarts and refreshes interleave, the graph holds
// exactly the points, in order, after each refresh.
void TestCurvePlot::incrementalRefreshMatchesPoints()
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pressure(0, 300);
    std::uniform_int_distribution<int> batch(1, 2000);
    std::uniform_int_distribution<int> percent(0, 99);
    int refreshes = 0;
    for (long long sample = 0; sample < 300000; ++refreshes) {
        if (percent(random) < 2) {
            state.span = 200;
            state.nextKey = 0;
        }
        for (int n = batch(random); n > 0; --n, ++sample) {
            state.pressure = pressure(random);
            appendCurveSample(label.get(), points.get(), &state);
        }
        refreshCurvePlot(plot.get(), points.get());
        QVector<QPointF> expected;
        points->forEach([&expected](double key, double value) { expected.append(QPointF(key, value)); });
        QCOMPARE(graphPoints(*plot), expected);
    }
    QVERIFY(refreshes > 100);
}

void TestCurvePlot::showPlot()
{
    plot->show();
    QVERIFY(QTest::qWaitForWindowExposed(plot.get()));
    // The first layout, which the plot does on showing, is a queued replot.
    QTRY_VERIFY(plot->graph(0)->realVisibility() && !plot->axisRect()->rect().isEmpty());
}

// The data of a read is in the graph when the refresh returns (the tests
// above check that); the screen shows it no later than one refresh interval
// of the screen after the read, and reads within one interval share one
// repaint.
void TestCurvePlot::refreshShowsWithinOneInterval()
{
    showPlot();
    auto *repainter = plot->findChild<CurveRepainter *>();
    QVERIFY(repainter);
    const double rate = plot->screen()->refreshRate();
    QCOMPARE(repainter->refreshIntervalMs(), rate >= 1 ? int(1000 / rate) : 16);
    PaintCounter counter;
    plot->installEventFilter(&counter);

    // A quiet plot shows the first read at once, inside the refresh.
    QTRY_VERIFY(!repainter->repaintPending());
    QTRY_VERIFY(repainter->msSinceRepaint() >= repainter->refreshIntervalMs()); // quiet for an interval
    counter.paints = 0;
    // A new sample repaints the curve alone, not the whole plot.
    QSignalSpy replots(plot.get(), &QCustomPlot::beforeReplot);
    feed({120});
    QCOMPARE(counter.paints, 1);
    QVERIFY(!repainter->repaintPending());

    // Reads that follow are on screen at once or within one interval, and
    // however fast they come there is at most one repaint per interval.
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 40; ++i) {
        const int before = counter.paints;
        feed({130 + i});
        QVERIFY(counter.paints > before
                || (repainter->repaintPending() && repainter->msUntilRepaint() <= repainter->refreshIntervalMs()));
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(!repainter->repaintPending());
    QVERIFY(counter.paints >= 2);
    QVERIFY(counter.paints - 1 <= 1 + burst.elapsed() / repainter->refreshIntervalMs());
    QCOMPARE(replots.count(), 0);
}

// What is on screen once the line is quiet is exactly what a full replot
// of the same data shows, however the samples came in.
void TestCurvePlot::quietScreenMatchesFullReplot_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("perRead");
    QTest::addColumn<int>("startKey");
    QTest::addColumn<bool>("panned");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("repaintEachRead");

    // Either every read is on screen before the next one comes, or reads
    // come as fast as the event loop takes them and share repaints.
    QTest::newRow("first pass, one sample per read") << 150 << 1 << 0 << false << false << 0 << true;
    QTest::newRow("first pass, fast reads") << 150 << 1 << 0 << false << false << 0 << false;
    QTest::newRow("beyond the key range, reads of 7") << 400 << 7 << 0 << false << false << 0 << true;
    QTest::newRow("wrap, the next pass erases") << 300 << 3 << 65400 << false << false << 0 << true;
    QTest::newRow("range changed without a replot") << 200 << 5 << 0 << true << false << 0 << true;
    QTest::newRow("selected curve") << 120 << 2 << 0 << false << true << 0 << true;
    QTest::newRow("keys jump ahead, then back") << 90 << 1 << 0 << false << false << 70 << true;
}

void TestCurvePlot::quietScreenMatchesFullReplot()
{
    QFETCH(int, samples);
    QFETCH(int, perRead);
    QFETCH(int, startKey);
    QFETCH(bool, panned);
    QFETCH(bool, selected);
    QFETCH(int, gap);
    QFETCH(bool, repaintEachRead);

    showPlot();
    auto *repainter = plot->findChild<CurveRepainter *>();
    QVERIFY(repainter);
    QTRY_VERIFY(!repainter->repaintPending());
    const QImage empty = onScreen(*plot);

    state.nextKey = startKey;
    // Pressures sweep 0 .. 330, so points lie on the bottom edge and above
    // the top one too.
    for (int i = 0; i < samples; ++i) {
        state.pressure = (i * 37) % 331;
        appendCurveSample(label.get(), points.get(), &state);
        if (state.nextKey == 0) {
            state.span = 200; // a new pass
        }
        if ((i + 1) % perRead == 0 || i + 1 == samples) {
            refreshCurvePlot(plot.get(), points.get());
            if (repaintEachRead)
                repainter->repaintNow(); // what the pending repaint does, without the wait
            QCoreApplication::processEvents();
        }
        if (gap && i == samples / 3)
            state.nextKey += gap; // a line across the gap
        if (gap && i == 2 * samples / 3)
            state.nextKey -= gap / 2; // and a point inside it
        if (panned && i == samples / 2)
            plot->xAxis->setRange(30, 170); // no replot: the next repaint must show it
        if (selected && i == samples / 2) {
            plot->graph(0)->setSelection(QCPDataSelection(plot->graph(0)->data()->dataRange()));
            plot->replot();
        }
    }
    QTRY_VERIFY(!repainter->repaintPending());
    const QImage shown = onScreen(*plot);
    QVERIFY(shown != empty);

    // The reference: a plot of its own with the same data and view, drawn
    // by the plot library alone in one full replot.
    QCustomPlot reference;
    CurveState referenceState;
    setupCurvePlot(&reference, &referenceState);
    delete reference.findChild<CurveRepainter *>();
    reference.resize(plot->size());
    reference.graph(0)->setData(plot->graph(0)->data());
    reference.graph(0)->setSelection(plot->graph(0)->selection());
    reference.xAxis->setRange(plot->xAxis->range());
    reference.yAxis->setRange(plot->yAxis->range());
    reference.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reference));
    reference.replot(QCustomPlot::rpImmediateRefresh);
    const QImage expected = onScreen(reference);
    QCOMPARE(shown.size(), expected.size());
    if (shown != expected) {
        shown.save(QDir::temp().filePath("tst_curveplot-shown.png"));
        expected.save(QDir::temp().filePath("tst_curveplot-expected.png"));
        QFAIL("the plot on screen differs from a full replot (images saved in the temporary directory)");
    }
}

QTEST_MAIN(TestCurvePlot)
#include "tst_curveplot.moc"

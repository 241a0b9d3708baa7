#ifndef CURVEPLOT_H
#define CURVEPLOT_H

#include "labeltextrecord.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <vector>

class CurveReadout;
class PlotLayerImages;
class QCustomPlot;
class QLabel;

// Bookkeeping of the live cuff pressure curve.
struct CurveState
{
    qint32 pressure = 0; // latest sample, mmHg (the module's unsigned 16-bit value)
    qint64 micros = 0;   // when the latest sample arrived, µs since its session's start
    qint32 nextKey = 0;  // key the next sample gets: 0 .. maxKey, then 0 again
    qint32 span = 200;   // a sample at nextKey erases older points in (nextKey, span]
    qint32 xUpper = 200; // key axis at set-up
    qint32 xLower = 0;
    qint32 yUpper = 300; // value axis at set-up, mmHg
    qint32 yLower = 0;
};

// The points of the curve, kept per key so that adding a sample costs the
// same however many points the curve holds.
//
// Keys are the integers 0 .. maxKey. Adding a sample at key K puts it first
// among the points at K (in key order a new point stands before older points
// with the same key), keeps at most the newest older point at K, and erases
// every point with a key in (K, span]. So the curve never holds more than
// maxPoints points, whatever the sequence of samples.
class CurvePoints
{
public:
    static constexpr qint32 maxKey = 0xFFFE;
    static constexpr int keyCount = maxKey + 1;
    static constexpr int maxPoints = 2 * keyCount;

    CurvePoints();

    // `micros` is when the sample arrived, kept with its point.
    void add(qint32 key, double value, qint32 span, qint64 micros = 0);
    int size() const { return count; }

    // Points with keys in [fromKey, toKey], in key order; among equal keys
    // the newest first.
    template<typename Visit>
    void forEach(int fromKey, int toKey, Visit visit) const
    {
        for (int k = std::max(fromKey, lowKey); k <= std::min(toKey, highKey); ++k) {
            const Slot &s = keySlots[std::size_t(k)];
            for (int i = 0; i < s.used; ++i)
                visit(double(k), s.values[i]);
        }
    }
    template<typename Visit>
    void forEach(Visit visit) const
    {
        forEach(0, maxKey, visit);
    }
    // Every point in the same order, with its arrival time:
    // visit(key, value, micros).
    template<typename Visit>
    void forEachWithTime(Visit visit) const
    {
        for (int k = lowKey; k <= highKey; ++k) {
            const Slot &s = keySlots[std::size_t(k)];
            for (int i = 0; i < s.used; ++i)
                visit(double(k), s.values[i], s.micros[i]);
        }
    }

    // The keys whose points changed since the last clearChanges(): a view
    // that mirrors these points only needs to redo that range.
    bool hasChanges() const { return changedFrom <= changedTo; }
    int firstChangedKey() const { return changedFrom; }
    int lastChangedKey() const { return changedTo; }
    void clearChanges();

private:
    struct Slot
    {
        double values[2];
        qint64 micros[2] = {0, 0};
        qint32 used = 0;
    };
    std::vector<Slot> keySlots;
    int count = 0;
    int lowKey = keyCount; // every key below holds no point
    int highKey = -1;      // every key above holds no point
    int changedFrom = keyCount;
    int changedTo = -1;
};

// Shows the curve's changes at most once per refresh interval of the plot's
// screen (60 Hz where the screen does not say): a screen shows no more, and
// a full replot per read of a fast line costs far more than the reading. A
// change is on screen within one interval: at once when the last repaint is
// an interval old, else when it will be.
//
// A curve repaint repaints only the columns whose lines changed, between
// images of the plot's other layers (PlotLayerImages), and gives the pixels
// of a full replot. Whatever changes more than the curve (a range, the
// size, a selection) goes through the plot's full replot.
class CurveRepainter : public QObject
{
    Q_OBJECT

public:
    explicit CurveRepainter(QCustomPlot *plot);
    ~CurveRepainter() override;

    // The curve's lines between the points at `fromKey` and `toKey` (both
    // points unchanged or at an end of the curve) changed: repaints them now
    // if a repaint is due, else schedules it.
    void curveChanged(double fromKey, double toKey);
    // Schedules a repaint that shows the readouts (curveChanged() does too).
    void scheduleRepaint();
    // `readout`'s new values are shown with the curve's repaint.
    void addReadout(CurveReadout *readout);
    // Repaints the curve now (what the scheduled repaint does).
    void repaintNow();

    // The refresh interval in use, in ms, from the plot's screen.
    int refreshIntervalMs() const;
    bool repaintPending() const { return timer.isActive(); }
    // Time since the last repaint, in ms (the maximum before the first).
    qint64 msSinceRepaint() const;
    // Time until the scheduled repaint, in ms (-1 when none is pending).
    int msUntilRepaint() const { return timer.isActive() ? timer.remainingTime() : -1; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool imagesUsable() const;
    QRect changedArea() const;

    QCustomPlot *plot;
    std::unique_ptr<PlotLayerImages> images;
    QTimer timer;
    QElapsedTimer sinceRepaint;
    bool replotSeen = false;   // the plot's layout has been done at least once
    bool rangeChanged = false; // an axis range changed after the last replot
    bool imagesStale = true;
    bool curveDirty = false; // the keys in [dirtyFrom, dirtyTo] need a repaint
    double dirtyFrom = 0;
    double dirtyTo = 0;
    QVector<QPointer<CurveReadout>> readouts;
};

// The pressure readout beside the curve. It paints its own background (a
// copy of what its parent paints there), so a new value repaints the label
// alone, not the group box behind it. A value set through
// appendCurveSample() is in the label's text at once and on screen with the
// curve's next repaint. Its texts, and those of labels over its edge (the
// unit), come from LabelTextRecords. Deleting this object makes the label a
// plain one.
class CurveReadout : public QObject
{
    Q_OBJECT

public:
    CurveReadout(QLabel *label, CurveRepainter *repainter);
    ~CurveReadout() override;

    // A new value is about to be set: its repaint waits for the curve's.
    void holdRepaint();
    // The curve is being repainted: so is the label, if it held a repaint.
    void releaseRepaint();

    // How many times a text was laid out and recorded, and how many paints
    // drew a recorded text, since the start (the readout and the labels
    // over its edge together).
    int textsRecorded() const;
    int paintsFromRecord() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool recording() const;

    QLabel *label; // null once the label is being destroyed
    QPointer<CurveRepainter> repainter;
    QImage backdrop;
    QPoint backdropAt;
    QSize freeMinimum; // the label's own limits, given back when this object goes
    QSize freeMaximum;
    bool rendering = false;
    bool holding = false;
    LabelTextRecord own;
    std::vector<LabelTextRecord> covering; // labels over the readout's edge
};

// Configures the plot once: no antialiasing, graph 0 in blue on the bottom
// and left axes, a full axes box whose top and right axes follow the bottom
// and left ones, drag, zoom and select with the mouse, and the initial
// ranges of `state`. Does not replot. The plot gets a CurveRepainter.
void setupCurvePlot(QCustomPlot *plot, const CurveState *state);

// Makes `label` the readout of the curve in `plot` (set up by
// setupCurvePlot): a CurveReadout, child of the label.
void setupCurveReadout(QLabel *label, QCustomPlot *plot);

// Shows state->pressure in `label`, adds it to `points` at state->nextKey
// with its arrival time state->micros (erasing (nextKey, span]) and
// advances nextKey, wrapping after maxKey.
// The plot shows the change at the next refreshCurvePlot().
void appendCurveSample(QLabel *label, CurvePoints *points, CurveState *state);

// Brings graph 0 up to date with `points` at once and has the plot's
// CurveRepainter show it (a plot without one replots at once). Graph 0 must
// hold what earlier refreshes put there: only the keys changed since then
// are redone, so a refresh costs about as much as the samples it shows, not
// as the whole curve.
void refreshCurvePlot(QCustomPlot *plot, CurvePoints *points);

#endif // CURVEPLOT_H

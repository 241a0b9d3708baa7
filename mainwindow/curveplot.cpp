#include "curveplot.h"

#include <QLabel>
#include <qcustomplot.h>

#include <algorithm>

CurvePoints::CurvePoints()
    : keySlots(std::size_t(keyCount))
{
}

void CurvePoints::add(qint32 key, double value, qint32 span)
{
    Q_ASSERT(key >= 0 && key <= maxKey);
    Slot &s = keySlots[std::size_t(key)];
    // The new point first; of the older ones only the newest stays.
    s.values[1] = s.values[0];
    s.values[0] = value;
    if (s.used < 2) {
        ++s.used;
        ++count;
    }
    lowKey = std::min(lowKey, int(key));
    highKey = std::max(highKey, int(key));
    changedFrom = std::min(changedFrom, int(key));
    changedTo = std::max(changedTo, int(key));

    // Erase (key, span]; only keys that hold points need a visit.
    const int from = std::max(int(key) + 1, lowKey);
    const int to = std::min(int(span), highKey);
    for (int k = from; k <= to; ++k) {
        Slot &e = keySlots[std::size_t(k)];
        if (e.used == 0)
            continue;
        count -= e.used;
        e.used = 0;
        changedTo = std::max(changedTo, k);
    }
    // `key` itself holds a point, so lowKey stays and highKey stops there.
    if (from <= to && to == highKey) {
        highKey = from - 1;
        while (keySlots[std::size_t(highKey)].used == 0)
            --highKey;
    }
}

void CurvePoints::clearChanges()
{
    changedFrom = keyCount;
    changedTo = -1;
}

void setupCurvePlot(QCustomPlot *plot, const CurveState *state)
{
    plot->setNotAntialiasedElements(QCP::aeAll);
    QFont font;
    font.setStyleStrategy(QFont::NoAntialias);
    plot->xAxis->setTickLabelFont(font);
    plot->yAxis->setTickLabelFont(font);
    plot->addGraph();
    plot->graph(0)->setPen(QPen(QColor(Qt::blue)));
    plot->axisRect(0)->setupFullAxesBox(false);
    QObject::connect(plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged),
                     plot->xAxis2, qOverload<const QCPRange &>(&QCPAxis::setRange));
    QObject::connect(plot->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged),
                     plot->yAxis2, qOverload<const QCPRange &>(&QCPAxis::setRange));
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables);
    // Every sample repaints the plot at once, so each paint buffer costs a
    // clear and a blend per sample. The overlay layer, which only a selection
    // rectangle would use (none is set up), shares the other layers' buffer
    // instead of keeping one of its own.
    plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    plot->xAxis->setRange(state->xLower, state->xUpper);
    plot->yAxis->setRange(state->yLower, state->yUpper);
}

void appendCurveSample(QLabel *label, CurvePoints *points, CurveState *state)
{
    label->setNum(state->pressure);
    points->add(state->nextKey, double(state->pressure), state->span);
    state->nextKey = state->nextKey + 1 > CurvePoints::maxKey ? 0 : state->nextKey + 1;
}

void refreshCurvePlot(QCustomPlot *plot, CurvePoints *points)
{
    if (points->hasChanges()) {
        const int from = points->firstChangedKey();
        const int to = points->lastChangedKey();
        int fresh = 0;
        points->forEach(from, to, [&fresh](double, double) { ++fresh; });
        // Keys are integers: [from - 0.5, to + 0.5] holds exactly the keys
        // from..to.
        const QSharedPointer<QCPGraphDataContainer> data = plot->graph(0)->data();
        const auto keyBelow = [](const QCPGraphData &point, double key) { return point.key < key; };
        const auto first = std::lower_bound(data->begin(), data->end(), from - 0.5, keyBelow);
        const auto last = std::lower_bound(first, data->end(), to + 0.5, keyBelow);
        const int firstIndex = int(first - data->begin());
        const int lastIndex = int(last - data->begin());
        const int grow = fresh - (lastIndex - firstIndex);
        // The range is resized in place, then overwritten in place: no copy
        // of the range is built, so a read whose keys wrap (its range is the
        // whole curve) allocates nothing either. Resizing costs one move of
        // the points after the range at most. Placeholders carry a key past
        // every real key, so the container stays sorted throughout.
        const QCPGraphData placeholder(CurvePoints::keyCount, 0);
        if (grow > 0) {
            // More points than before (a pass over keys that held fewer):
            // placeholders append without a merge, and the points after the
            // range move back over them.
            data->add(QVector<QCPGraphData>(grow, placeholder), true);
            std::move_backward(data->begin() + lastIndex, data->end() - grow, data->end());
        } else if (grow < 0) {
            // Fewer points (a new pass erased a stretch): the points after
            // the range move forward; the stale copies left at the end
            // become placeholders and are cut off.
            const auto tailEnd = std::move(data->begin() + lastIndex, data->end(),
                                           data->begin() + lastIndex + grow);
            std::fill(tailEnd, data->end(), placeholder);
            data->removeAfter(CurvePoints::maxKey + 0.5);
        }
        auto out = data->begin() + firstIndex;
        points->forEach(from, to, [&out](double key, double value) { *out++ = QCPGraphData(key, value); });
        points->clearChanges();
    }
    // An immediate refresh paints inside this call, so each read is shown
    // before the next one is handled.
    plot->replot(QCustomPlot::rpImmediateRefresh);
}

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

    // Erase (key, span]; only keys that hold points need a visit.
    const int from = std::max(int(key) + 1, lowKey);
    const int to = std::min(int(span), highKey);
    for (int k = from; k <= to; ++k) {
        Slot &e = keySlots[std::size_t(k)];
        count -= e.used;
        e.used = 0;
    }
    // `key` itself holds a point, so lowKey stays and highKey stops there.
    if (from <= to && to == highKey) {
        highKey = from - 1;
        while (keySlots[std::size_t(highKey)].used == 0)
            --highKey;
    }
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
    plot->xAxis->setRange(state->xLower, state->xUpper);
    plot->yAxis->setRange(state->yLower, state->yUpper);
}

void appendCurveSample(QLabel *label, CurvePoints *points, CurveState *state)
{
    label->setNum(state->pressure);
    points->add(state->nextKey, double(state->pressure), state->span);
    state->nextKey = state->nextKey + 1 > CurvePoints::maxKey ? 0 : state->nextKey + 1;
}

void refreshCurvePlot(QCustomPlot *plot, const CurvePoints &points)
{
    QVector<QCPGraphData> data;
    data.reserve(points.size());
    points.forEach([&data](double key, double value) { data.append(QCPGraphData(key, value)); });
    plot->graph(0)->data()->set(data, true);
    // An immediate refresh paints inside this call, as each read is shown.
    plot->replot(QCustomPlot::rpImmediateRefresh);
}

#include "curveplot.h"

#include "labeltextrecord.h"
#include "plotlayerimages.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double fallbackRefreshRate = 60;

} // namespace

CurvePoints::CurvePoints()
    : keySlots(std::size_t(keyCount))
{
}

void CurvePoints::add(qint32 key, double value, qint32 span, qint64 micros)
{
    Q_ASSERT(key >= 0 && key <= maxKey);
    Slot &s = keySlots[std::size_t(key)];
    // The new point first; of the older ones only the newest stays.
    s.values[1] = s.values[0];
    s.values[0] = value;
    s.micros[1] = s.micros[0];
    s.micros[0] = micros;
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
    // Each paint buffer costs a clear and a blend per full replot. The
    // overlay layer, which only a selection rectangle would use (none is set
    // up), shares the other layers' buffer instead of keeping one of its own.
    plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    plot->xAxis->setRange(state->xLower, state->xUpper);
    plot->yAxis->setRange(state->yLower, state->yUpper);
    new CurveRepainter(plot);
}

void setupCurveReadout(QLabel *label, QCustomPlot *plot)
{
    new CurveReadout(label, plot->findChild<CurveRepainter *>(QString(), Qt::FindDirectChildrenOnly));
}

void appendCurveSample(QLabel *label, CurvePoints *points, CurveState *state)
{
    if (auto *readout = label->findChild<CurveReadout *>(QString(), Qt::FindDirectChildrenOnly))
        readout->holdRepaint();
    label->setNum(state->pressure);
    points->add(state->nextKey, double(state->pressure), state->span, state->micros);
    state->nextKey = state->nextKey + 1 > CurvePoints::maxKey ? 0 : state->nextKey + 1;
}

void refreshCurvePlot(QCustomPlot *plot, CurvePoints *points)
{
    // The line changes from the last point before the changed keys to the
    // first point after them.
    const bool changed = points->hasChanges();
    double changedFrom = 0;
    double changedTo = 0;
    if (changed) {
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
        changedFrom = firstIndex > 0 ? (data->constBegin() + firstIndex - 1)->key : from;
        changedTo = out != data->end() ? out->key : to;
    }
    auto *repainter = plot->findChild<CurveRepainter *>(QString(), Qt::FindDirectChildrenOnly);
    if (!repainter) {
        plot->replot(QCustomPlot::rpImmediateRefresh);
        return;
    }
    if (changed)
        repainter->curveChanged(changedFrom, changedTo);
}

CurveRepainter::CurveRepainter(QCustomPlot *plot)
    : QObject(plot)
    , plot(plot)
    , images(std::make_unique<PlotLayerImages>())
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &CurveRepainter::repaintNow);
    // Every full replot may change anything: the images are drawn again at
    // the next paint, from the plot's layers as that replot laid them out.
    connect(plot, &QCustomPlot::beforeReplot, this, [this] { imagesStale = true; });
    connect(plot, &QCustomPlot::afterReplot, this, [this] {
        replotSeen = true;
        rangeChanged = false;
    });
    for (QCPAxis *axis : plot->axisRect()->axes()) {
        connect(axis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                [this] { rangeChanged = true; });
    }
    // The plot fills its whole area: nothing behind it needs painting first.
    plot->setAttribute(Qt::WA_OpaquePaintEvent);
    plot->installEventFilter(this);
}

int CurveRepainter::refreshIntervalMs() const
{
    const QScreen *screen = plot->screen();
    const double rate = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : fallbackRefreshRate;
    return std::max(1, int(std::floor(1000.0 / rate)));
}

void CurveRepainter::curveChanged(double fromKey, double toKey)
{
    dirtyFrom = curveDirty ? std::min(dirtyFrom, fromKey) : fromKey;
    dirtyTo = curveDirty ? std::max(dirtyTo, toKey) : toKey;
    curveDirty = true;
    // A repaint that is due is done now, with the read that woke the
    // program: a timer of its own would wait for another turn on a busy
    // machine.
    if (msSinceRepaint() >= refreshIntervalMs())
        repaintNow();
    else
        scheduleRepaint();
}

void CurveRepainter::scheduleRepaint()
{
    if (timer.isActive())
        return; // the pending repaint shows this change as well
    timer.start(int(std::max<qint64>(0, refreshIntervalMs() - msSinceRepaint())));
}

qint64 CurveRepainter::msSinceRepaint() const
{
    return sinceRepaint.isValid() ? sinceRepaint.elapsed() : std::numeric_limits<qint64>::max();
}

void CurveRepainter::addReadout(CurveReadout *readout)
{
    readouts.append(readout);
}

void CurveRepainter::repaintNow()
{
    timer.stop();
    sinceRepaint.start();
    // The readouts' repaints join the curve's: one paint and one flush to
    // the screen for both.
    for (const QPointer<CurveReadout> &readout : qAsConst(readouts)) {
        if (readout)
            readout->releaseRepaint();
    }
    if (!curveDirty)
        return; // the readouts repaint by themselves
    if (!imagesUsable()) {
        curveDirty = false;
        plot->replot(QCustomPlot::rpImmediateRefresh);
        return;
    }
    if (imagesStale) {
        images->rebuild(plot);
        imagesStale = false;
    }
    const QRect area = changedArea();
    curveDirty = false;
    plot->repaint(area);
}

QRect CurveRepainter::changedArea() const
{
    const QRect curveArea = images->curveArea();
    // Points are joined in key order, so what changed lies between the
    // pixels of the two keys, give or take the pen's width. When more
    // points are in view than pixels, the plot samples them per pixel from
    // the first one in view, and a change anywhere may move the rest.
    const QCPGraph *graph = plot->graph(0);
    const QCPAxis *keyAxis = graph->keyAxis();
    if (!keyAxis || keyAxis->orientation() != Qt::Horizontal)
        return curveArea;
    const QCPRange view = keyAxis->range();
    const auto data = graph->data();
    const int inView = int(data->findEnd(view.upper) - data->findBegin(view.lower));
    if (inView >= curveArea.width())
        return curveArea;
    const double a = keyAxis->coordToPixel(dirtyFrom);
    const double b = keyAxis->coordToPixel(dirtyTo);
    const int margin = 2 + int(std::ceil(std::max(graph->pen().widthF(), graph->selectionDecorator()
                                                                                  ? graph->selectionDecorator()->pen().widthF()
                                                                                  : 1.0)));
    const double left = std::max(double(curveArea.left()), std::floor(std::min(a, b)) - margin);
    const double right = std::min(double(curveArea.right()), std::ceil(std::max(a, b)) + margin);
    if (left > right)
        return QRect();
    return QRect(QPoint(int(left), curveArea.top()), QPoint(int(right), curveArea.bottom()));
}

bool CurveRepainter::imagesUsable() const
{
    // The images are drawn at one pixel per pixel from the plot's last
    // layout; anything else takes the plot's own way.
    return replotSeen && !rangeChanged && PlotLayerImages::suits(plot);
}

bool CurveRepainter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != plot || event->type() != QEvent::Paint || !imagesUsable())
        return false;
    if (imagesStale) {
        images->rebuild(plot);
        imagesStale = false;
    }
    images->paint(plot, static_cast<QPaintEvent *>(event)->region());
    return true;
}

CurveReadout::CurveReadout(QLabel *label, CurveRepainter *repainter)
    : QObject(label)
    , label(label)
    , repainter(repainter)
    , own(label)
{
    label->setAttribute(Qt::WA_OpaquePaintEvent);
    label->installEventFilter(this);
    // A label of a free size asks its parent to lay it out again with
    // every new text: a posted event per read. This one keeps the size the
    // form gives it.
    freeMinimum = label->minimumSize();
    freeMaximum = label->maximumSize();
    label->setFixedSize(label->size());
    QWidget *parent = label->parentWidget();
    if (parent) {
        parent->installEventFilter(this);
        // Labels stacked over the readout's edge are repainted with it.
        const QObjectList siblings = parent->children();
        for (int i = siblings.indexOf(label) + 1; i < siblings.size(); ++i) {
            auto *over = qobject_cast<QLabel *>(siblings.at(i));
            if (over && over->geometry().intersects(label->geometry())) {
                covering.emplace_back(over);
                over->installEventFilter(this);
            }
        }
    }
    if (repainter)
        repainter->addReadout(this);
    // A label emits this before it deletes its children, this object too.
    connect(label, &QObject::destroyed, this, [this] { this->label = nullptr; });
}

bool CurveReadout::recording() const
{
    return own.recording()
        || std::any_of(covering.begin(), covering.end(), [](const LabelTextRecord &r) { return r.recording(); });
}

int CurveReadout::textsRecorded() const
{
    int n = own.textsRecorded();
    for (const LabelTextRecord &record : covering)
        n += record.textsRecorded();
    return n;
}

int CurveReadout::paintsFromRecord() const
{
    int n = own.paintsFromRecord();
    for (const LabelTextRecord &record : covering)
        n += record.paintsFromRecord();
    return n;
}

CurveRepainter::~CurveRepainter() = default;

CurveReadout::~CurveReadout()
{
    if (!label)
        return;
    releaseRepaint();
    label->setAttribute(Qt::WA_OpaquePaintEvent, false);
    label->setMinimumSize(freeMinimum);
    label->setMaximumSize(freeMaximum);
}

void CurveReadout::holdRepaint()
{
    if (holding || !repainter)
        return;
    // A label whose updates are off drops its repaints; turning them on
    // again repaints it whole.
    holding = true;
    label->setUpdatesEnabled(false);
    repainter->scheduleRepaint();
}

void CurveReadout::releaseRepaint()
{
    if (!holding)
        return;
    // Texts are recorded before their paint, not in it: the recording
    // paints the label too, which would end the redirection of that paint
    // to the screen.
    own.recordCurrentText();
    for (LabelTextRecord &record : covering)
        record.recordCurrentText();
    holding = false;
    label->setUpdatesEnabled(true);
}

bool CurveReadout::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || rendering || recording())
        return false;
    if (watched == label) {
        QWidget *parent = label->parentWidget();
        if (!parent)
            return false;
        if (backdrop.size() != label->size() || backdropAt != label->pos()) {
            backdrop = QImage(label->size(), QImage::Format_ARGB32_Premultiplied);
            backdrop.fill(Qt::transparent);
            rendering = true;
            parent->render(&backdrop, QPoint(), QRegion(label->geometry()), QWidget::DrawWindowBackground);
            rendering = false;
            backdropAt = label->pos();
        }
        QPainter painter(label);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, backdrop);
        return own.paint(painter); // if not, the label paints its text itself
    }
    for (LabelTextRecord &record : covering) {
        if (watched == record.label()) {
            QPainter painter(record.label());
            return record.paint(painter);
        }
    }
    // The parent paints only what changed or was exposed; its look may have
    // changed, so the copy is taken again.
    backdrop = QImage();
    return false;
}

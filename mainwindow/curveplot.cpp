#include "curveplot.h"

#include <QLabel>
#include <QMovie>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPicture>
#include <QScreen>
#include <QTextLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The plot draws a layer, and fills its background, in protected members;
// member pointers taken through a derived class reach them without changing
// the plot.
struct PlotAccess : QCustomPlot
{
    static const QBrush &backgroundBrush(const QCustomPlot *plot)
    {
        return plot->*(&PlotAccess::mBackgroundBrush);
    }
};

struct LayerAccess : QCPLayer
{
    // As the plot draws a layer into its paint buffer, whose painter has
    // this hint set (the raster engine antialiases wide pens with it).
    static void drawLayer(QCPLayer *layer, QCPPainter *painter)
    {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        painter->setRenderHint(QPainter::HighQualityAntialiasing);
        QT_WARNING_POP
        (layer->*(&LayerAccess::draw))(painter);
    }
};

struct LayerableAccess : QCPLayerable
{
    static QRect clipRectOf(const QCPLayerable *layerable)
    {
        return (layerable->*(&LayerableAccess::clipRect))();
    }
    static void applyAntialiasingHint(const QCPLayerable *layerable, QCPPainter *painter)
    {
        (layerable->*(&LayerableAccess::applyDefaultAntialiasingHint))(painter);
    }
};

struct GraphAccess : QCPGraph
{
    static void visibleBounds(const QCPGraph *graph, QCPGraphDataContainer::const_iterator &begin,
                              QCPGraphDataContainer::const_iterator &end, const QCPDataRange &range)
    {
        (graph->*(&GraphAccess::getVisibleDataBounds))(begin, end, range);
    }
    static void lines(const QCPGraph *graph, QVector<QPointF> *lines, const QCPDataRange &range)
    {
        (graph->*(&GraphAccess::getLines))(lines, range);
    }
    static void drawLines(const QCPGraph *graph, QCPPainter *painter, const QVector<QPointF> &lines)
    {
        (graph->*(&GraphAccess::drawLinePlot))(painter, lines);
    }
};

// Whether the graph thins out the points from `begin` to `end` before it
// joins them (adaptive sampling, at two points a pixel or more), as its
// line drawing decides it.
bool graphSamples(const QCPGraph *graph, QCPGraphDataContainer::const_iterator begin,
                  QCPGraphDataContainer::const_iterator end)
{
    if (!graph->adaptiveSampling() || end - begin < 2)
        return false;
    const QCPAxis *keyAxis = graph->keyAxis();
    const double keyPixelSpan = std::abs(keyAxis->coordToPixel(begin->key) - keyAxis->coordToPixel((end - 1)->key));
    return double(end - begin) >= 2 * keyPixelSpan + 2;
}

constexpr double fallbackRefreshRate = 60;

// Rectangles that cover every pixel of `image` that is not fully
// transparent: squares of `step` pixels, joined along rows and then
// between equal neighbouring rows.
QVector<QRect> opaqueParts(const QImage &image, int step)
{
    QVector<QRect> rows;
    for (int y0 = 0; y0 < image.height(); y0 += step) {
        const int y1 = std::min(image.height(), y0 + step);
        int runStart = -1;
        for (int x0 = 0; x0 <= image.width(); x0 += step) {
            bool used = false;
            const int x1 = std::min(image.width(), x0 + step);
            for (int y = y0; y < y1 && !used && x0 < image.width(); ++y) {
                const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = x0; x < x1; ++x) {
                    if (qAlpha(line[x]) != 0) {
                        used = true;
                        break;
                    }
                }
            }
            if (used && runStart < 0)
                runStart = x0;
            if (!used && runStart >= 0) {
                rows.append(QRect(runStart, y0, x0 - runStart, y1 - y0).intersected(image.rect()));
                runStart = -1;
            }
        }
    }
    QVector<QRect> joined;
    for (const QRect &r : rows) {
        auto same = std::find_if(joined.begin(), joined.end(), [&r](const QRect &j) {
            return j.left() == r.left() && j.width() == r.width() && j.bottom() + 1 == r.top();
        });
        if (same != joined.end())
            same->setBottom(r.bottom());
        else
            joined.append(r);
    }
    return joined;
}

// A paint engine that records what a widget's paint draws, as long as that
// is text in a pen, at most moved, without a clip inside the widget, a
// composition mode or an opacity of its own; anything else makes the
// record unusable.
class TextRecordingEngine : public QPaintEngine
{
public:
    struct Item
    {
        QPointF at; // the text's baseline, where it starts
        QString text;
        QFont font;
        QPen pen;
    };
    QVector<Item> items;
    bool other = false; // something was drawn or set that is not recorded

    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice *device) override
    {
        deviceRect = QRectF(0, 0, device->width(), device->height());
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &state) override
    {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyPen)
            pen = state.pen();
        if (dirty & DirtyTransform)
            transform = state.transform();
        // A text wider than its label is clipped to the label's rectangle,
        // which clips nothing the device does not.
        if ((dirty & DirtyClipRegion) && state.clipOperation() != Qt::NoClip
            && !clipsNothing(state.transform().mapRect(QRectF(state.clipRegion().boundingRect())), state.clipRegion().rectCount()))
            other = true;
        if ((dirty & DirtyClipPath) && state.clipOperation() != Qt::NoClip) {
            const QPainterPath path = state.transform().map(state.clipPath());
            QPainterPath rect;
            rect.addRect(path.boundingRect());
            if (!(path == rect) || !clipsNothing(path.boundingRect(), 1))
                other = true;
        }
        if ((dirty & DirtyCompositionMode) && state.compositionMode() != QPainter::CompositionMode_SourceOver)
            other = true;
        if ((dirty & DirtyOpacity) && state.opacity() != 1)
            other = true;
        if ((dirty & DirtyHints) && state.renderHints() != QPainter::TextAntialiasing)
            other = true;
    }
    void drawTextItem(const QPointF &p, const QTextItem &textItem) override
    {
        if (transform.type() > QTransform::TxTranslate || textItem.renderFlags() != QTextItem::RenderFlags())
            other = true;
        else
            items.append({transform.map(p), textItem.text(), textItem.font(), pen});
    }
    void drawRects(const QRect *, int) override { other = true; }
    void drawRects(const QRectF *, int) override { other = true; }
    void drawLines(const QLine *, int) override { other = true; }
    void drawLines(const QLineF *, int) override { other = true; }
    void drawEllipse(const QRectF &) override { other = true; }
    void drawEllipse(const QRect &) override { other = true; }
    void drawPath(const QPainterPath &) override { other = true; }
    void drawPoints(const QPointF *, int) override { other = true; }
    void drawPoints(const QPoint *, int) override { other = true; }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { other = true; }
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override { other = true; }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { other = true; }
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override { other = true; }
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override
    {
        other = true;
    }

private:
    bool clipsNothing(const QRectF &clip, int rects) const { return rects == 1 && clip.contains(deviceRect); }

    QPen pen;
    QTransform transform;
    QRectF deviceRect;
};

// A device of a widget's size and resolution that records what is drawn
// on it.
class TextRecording : public QPaintDevice
{
public:
    explicit TextRecording(const QWidget *like)
        : like(like)
    {
    }
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable TextRecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return like->width();
        case PdmHeight: return like->height();
        case PdmWidthMM: return like->widthMM();
        case PdmHeightMM: return like->heightMM();
        case PdmNumColors: return like->colorCount();
        case PdmDepth: return like->depth();
        case PdmDpiX: return like->logicalDpiX();
        case PdmDpiY: return like->logicalDpiY();
        case PdmPhysicalDpiX: return like->physicalDpiX();
        case PdmPhysicalDpiY: return like->physicalDpiY();
        case PdmDevicePixelRatio: return like->devicePixelRatio();
        case PdmDevicePixelRatioScaled: return int(like->devicePixelRatioF() * devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QWidget *like;
};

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
    if (imagesStale)
        rebuildImages();
    const QRect area = changedArea();
    curveDirty = false;
    plot->repaint(area);
}

QRect CurveRepainter::changedArea() const
{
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
    return replotSeen && !rangeChanged && plot->viewport() == plot->rect() && !plot->rect().isEmpty()
        && plot->devicePixelRatioF() == 1 && plot->bufferDevicePixelRatio() == 1 && plot->background().isNull()
        && plot->graphCount() > 0 && plot->graph(0)->layer();
}

void CurveRepainter::rebuildImages()
{
    curveLayer = plot->graph(0)->layer();
    const QSize size = plot->size();
    below = QImage(size, QImage::Format_RGB32);
    above = QImage(size, QImage::Format_ARGB32_Premultiplied);
    above.fill(Qt::transparent);
    {
        // As the plot fills its widget before it blends its paint buffers.
        QCPPainter painter(&below);
        painter.fillRect(below.rect(), Qt::white);
        const QBrush &brush = PlotAccess::backgroundBrush(plot);
        if (brush.style() != Qt::NoBrush)
            painter.fillRect(plot->viewport(), brush);
    }
    QCPPainter belowPainter(&below);
    QCPPainter abovePainter(&above);
    bool passedCurve = false;
    curveArea = QRect();
    for (int i = 0; i < plot->layerCount(); ++i) {
        QCPLayer *layer = plot->layer(i);
        if (layer == curveLayer) {
            passedCurve = true;
            for (QCPLayerable *child : layer->children())
                curveArea |= LayerableAccess::clipRectOf(child).adjusted(0, -1, 0, 0); // the layer shifts the clip up a pixel
            continue;
        }
        LayerAccess::drawLayer(layer, passedCurve ? &abovePainter : &belowPainter);
    }
    belowPainter.end();
    abovePainter.end();
    curveArea &= plot->rect();
    aboveParts = opaqueParts(above, 16);
    imagesStale = false;
}

void CurveRepainter::paint(const QRegion &region)
{
    QCPPainter painter(plot);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : region)
        painter.drawImage(r.topLeft(), below, r);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (region.intersects(curveArea)) {
        painter.save();
        if (!drawCurvePart(&painter, region.boundingRect()))
            LayerAccess::drawLayer(curveLayer, &painter);
        painter.restore();
    }
    for (const QRect &part : aboveParts) {
        if (region.intersects(part))
            painter.drawImage(part.topLeft(), above, part);
    }
}

bool CurveRepainter::drawCurvePart(QCPPainter *painter, const QRect &bounds) const
{
    // As the layer draws its one graph, but only the lines that reach into
    // `bounds`: from the last point before its left edge to the first
    // after its right one. Each line's pixels depend on its two points
    // alone, so within `bounds` the result is the layer's. A layer with
    // more on it, and a graph drawn with more than a plain line, are drawn
    // whole.

    // The plot's main layout sits on the curve's layer by default and draws
    // nothing of its own there.
    const QCPGraph *graph = nullptr;
    for (QCPLayerable *child : curveLayer->children()) {
        if (child->metaObject() == &QCPLayoutGrid::staticMetaObject)
            continue;
        if (graph)
            return false;
        graph = qobject_cast<const QCPGraph *>(child);
        if (!graph)
            return false;
    }
    if (!graph || !graph->realVisibility() || !graph->keyAxis() || !graph->valueAxis())
        return false;
    const QCPAxis *keyAxis = graph->keyAxis();
    const auto data = graph->data();
    if (keyAxis->orientation() != Qt::Horizontal || keyAxis->range().size() <= 0 || data->isEmpty()
        || graph->lineStyle() != QCPGraph::lsLine || !graph->scatterStyle().isNone()
        || graph->brush().style() != Qt::NoBrush || graph->channelFillGraph() || !graph->selection().isEmpty())
        return false;
    const double keyA = keyAxis->pixelToCoord(bounds.left());
    const double keyB = keyAxis->pixelToCoord(bounds.right() + 1);
    const auto from = data->findBegin(std::min(keyA, keyB)); // the point before, if any
    const auto to = data->findEnd(std::max(keyA, keyB));     // the point after, if any
    const QCPDataRange part(int(from - data->constBegin()), int(to - data->constBegin()));
    // The graph thins out dense points over what is in view: then a part
    // may not be joined as the whole is.
    QCPGraphDataContainer::const_iterator visibleBegin, visibleEnd, partBegin, partEnd;
    GraphAccess::visibleBounds(graph, visibleBegin, visibleEnd, QCPDataRange(0, data->size()));
    GraphAccess::visibleBounds(graph, partBegin, partEnd, part);
    if (graphSamples(graph, visibleBegin, visibleEnd) || graphSamples(graph, partBegin, partEnd))
        return false;
    QVector<QPointF> lines;
    GraphAccess::lines(graph, &lines, part);
    painter->setClipRect(LayerableAccess::clipRectOf(graph).translated(0, -1));
    LayerableAccess::applyAntialiasingHint(graph, painter);
    painter->setPen(graph->pen());
    painter->setBrush(Qt::NoBrush);
    GraphAccess::drawLines(graph, painter, lines);
    return true;
}

bool CurveRepainter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != plot || event->type() != QEvent::Paint || !imagesUsable())
        return false;
    if (imagesStale)
        rebuildImages();
    paint(static_cast<QPaintEvent *>(event)->region());
    return true;
}

CurveReadout::CurveReadout(QLabel *label, CurveRepainter *repainter)
    : QObject(label)
    , label(label)
    , repainter(repainter)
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
                covering.emplace_back();
                covering.back().label = over;
                over->installEventFilter(this);
            }
        }
    }
    own.label = label;
    if (repainter)
        repainter->addReadout(this);
    // A label emits this before it deletes its children, this object too.
    connect(label, &QObject::destroyed, this, [this] { this->label = nullptr; });
}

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
    textPaint(own, true);
    for (LabelRecord &record : covering)
        textPaint(record, true);
    holding = false;
    label->setUpdatesEnabled(true);
}

CurveReadout::Look CurveReadout::lookOf(const QLabel *of)
{
    Look look;
    look.font = of->font();
    look.palette = of->palette().cacheKey();
    look.alignment = of->alignment();
    look.margin = of->margin();
    look.indent = of->indent();
    look.wordWrap = of->wordWrap();
    look.enabled = of->isEnabled();
    look.format = of->textFormat();
    look.size = of->size();
    look.style = of->style();
    look.frame = of->frameStyle();
    // A picture, pixmap or movie clears the text; only an empty text needs
    // the (costlier) look at them.
    look.textOnly = !of->text().isEmpty()
        || (of->pixmap(Qt::ReturnByValue).isNull() && of->picture(Qt::ReturnByValue).isNull() && !of->movie());
    return look;
}

CurveReadout::TextPaint CurveReadout::recordText(QLabel *of)
{
    TextPaint paint;
    TextRecording device(of);
    rendering = true;
    of->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    rendering = false;
    if (device.engine.other)
        return paint;
    for (const TextRecordingEngine::Item &item : qAsConst(device.engine.items)) {
        // The glyphs the label drew for the text, as a layout of the text
        // alone gives them: at positions from the line's top left.
        QTextLayout layout(item.text, item.font, of);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return paint;
        const QPointF at = item.at - QPointF(0, line.ascent());
        for (const QGlyphRun &run : layout.glyphRuns())
            paint.runs.append({at, run, item.pen});
    }
    paint.usable = true;
    return paint;
}

const CurveReadout::TextPaint *CurveReadout::textPaint(LabelRecord &record, bool recordNew)
{
    QLabel *of = record.label;
    if (!of)
        return nullptr;
    const Look look = lookOf(of);
    if (!(look == record.look)) {
        record.texts.clear();
        record.look = look;
    }
    const QString text = of->text();
    const auto found = record.texts.constFind(text);
    if (found != record.texts.constEnd())
        return &*found;
    if (!recordNew)
        return nullptr;
    if (record.texts.size() >= maxRecordedTexts)
        record.texts.clear();
    ++recordedCount;
    return &*record.texts.insert(text, look.textOnly ? recordText(of) : TextPaint());
}

bool CurveReadout::paintText(LabelRecord &record, QPainter &painter)
{
    const TextPaint *text = textPaint(record, false);
    if (!text || !text->usable)
        return false;
    ++recordPaints;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const TextRun &run : text->runs) {
        painter.setPen(run.pen);
        painter.drawGlyphRun(run.at, run.glyphs);
    }
    return true;
}

bool CurveReadout::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || rendering)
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
        return paintText(own, painter); // if not, the label paints its text itself
    }
    for (LabelRecord &record : covering) {
        if (watched == record.label) {
            QPainter painter(record.label);
            return paintText(record, painter);
        }
    }
    // The parent paints only what changed or was exposed; its look may have
    // changed, so the copy is taken again.
    backdrop = QImage();
    return false;
}

#include "plotlayerimages.h"

#include <qcustomplot.h>

#include <algorithm>

namespace {

// Member pointers taken through derived classes reach the plot's protected
// members without changing the plot.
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
};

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

} // namespace

bool PlotLayerImages::suits(const QCustomPlot *plot)
{
    return plot->viewport() == plot->rect() && !plot->rect().isEmpty() && plot->devicePixelRatioF() == 1
        && plot->bufferDevicePixelRatio() == 1 && plot->background().isNull() && plot->graphCount() > 0
        && plot->graph(0)->layer();
}

void PlotLayerImages::rebuild(QCustomPlot *plot)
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
    curveRect = QRect();
    for (int i = 0; i < plot->layerCount(); ++i) {
        QCPLayer *layer = plot->layer(i);
        if (layer == curveLayer) {
            passedCurve = true;
            for (QCPLayerable *child : layer->children())
                curveRect |= LayerableAccess::clipRectOf(child).adjusted(0, -1, 0, 0); // the layer shifts the clip up a pixel
            continue;
        }
        LayerAccess::drawLayer(layer, passedCurve ? &abovePainter : &belowPainter);
    }
    belowPainter.end();
    abovePainter.end();
    curveRect &= plot->rect();
    aboveParts = opaqueParts(above, 16);
}

void PlotLayerImages::paint(QCustomPlot *plot, const QRegion &region) const
{
    QCPPainter painter(plot);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : region)
        painter.drawImage(r.topLeft(), below, r);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (region.intersects(curveRect)) {
        // The whole layer; the paint event's region clips it.
        painter.save();
        LayerAccess::drawLayer(curveLayer, &painter);
        painter.restore();
    }
    for (const QRect &part : aboveParts) {
        if (region.intersects(part))
            painter.drawImage(part.topLeft(), above, part);
    }
}

/*
 * Records what a QLabel paints for each text it shows and replays it as glyph runs. recordText
 * renders the label into a device whose engine keeps only text drawn in a pen; anything else the
 * engine sees marks the whole record unusable. textPaint looks up the record for the current text.
 * It drops every record when the label's look changes or the cache reaches maxTexts.
 * recordCurrentText is the only caller that creates records, while paint only replays an existing
 * usable one.
 */
#include "labeltextrecord.h"

#include <QLabel>
#include <QMovie>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPainter>
#include <QPicture>
#include <QTextLayout>

namespace {

// A paint engine that records what a widget's paint draws, as long as that
// is text in a pen, at most moved, without a clip inside the widget, a
// composition mode or an opacity of its own; anything else makes the
// record unusable.
class TextRecordingEngine : public QPaintEngine
{
public:
    // One text draw as the engine saw it, its position already mapped through the painter's
    // transform.
    struct Item
    {
        QPointF at; // the text's baseline, where it starts
        QString text;
        QFont font;
        QPen pen;
    };
    QVector<Item> items;
    // Once set it stays set for the engine's life, and recordText then gives up on the whole
    // record.
    bool other = false; // something was drawn or set that is not recorded

    // With every feature claimed, QPainter passes each call straight to this engine instead of
    // breaking it into primitives.
    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice *device) override
    {
        // Kept for clipsNothing to compare clips against; begin always succeeds.
        deviceRect = QRectF(0, 0, device->width(), device->height());
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Only flags marked dirty carry new values, so pen and transform persist between calls.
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
        // A clip path is harmless only if it equals its own bounding rectangle and that rectangle
        // covers the whole device.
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
        // Any hint set other than text antialiasing alone spoils the record, including no hints at
        // all.
        if ((dirty & DirtyHints) && state.renderHints() != QPainter::TextAntialiasing)
            other = true;
    }
    void drawTextItem(const QPointF &p, const QTextItem &textItem) override
    {
        // A scale, rotation or shear, or any render flag such as underline, cannot be replayed
        // from the glyph run alone.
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
    // A clip of (0,0,200,30) on a 200×30 device clips nothing, but a region of two rectangles
    // counts as clipping even if together they cover it.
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
    // paintEngine is const in QPaintDevice's interface, hence the mutable engine.
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable TextRecordingEngine engine;

protected:
    // Answers each metric from the label so the render lays the text out as it would on screen.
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
        // Metrics not listed read as zero.
        return 0;
    }

private:
    const QWidget *like;
};

} // namespace

LabelTextRecord::LabelTextRecord(QLabel *label)
    : of(label)
{
}

LabelTextRecord::Look LabelTextRecord::lookOf(const QLabel *of)
{
    Look look;
    look.font = of->font();
    // The palette's cache key, so any palette change counts as a new look.
    look.palette = of->palette().cacheKey();
    look.alignment = of->alignment();
    look.margin = of->margin();
    look.indent = of->indent();
    look.wordWrap = of->wordWrap();
    look.enabled = of->isEnabled();
    look.format = of->textFormat();
    look.size = of->size();
    // Compared by pointer, so only a swap of the style object counts.
    look.style = of->style();
    look.frame = of->frameStyle();
    // A picture, pixmap or movie clears the text; only an empty text needs
    // the (costlier) look at them.
    look.textOnly = !of->text().isEmpty()
        || (of->pixmap(Qt::ReturnByValue).isNull() && of->picture(Qt::ReturnByValue).isNull() && !of->movie());
    return look;
}

LabelTextRecord::TextPaint LabelTextRecord::recordText()
{
    TextPaint paint;
    TextRecording device(of);
    rendering = true;
    // Empty render flags leave out the window background and child widgets, so only the label's
    // own paint is recorded.
    of->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    rendering = false;
    // Returned unusable, with no runs.
    if (device.engine.other)
        return paint;
    for (const TextRecordingEngine::Item &item : qAsConst(device.engine.items)) {
        // The glyphs the label drew for the text, as a layout of the text
        // alone gives them: at positions from the line's top left.
        QTextLayout layout(item.text, item.font, of);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        // Without a line there is nothing to replay, and the record stays unusable.
        if (!line.isValid())
            return paint;
        // The layout's glyph positions are measured from the line's top, so the baseline moves up
        // by the ascent: baseline y 20 with ascent 12 gives 8.
        const QPointF at = item.at - QPointF(0, line.ascent());
        for (const QGlyphRun &run : layout.glyphRuns())
            paint.runs.append({at, run, item.pen});
    }
    paint.usable = true;
    return paint;
}

const LabelTextRecord::TextPaint *LabelTextRecord::textPaint(bool recordNew)
{
    if (!of)
        return nullptr;
    const Look look = lookOf(of);
    if (!(look == recordedLook)) {
        // Records made under another look no longer match what the label draws, so all of them go.
        texts.clear();
        recordedLook = look;
    }
    const QString text = of->text();
    const auto found = texts.constFind(text);
    // Unusable records are returned too, so such a text is not rendered again while the look
    // stays.
    if (found != texts.constEnd())
        return &*found;
    if (!recordNew)
        return nullptr;
    // Clears everything at once rather than evicting one entry.
    if (texts.size() >= maxTexts)
        texts.clear();
    // Counts every record made, unusable ones included.
    ++recordedCount;
    // The returned pointer stays valid until texts next changes.
    return &*texts.insert(text, look.textOnly ? recordText() : TextPaint());
}

void LabelTextRecord::recordCurrentText()
{
    textPaint(true);
}

bool LabelTextRecord::paint(QPainter &painter)
{
    // Never records here; only recordCurrentText does.
    const TextPaint *text = textPaint(false);
    if (!text || !text->usable)
        return false;
    ++recordPaints;
    // Replays in the only composition mode recording accepts, whatever the painter was set to.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const TextRun &run : text->runs) {
        painter.setPen(run.pen);
        painter.drawGlyphRun(run.at, run.glyphs);
    }
    return true;
}

#ifndef LABELTEXTRECORD_H
#define LABELTEXTRECORD_H

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QPen>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector>

class QLabel;
class QPainter;
class QStyle;

// A record of what a label draws for each text it shows: the glyphs at
// their positions, in their pen. Drawing a recorded text skips the text
// layout (shaping, finding the font of each character), which is most of a
// label's paint, and a cuff pressure shows the same few hundred texts again
// and again. What it saves, measured on Xvfb beside a bare reader: without
// it the console takes about 1.4 times its CPU at 200 frames/s.
// A label whose paint is more than text in a pen (a frame, a picture, a
// clip inside the label, a transformation) is not recorded: it paints
// itself. At most maxTexts texts; forgotten when the label's look changes.
class LabelTextRecord
{
public:
    static constexpr int maxTexts = 1024;

    explicit LabelTextRecord(QLabel *label);

    QLabel *label() const { return of; }
    // Records the label's current text unless it is known. This renders
    // the label into a recording device: its paint event must go to the
    // label itself while recording() is true.
    void recordCurrentText();
    bool recording() const { return rendering; }
    // Draws the label's current text from the record; false when there is
    // none (the label then paints its text itself).
    bool paint(QPainter &painter);

    int textsRecorded() const { return recordedCount; }
    int paintsFromRecord() const { return recordPaints; }

private:
    struct TextRun
    {
        QPointF at;
        QGlyphRun glyphs;
        QPen pen;
    };
    // What the label draws for one text.
    struct TextPaint
    {
        bool usable = false; // false: the label paints it itself
        QVector<TextRun> runs;
    };
    struct Look
    {
        QFont font;
        qint64 palette = 0;
        Qt::Alignment alignment;
        int margin = 0;
        int indent = 0;
        bool wordWrap = false;
        bool enabled = true;
        Qt::TextFormat format = Qt::AutoText;
        QSize size;
        const QStyle *style = nullptr;
        int frame = 0;
        bool textOnly = true; // no picture, pixmap or movie
        bool operator==(const Look &o) const
        {
            return font == o.font && palette == o.palette && alignment == o.alignment && margin == o.margin
                && indent == o.indent && wordWrap == o.wordWrap && enabled == o.enabled && format == o.format
                && size == o.size && style == o.style && frame == o.frame && textOnly == o.textOnly;
        }
    };
    static Look lookOf(const QLabel *of);
    TextPaint recordText();
    // The record of the current text; a text not recorded yet is recorded
    // if `recordNew`, else null is returned.
    const TextPaint *textPaint(bool recordNew);

    QPointer<QLabel> of;
    Look recordedLook;
    QHash<QString, TextPaint> texts;
    bool rendering = false;
    int recordedCount = 0;
    int recordPaints = 0;
};

#endif // LABELTEXTRECORD_H

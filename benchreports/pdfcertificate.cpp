/*
 * Builds the printable certificate of one run as an A4 PDF in two passes with the same painter.
 * documentHtml turns the record into HTML, which a QTextDocument lays out at the writer's page
 * size and paints page by page. Then each static-accuracy or leak step that has data gets a plot
 * drawn directly with QPainter, two per page, starting on a fresh page. PlotFrame maps data
 * coordinates into a rectangle and draws the axes, ticks and labels, while the plot functions
 * choose ranges and draw the band, trace and markers. Success is judged after the writer is
 * destroyed, from the file on disk.
 */
#include "pdfcertificate.h"

#include "reportfiles.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Pen widths, marker radii, tick label boxes and the 60-pixel legend strips below are all device
// pixels at this resolution, so changing it changes their size on paper.
constexpr int resolution = 300; // dpi

// Every record string placed in the HTML goes through this, so a '<' or '&' in a serial or step
// title cannot break the markup.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Fixed-point notation with two decimals by default: 3.14159 gives "3.14" and 120 gives "120.00".
QString number(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

QString verdictColour(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("#1b7a1b");
    case Verdict::Fail:
        return QStringLiteral("#b00000");
    case Verdict::Incomplete:
        return QStringLiteral("#a06000");
    }
    // Reached only for a value outside the three Verdict cases.
    return QStringLiteral("#000000");
}

// The HTML has an optional INCOMPLETE banner first, then the setup table, then the overall verdict
// at 36pt in its colour. After that comes a heading for each step, numbered from 1, and a value
// table for each step that has values.
QString documentHtml(const RunRecord &record)
{
    QString html = QStringLiteral("<html><body style=\"font-family: sans-serif; font-size: 10pt\">");
    // Non-empty when the run was aborted or its verdict is incomplete, and in that case the banner
    // goes above the title.
    const QString incomplete = record.incompleteText();
    if (!incomplete.isEmpty())
        html += QStringLiteral("<p style=\"font-size: 14pt; color: #a06000\"><b>INCOMPLETE: %1</b></p>")
                    .arg(esc(incomplete));
    html += QStringLiteral("<h1>Test certificate</h1>");
    // Escapes both cells, so callers pass plain text.
    const auto row = [](const QString &name, const QString &value) {
        return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(esc(name), esc(value));
    };
    html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\">");
    html += row(QStringLiteral("Unit serial"), record.setup.unitSerial);
    html += row(QStringLiteral("Operator"), record.setup.operatorName);
    html += row(QStringLiteral("Station"), record.setup.station);
    html += row(QStringLiteral("Port"), record.port);
    html += row(QStringLiteral("Reference instrument"),
                record.setup.referenceInstrument.isEmpty() ? QStringLiteral("(not named)")
                                                           : record.setup.referenceInstrument);
    html += row(QStringLiteral("Calibration due"), record.setup.referenceDue.isValid()
                                                       ? record.setup.referenceDue.toString(Qt::ISODate)
                                                       : QStringLiteral("(not given)"));
    html += row(QStringLiteral("Software version"), record.setup.softwareVersion);
    html += row(QStringLiteral("Plan"), QStringLiteral("%1, version %2").arg(record.planName, record.planVersion));
    html += row(QStringLiteral("Plan SHA-256"), record.planSha256);
    html += row(QStringLiteral("Date"), QStringLiteral("%1 to %2 (UTC)")
                                            .arg(record.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                 record.end.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    // id stays 0 until storeUnitRun sets it from the store, so a run that has not been stored
    // shows no id row.
    if (record.id > 0)
        html += row(QStringLiteral("Run id"), QString::number(record.id));
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p style=\"font-size: 36pt; color: %1\"><b>%2</b></p>")
                .arg(verdictColour(record.verdict), verdictName(record.verdict).toUpper());

    int index = 0;
    for (const StepRecord &step : record.steps) {
        ++index;
        html += QStringLiteral("<h2>Step %1: %2 &mdash; <span style=\"color: %3\">%4</span></h2>")
                    .arg(index)
                    .arg(esc(step.title), verdictColour(step.result.verdict), verdictName(step.result.verdict));
        if (!step.result.reason.isEmpty())
            html += QStringLiteral("<p>%1</p>").arg(esc(step.result.reason));
        // A step without values keeps only its heading and its reason.
        if (step.result.values.empty())
            continue;
        html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
                               "<tr><th align=\"left\">Value</th><th align=\"right\">Measured</th><th>Unit</th>"
                               "<th align=\"right\">Lower limit</th><th align=\"right\">Upper limit</th>"
                               "<th>Verdict</th></tr>");
        // An empty limit cell means that side has no limit, and a value without its own verdict is
        // labelled "shown".
        for (const MeasuredValue &v : step.result.values) {
            html += QStringLiteral("<tr><td>%1</td><td align=\"right\">%2</td><td>%3</td>"
                                   "<td align=\"right\">%4</td><td align=\"right\">%5</td><td>%6</td></tr>")
                        .arg(esc(v.name), number(v.value), esc(v.unit),
                             v.lowerLimit ? number(*v.lowerLimit) : QString(),
                             v.upperLimit ? number(*v.upperLimit) : QString(),
                             v.verdict ? verdictName(*v.verdict) : QStringLiteral("shown"));
        }
        html += QStringLiteral("</table>");
    }
    html += QStringLiteral("</body></html>");
    return html;
}

// A plot frame inside `area`: axes with ticks for x in [x0, x1], y in [y0, y1].
class PlotFrame
{
public:
    // The plot rectangle leaves 12% of the width on the left for y labels and 3.6% on the right,
    // 8% of the height on top for the title and 14% below for x labels. A 2000 x 1000 area at the
    // origin gives a plot 1688 wide from x=240 and 780 high from y=80.
    PlotFrame(QPainter &painter, const QRectF &area, double x0, double x1, double y0, double y1)
        : p(painter), x0(x0), x1(x1), y0(y0), y1(y1)
    {
        const double left = area.width() * 0.12, bottom = area.height() * 0.14;
        plot = QRectF(area.left() + left, area.top() + area.height() * 0.08, area.width() - left * 1.3,
                      area.height() - bottom - area.height() * 0.08);
    }
    // A linear map with y flipped because device y grows downward, so y0 lands on the bottom edge
    // and y1 on the top. It needs x1 != x0 and y1 != y0.
    QPointF at(double x, double y) const
    {
        return {plot.left() + (x - x0) / (x1 - x0) * plot.width(),
                plot.bottom() - (y - y0) / (y1 - y0) * plot.height()};
    }
    // Uses the painter's current font, so the caller sets it first. The pen is left black at width
    // 2, and the rotated y label is drawn between save and restore so the rotation does not carry
    // over to later drawing.
    void axes(const QString &title, const QString &xLabel, const QString &yLabel)
    {
        const QFontMetricsF metrics(p.font(), p.device());
        p.setPen(QPen(Qt::black, 3));
        p.drawRect(plot);
        p.drawText(QRectF(plot.left(), plot.top() - metrics.height() * 1.6, plot.width(), metrics.height() * 1.4),
                   Qt::AlignCenter, title);
        p.setPen(QPen(Qt::black, 2));
        // X ticks rise 15 pixels into the plot from the bottom edge, with their labels centred
        // below in a 400-pixel box.
        for (double x : ticks(x0, x1)) {
            const QPointF b = at(x, y0);
            p.drawLine(b, b - QPointF(0, 15));
            p.drawText(QRectF(b.x() - 200, b.y() + 5, 400, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                       QString::number(x));
        }
        // Y ticks point 15 pixels into the plot, with their labels right-aligned in a box ending
        // 10 pixels left of the axis.
        for (double y : ticks(y0, y1)) {
            const QPointF l = at(x0, y);
            p.drawLine(l, l + QPointF(15, 0));
            p.drawText(QRectF(l.x() - 410, l.y() - metrics.height() / 2, 400, metrics.height()),
                       Qt::AlignRight | Qt::AlignVCenter, QString::number(y));
        }
        p.drawText(QRectF(plot.left(), plot.bottom() + metrics.height() * 1.2, plot.width(), metrics.height() * 1.2),
                   Qt::AlignCenter, xLabel);
        p.save();
        // The y label sits 3.2 line heights left of the axis, rotated to read upward.
        p.translate(plot.left() - metrics.height() * 3.2, plot.center().y());
        p.rotate(-90);
        p.drawText(QRectF(-plot.height() / 2, -metrics.height(), plot.height(), metrics.height() * 1.2),
                   Qt::AlignCenter, yLabel);
        p.restore();
    }
    QRectF area() const { return plot; }

private:
    // Needs to > from. The step is 1, 2, 5 or 10 times a power of ten, the first at least a sixth
    // of the span, and the ticks are its multiples within [from, to]. For 0..300: raw 50,
    // magnitude 10, tries 10, 20, then 50, giving 0, 50, …, 300. The 1e-9 slack keeps the end tick
    // despite rounding and prints near-zero values as 0.
    static std::vector<double> ticks(double from, double to)
    {
        const double span = to - from;
        const double raw = span / 6;
        const double magnitude = std::pow(10, std::floor(std::log10(raw)));
        double step = magnitude;
        for (double m : {1.0, 2.0, 5.0, 10.0}) {
            step = m * magnitude;
            if (step >= raw)
                break;
        }
        std::vector<double> values;
        for (double v = std::ceil(from / step) * step; v <= to + step * 1e-9; v += step)
            values.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
        return values;
    }

    QPainter &p;
    double x0, x1, y0, y1;
    QRectF plot;
};

// The y range is symmetric: at least 1.5 times the limit, widened to 1.15 times the largest
// absolute error. The x range runs from 0 to the larger of 300 and the largest module reading.
// With limit 3 and a worst error of -6, y spans [-6.9, 6.9].
void drawAccuracyPlot(QPainter &p, const QRectF &area, const StepRecord &step, double limit)
{
    double maxAbs = limit * 1.5;
    double xMax = 300;
    for (const AccuracyPoint &point : step.result.points) {
        if (const auto e = point.error())
            maxAbs = std::max(maxAbs, std::abs(*e) * 1.15);
        xMax = std::max(xMax, point.module);
    }
    PlotFrame frame(p, area, 0, xMax, -maxAbs, maxAbs);
    // The limit band.
    p.fillRect(QRectF(frame.at(0, limit), frame.at(xMax, -limit)), QColor(200, 235, 200));
    p.setPen(QPen(QColor(0, 120, 0), 3, Qt::DashLine));
    p.drawLine(frame.at(0, limit), frame.at(xMax, limit));
    p.drawLine(frame.at(0, -limit), frame.at(xMax, -limit));
    p.setPen(QPen(Qt::gray, 2));
    p.drawLine(frame.at(0, 0), frame.at(xMax, 0));
    frame.axes(QStringLiteral("%1: error against pressure (limit \u00b1%2 mmHg)").arg(step.title).arg(limit),
               QStringLiteral("pressure (mmHg)"), QStringLiteral("error, module - reference (mmHg)"));
    // Points with no error are skipped. x is the reference pressure when there is one, else the
    // module reading. Points beyond ±limit are filled red whatever their direction; the others are
    // blue discs when rising and white squares when falling.
    for (const AccuracyPoint &point : step.result.points) {
        const auto e = point.error();
        if (!e)
            continue;
        const QPointF c = frame.at(point.reference.value_or(point.module), *e);
        const bool out = std::abs(*e) > limit;
        p.setPen(QPen(out ? QColor(176, 0, 0) : QColor(0, 0, 160), 3));
        p.setBrush(out ? QColor(176, 0, 0) : (point.rising ? QColor(0, 0, 160) : Qt::white));
        if (point.rising)
            p.drawEllipse(c, 14, 14);
        else
            p.drawRect(QRectF(c - QPointF(13, 13), QSizeF(26, 26)));
    }
    // Clears the brush so the legend text and later drawing are not filled.
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.drawText(QRectF(area.left(), area.bottom() - 60, area.width(), 60), Qt::AlignRight,
               QStringLiteral("\u25cf rising   \u25a1 falling"));
}

// Reads the first and last samples, so it needs a non-empty series; writePdfCertificate calls it
// only with two or more. Time spans the first to the last t, and pressure spans the sample minimum
// to maximum plus 10% padding.
void drawLeakPlot(QPainter &p, const QRectF &area, const StepRecord &step)
{
    const auto &samples = step.result.samples;
    double t0 = samples.front().t, t1 = samples.back().t;
    double lo = samples.front().mmHg, hi = lo;
    for (const PressureSample &s : samples) {
        lo = std::min(lo, s.mmHg);
        hi = std::max(hi, s.mmHg);
    }
    // Equal first and last times would make a zero-width range, so one second is added.
    if (t1 <= t0)
        t1 = t0 + 1;
    // A nearly flat trace is widened to at least 4 mmHg so noise does not fill the plot. For
    // example, 150.2..151.0 becomes 148.2..153.0, then gets 0.48 of padding to 147.72..153.48.
    if (hi - lo < 4) {
        lo -= 2;
        hi += 2;
    }
    const double pad = (hi - lo) * 0.1;
    PlotFrame frame(p, area, t0, t1, lo - pad, hi + pad);
    frame.axes(QStringLiteral("%1: cuff pressure during the hold").arg(step.title),
               QStringLiteral("time from the start of the run (s)"), QStringLiteral("cuff pressure (mmHg)"));
    // The clip keeps the trace and fitted line inside the frame. It is restored before the
    // caption, which sits in the strip below the plot.
    p.save();
    p.setClipRect(frame.area());
    QPainterPath trace;
    trace.moveTo(frame.at(samples.front().t, samples.front().mmHg));
    for (const PressureSample &s : samples)
        trace.lineTo(frame.at(s.t, s.mmHg));
    p.setPen(QPen(QColor(0, 0, 160), 3));
    p.drawPath(trace);
    if (const auto &line = step.result.line) {
        p.setPen(QPen(QColor(176, 0, 0), 5));
        // The fitted line spans its own from and to times, with pressures from line->at.
        p.drawLine(frame.at(line->from, line->at(line->from)), frame.at(line->to, line->at(line->to)));
    }
    p.restore();
    if (const auto &line = step.result.line) {
        p.setPen(Qt::black);
        // The slope is in mmHg per second on this time axis, and a falling pressure gives a
        // negative slope, so -slope*60 prints a loss as a positive rate. A slope of -0.05 prints
        // "3.00".
        p.drawText(QRectF(area.left(), area.bottom() - 60, area.width(), 60), Qt::AlignRight,
                   QStringLiteral("fitted line from %1 s to %2 s: %3 mmHg/min")
                       .arg(number(line->from, 1), number(line->to, 1), number(-line->slope * 60, 2)));
    }
}

// The first value with an upper limit in exactly "mmHg" sets the band's half-width, and without
// such a value the band is ±3 mmHg.
double accuracyLimit(const StepRecord &step)
{
    for (const MeasuredValue &v : step.result.values) {
        if (v.upperLimit && v.unit == QLatin1String("mmHg"))
            return *v.upperLimit;
    }
    return 3;
}

} // namespace

// The inner block scopes the writer and painter so the PDF is finished when they are destroyed,
// before the checks at the end read the file.
bool writePdfCertificate(const RunRecord &record, const QString &path, QString *error)
{
    {
        QPdfWriter writer(path);
        writer.setResolution(resolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Test certificate %1").arg(record.setup.unitSerial));
        writer.setCreator(QStringLiteral("nibp-cli %1").arg(record.setup.softwareVersion));
        QPainter painter;
        if (!painter.begin(&writer)) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        // The printable area inside the 15 mm margins, in pixels at 300 dpi; both the text pages
        // and the plot slots are laid out in this size.
        const QRectF page = writer.pageLayout().paintRectPixels(resolution);
        const QSizeF size(page.width(), page.height());

        QTextDocument document;
        // Laying the document out against the writer gives font metrics at the PDF's resolution,
        // and setPageSize then decides how many pages the text takes.
        document.documentLayout()->setPaintDevice(&writer);
        document.setPageSize(size);
        document.setHtml(documentHtml(record));
        const int pages = document.pageCount();
        for (int i = 0; i < pages; ++i) {
            if (i > 0)
                writer.newPage();
            painter.save();
            // Page i is drawn by shifting the document up by i page heights and clipping to that
            // slice, so each PDF page shows the next page-height of text.
            painter.translate(0, -i * size.height());
            document.drawContents(&painter, QRectF(QPointF(0, i * size.height()), size));
            painter.restore();
        }

        QFont plotFont(QStringLiteral("sans-serif"));
        plotFont.setPointSizeF(9);
        painter.setFont(plotFont);
        // Starting at 2 forces a new page before the first plot, because the text's last page may
        // be only partly filled.
        int plotsOnPage = 2; // start a new page for the first plot
        const double plotHeight = size.height() / 2;
        // Only static-accuracy steps with at least one point that has an error, and leak steps
        // with two or more samples, get a plot. Other steps add nothing here.
        for (const StepRecord &step : record.steps) {
            const bool accuracy = step.result.procedure == QLatin1String("static-accuracy")
                                  && std::any_of(step.result.points.begin(), step.result.points.end(),
                                                 [](const AccuracyPoint &p) { return p.error().has_value(); });
            const bool leak = step.result.procedure == QLatin1String("leak") && step.result.samples.size() >= 2;
            if (!accuracy && !leak)
                continue;
            if (plotsOnPage == 2) {
                writer.newPage();
                plotsOnPage = 0;
            }
            // Each plot takes 92% of half the page height, leaving a gap below it: slot 0 at the
            // top, slot 1 under it.
            const QRectF area(0, plotsOnPage * plotHeight, size.width(), plotHeight * 0.92);
            if (accuracy)
                drawAccuracyPlot(painter, area, step, accuracyLimit(step));
            else
                drawLeakPlot(painter, area, step);
            ++plotsOnPage;
        }
        painter.end();
    }
    // The file must exist and be non-empty for the write to count as done.
    if (!QFile::exists(path) || QFile(path).size() == 0) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Makes the folder and any parents first. path is set before writing, so on failure it names the
// file that was attempted.
bool writePdfCertificateInto(const RunRecord &record, const QString &directory, QString *path, QString *error)
{
    if (!QDir().mkpath(directory)) {
        *error = QStringLiteral("cannot make the folder %1").arg(directory);
        return false;
    }
    *path = QDir(directory).filePath(reportFileStem(record) + QStringLiteral(".pdf"));
    return writePdfCertificate(record, *path, error);
}

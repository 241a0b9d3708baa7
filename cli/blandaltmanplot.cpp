/*
 * Draws a Bland-Altman scatter of module against reference pressures with QCustomPlot and saves it
 * as a PNG. writeBlandAltmanPlot turns each determination into a mean and difference point for
 * systolic and diastolic, and takes the bias and limits of agreement from accuracyReport.
 * addSeries draws each scatter and, when the figures allow it, that series' lines. The axis ranges
 * are then widened until every point, line and the criterion band are in view.
 */
#include "blandaltmanplot.h"

#include "accuracystats.h"

#include <qcustomplot.h>

#include <algorithm>

namespace {

// Parallel vectors: index i of means and of differences is one point.
struct Series
{
    QVector<double> means;
    QVector<double> differences;
};

// The two points share y and differ only in x, so the line is horizontal at y and spans the whole
// x range, however far the axis reaches.
void addLine(QCustomPlot &plot, double y, const QColor &colour, Qt::PenStyle style)
{
    auto *line = new QCPItemStraightLine(&plot);
    line->point1->setCoords(0, y);
    line->point2->setCoords(1, y);
    line->setPen(QPen(colour, 1.5, style));
}

void addSeries(QCustomPlot &plot, const Series &series, const AgreementFigures &figures,
               const QString &name, const QColor &colour)
{
    QCPGraph *graph = plot.addGraph();
    graph->setName(QStringLiteral("%1 (n = %2)").arg(name).arg(figures.n));
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 7));
    graph->setData(series.means, series.differences);
    // With too few points the scatter is still drawn, but without bias or limit lines.
    if (!figures.enough())
        return;
    addLine(plot, figures.meanDifference, colour, Qt::SolidLine);
    addLine(plot, figures.lowerLimit, colour, Qt::DashLine);
    addLine(plot, figures.upperLimit, colour, Qt::DashLine);
}

} // namespace

bool writeBlandAltmanPlot(const std::vector<MeasurementRecord> &records, const QString &file,
                          QSize size, QString *error)
{
    Series systolic;
    Series diastolic;
    for (const MeasurementRecord &record : records) {
        // The caller chose the records: virtual ones too when given.
        if (!isDetermination(record, true))
            continue;
        // Module 122/80 against reference 118/82 gives a systolic point at (120, 4) and a
        // diastolic point at (81, -2).
        systolic.means << (record.systolic + record.reference->systolic) / 2.0;
        systolic.differences << double(record.systolic - record.reference->systolic);
        diastolic.means << (record.diastolic + record.reference->diastolic) / 2.0;
        diastolic.differences << double(record.diastolic - record.reference->diastolic);
    }
    // The same flag as isDetermination above lets the statistics take in the same virtual records
    // as the points.
    const AccuracyReport report = accuracyReport(records, true);

    QCustomPlot plot;
    plot.resize(size);
    // The new top row holds the title above the axis rect.
    plot.plotLayout()->insertRow(0);
    plot.plotLayout()->addElement(
        0, 0, new QCPTextElement(&plot, QStringLiteral("Bland-Altman plot: module - reference"),
                                 QFont(QStringLiteral("sans"), 11, QFont::Bold)));
    plot.xAxis->setLabel(QStringLiteral("Mean of module and reference (mmHg)"));
    plot.yAxis->setLabel(QStringLiteral("Difference, module - reference (mmHg)"));

    // The +-5 mmHg band of criterion 1, behind everything else.
    auto *band = new QCPItemRect(&plot);
    band->setClipToAxisRect(true);
    band->topLeft->setTypeX(QCPItemPosition::ptAxisRectRatio);
    band->bottomRight->setTypeX(QCPItemPosition::ptAxisRectRatio);
    band->topLeft->setCoords(0, AgreementFigures::meanLimit);
    band->bottomRight->setCoords(1, -AgreementFigures::meanLimit);
    band->setPen(Qt::NoPen);
    band->setBrush(QColor(0, 160, 0, 40));
    band->setLayer(QStringLiteral("background"));

    addSeries(plot, systolic, report.systolic, QStringLiteral("systolic"), QColor(200, 30, 30));
    addSeries(plot, diastolic, report.diastolic, QStringLiteral("diastolic"), QColor(30, 60, 200));

    // Ranges that hold every point, every line and the band.
    double xLow = 0, xHigh = 1, yLow = -10, yHigh = 10;
    QVector<double> xs = systolic.means + diastolic.means;
    if (!xs.isEmpty()) {
        const auto [xMin, xMax] = std::minmax_element(xs.begin(), xs.end());
        xLow = *xMin - 10;
        xHigh = *xMax + 10;
    } else {
        xLow = 40;
        xHigh = 200;
    }
    QVector<double> ys = systolic.differences + diastolic.differences;
    for (const AgreementFigures *f : {&report.systolic, &report.diastolic}) {
        if (f->enough())
            ys << f->lowerLimit << f->upperLimit;
    }
    // Each value gets 2 mmHg of margin: differences of -14 and 6 give a y range of -16 to 10.
    for (double y : ys) {
        yLow = std::min(yLow, y - 2);
        yHigh = std::max(yHigh, y + 2);
    }
    plot.xAxis->setRange(xLow, xHigh);
    plot.yAxis->setRange(yLow, yHigh);
    plot.legend->setVisible(true);
    plot.axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);

    // savePng's result is the only failure this function reports.
    if (!plot.savePng(file, size.width(), size.height())) {
        *error = QStringLiteral("cannot write the plot to %1").arg(file);
        return false;
    }
    return true;
}

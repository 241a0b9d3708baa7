/*
 * Binds the operator's commands on the cuff pressure plot to the window's plot, point store and
 * curve state. Fitting and clearing read or reset the points and the state's next key directly.
 * The three exports all pass through exportAs, which asks for a path and calls one of the save
 * methods through a member pointer. Wheel events only choose which axes the plot's own zoom moves.
 * The path prompt is a replaceable function whose default is a save dialog parented to the window.
 */
#include "curvecontrols.h"

#include "curveplot.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWheelEvent>
#include <qcustomplot.h>

#include <algorithm>

namespace {

// The view a double-click gives never shows less than the plot's start.
constexpr double minFitKeys = 200;
// The pressure axis likewise fits to at least 0..300 mmHg: a pass peaking at 120 still shows
// 0..300.
constexpr double minFitPressure = 300;

} // namespace

CurveControls::CurveControls(QCustomPlot *plot, CurvePoints *points, CurveState *state, QWidget *window)
    : QObject(window)
    , plot(plot)
    , points(points)
    , state(state)
    , window(window)
    , fit(new QAction(tr("显示整条曲线"), window))
    , clear(new QAction(tr("清除曲线"), window))
    , exportPng(new QAction(tr("导出曲线图片（PNG）…"), window))
    , exportPdf(new QAction(tr("导出曲线图片（PDF）…"), window))
    , exportCsv(new QAction(tr("导出曲线数据（CSV）…"), window))
{
    // setPathPrompt() can replace this default.
    askPath = [this](const QString &title, const QString &suggestedPath, const QString &filter) {
        return QFileDialog::getSaveFileName(this->window, title, suggestedPath, filter);
    };

    connect(fit, &QAction::triggered, this, &CurveControls::fitToCurrentPass);
    connect(clear, &QAction::triggered, this, &CurveControls::clearCurve);
    connect(exportPng, &QAction::triggered, this, [this] {
        exportAs(tr("导出曲线图片"), QStringLiteral("png"), tr("PNG 图片 (*.png)"), &CurveControls::savePlotPng);
    });
    connect(exportPdf, &QAction::triggered, this, [this] {
        exportAs(tr("导出曲线图片"), QStringLiteral("pdf"), tr("PDF 文件 (*.pdf)"), &CurveControls::savePlotPdf);
    });
    connect(exportCsv, &QAction::triggered, this, [this] {
        exportAs(tr("导出曲线数据"), QStringLiteral("csv"), tr("CSV 文件 (*.csv)"), &CurveControls::savePointsCsv);
    });

    connect(plot, &QCustomPlot::mouseDoubleClick, this, &CurveControls::fitToCurrentPass);
    // The plot emits mouseWheel before its axis rect zooms: the modifiers
    // choose the axes of this very step.
    connect(plot, &QCustomPlot::mouseWheel, this, &CurveControls::zoomAxesFor);
    // With this policy a right click emits customContextMenuRequested with a position in plot
    // coordinates, and no default menu appears.
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot, &QWidget::customContextMenuRequested, this, &CurveControls::showMenu);
}

void CurveControls::fitToCurrentPass()
{
    // The current pass holds the keys 0 .. nextKey - 1; of each key only
    // its newest point belongs to it.
    const int lastKey = state->nextKey - 1;
    // Starting at 0 makes an empty pass (nextKey 0, so lastKey -1 and no visits) fit to 0..200 by
    // 0..300.
    double highest = 0;
    int seenKey = -1;
    // forEach gives the newest point of a key first, so only that one counts: key 5 holding 150
    // (new) and 180 (old) contributes 150.
    points->forEach(0, lastKey, [&](double key, double value) {
        if (int(key) == seenKey)
            return;
        seenKey = int(key);
        highest = std::max(highest, value);
    });
    // For example, lastKey 350 gives 0..350, while lastKey 40 gives 0..200.
    plot->xAxis->setRange(0, std::max(minFitKeys, double(lastKey)));
    plot->yAxis->setRange(0, std::max(minFitPressure, highest));
    plot->replot();
}

void CurveControls::clearCurve()
{
    *points = CurvePoints();
    // Graph 0 is emptied along with the points, because refreshCurvePlot only redoes changed keys
    // and needs the graph to match the points.
    plot->graph(0)->data()->clear();
    state->nextKey = 0;
    plot->replot();
}

bool CurveControls::savePlotPng(const QString &path, QString *error) const
{
    if (plot->savePng(path))
        return true;
    // Removing the partial file keeps the promise that a failure leaves no file behind.
    QFile::remove(path);
    *error = tr("无法写入图片文件 %1").arg(QDir::toNativeSeparators(path));
    return false;
}

bool CurveControls::savePlotPdf(const QString &path, QString *error) const
{
    if (plot->savePdf(path))
        return true;
    QFile::remove(path);
    *error = tr("无法写入 PDF 文件 %1").arg(QDir::toNativeSeparators(path));
    return false;
}

bool CurveControls::savePointsCsv(const QString &path, QString *error) const
{
    // QSaveFile writes elsewhere and replaces `path` only on commit(), so a failure leaves no
    // partial file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *error = tr("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    QByteArray text("key,time_s,pressure_mmHg\n");
    points->forEachWithTime([&text](double key, double value, qint64 micros) {
        // Micros 1234567 become "1.234567", and micros 50 becomes "0.000050" after padding to six
        // digits.
        text += QByteArray::number(qint64(key)) + ',' + QByteArray::number(micros / 1000000) + '.'
            + QByteArray::number(micros % 1000000).rightJustified(6, '0') + ','
            + QByteArray::number(qint64(value)) + '\n';
    });
    file.write(text);
    // commit() also fails if the earlier write failed, so one check covers both.
    if (!file.commit()) {
        *error = tr("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

void CurveControls::zoomAxesFor(QWheelEvent *event)
{
    Qt::Orientations axes = Qt::Horizontal | Qt::Vertical;
    // Ctrl wins when both Ctrl and Shift are held.
    if (event->modifiers() & Qt::ControlModifier)
        axes = Qt::Horizontal;
    else if (event->modifiers() & Qt::ShiftModifier)
        axes = Qt::Vertical;
    plot->axisRect()->setRangeZoom(axes);
}

void CurveControls::showMenu(const QPoint &position)
{
    // Each request builds a new menu, deleted on close; the actions belong to the window and
    // survive it.
    auto *menu = new QMenu(plot);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(fit);
    menu->addAction(clear);
    menu->addSeparator();
    menu->addAction(exportPng);
    menu->addAction(exportPdf);
    menu->addAction(exportCsv);
    menu->popup(plot->mapToGlobal(position));
}

void CurveControls::exportAs(const QString &title, const QString &suffix, const QString &filter,
                             bool (CurveControls::*save)(const QString &, QString *) const)
{
    // Falls back to the home folder when no documents location exists.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(
        QStringLiteral("cuff-pressure-%1.%2")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix));
    QString path = askPath(title, suggested, filter);
    if (path.isEmpty())
        return;
    // A suffix is added only when there is none: "curve" becomes "curve.png", but "curve.txt"
    // stays.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    QString error;
    if (!(this->*save)(path, &error))
        QMessageBox::warning(window, tr("导出失败"), error);
}

#ifndef CURVECONTROLS_H
#define CURVECONTROLS_H

#include <QObject>
#include <QString>

#include <functional>

class CurvePoints;
class QAction;
class QCustomPlot;
class QPoint;
class QWheelEvent;
class QWidget;
struct CurveState;

// What the operator can do with the cuff pressure plot besides dragging
// and zooming it with the wheel, which the plot does by itself:
//
// - a double-click fits the view to the current pass: keys from 0 to the
//   last sample's key, at least 0..200, and pressures from 0 to the highest
//   sample of the pass, at least 0..300 mmHg;
// - Ctrl+wheel zooms the key axis alone, Shift+wheel the pressure axis
//   alone (the plain wheel zooms both);
// - the context menu (right button) fits the curve, clears it (all points
//   gone, the next sample at key 0), and exports the plot as PNG or PDF or
//   its points as CSV.
//
// The menu's entries are QActions owned by the window, so that its menu
// bar can offer the very same ones. The view only changes when the
// operator asks: samples never move it.
class CurveControls : public QObject
{
    Q_OBJECT

public:
    // Asks where to save: title, suggested path and file filter in, the
    // chosen path out (empty: cancelled).
    using PathPrompt = std::function<QString(const QString &title, const QString &suggestedPath,
                                             const QString &filter)>;

    // `plot`, `points` and `state` are the window's and must outlive this
    // object; the actions are children of `window`.
    CurveControls(QCustomPlot *plot, CurvePoints *points, CurveState *state, QWidget *window);

    QAction *fitAction() const { return fit; }
    QAction *clearAction() const { return clear; }
    QAction *exportPngAction() const { return exportPng; }
    QAction *exportPdfAction() const { return exportPdf; }
    QAction *exportCsvAction() const { return exportCsv; }

    // The view of the current pass, as a double-click shows it.
    void fitToCurrentPass();
    // Removes every point; the next sample goes to key 0.
    void clearCurve();

    // Exports, to `path`. On failure they return false with the reason in
    // `error` and leave no file behind.
    bool savePlotPng(const QString &path, QString *error) const;
    bool savePlotPdf(const QString &path, QString *error) const;
    // One line per point, "key,time_s,pressure_mmHg" first; in key order,
    // and among points with the same key the newest first. time_s is when
    // the sample arrived, in seconds (to the µs) since its session's start.
    bool savePointsCsv(const QString &path, QString *error) const;

    // The default prompt is a save file dialog.
    void setPathPrompt(PathPrompt prompt) { askPath = std::move(prompt); }

private:
    void zoomAxesFor(QWheelEvent *event);
    void showMenu(const QPoint &position);
    // Asks for a path (suffix `suffix` added when missing) and exports
    // with `save`; a failure is shown in a message box.
    void exportAs(const QString &title, const QString &suffix, const QString &filter,
                  bool (CurveControls::*save)(const QString &, QString *) const);

    QCustomPlot *plot;
    CurvePoints *points;
    CurveState *state;
    QWidget *window;
    QAction *fit;
    QAction *clear;
    QAction *exportPng;
    QAction *exportPdf;
    QAction *exportCsv;
    PathPrompt askPath;
};

#endif // CURVECONTROLS_H

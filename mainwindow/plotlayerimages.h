#ifndef PLOTLAYERIMAGES_H
#define PLOTLAYERIMAGES_H

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QVector>

class QCPLayer;
class QCustomPlot;

// Images of what a plot draws below its curve's layer (background, grid)
// and above it (axes), drawn by the plot's own layers after a full replot.
// A curve repaint copies the image below, draws the curve's layer and
// blends the image above where it holds anything, instead of replotting.
// What it saves, measured on Xvfb beside a bare reader: with a full replot
// per repaint the console takes about 1.9 times its CPU at 200 frames/s and
// 1.3 times at 1,000, and the X server ten times its own.
// It draws layers through the plot's protected members (QCustomPlot 2.1);
// the curve tests compare its pixels with a full replot.
class PlotLayerImages
{
public:
    // Whether `plot` can be painted from images at one pixel per pixel.
    static bool suits(const QCustomPlot *plot);

    // Draws the images from the plot's layers, as its last replot laid
    // them out.
    void rebuild(QCustomPlot *plot);
    // Paints `region` of `plot`; call it in the plot's paint event.
    void paint(QCustomPlot *plot, const QRegion &region) const;
    // Where the curve's layer can draw.
    QRect curveArea() const { return curveRect; }

private:
    QCPLayer *curveLayer = nullptr;
    QImage below;              // opaque: background and the layers below the curve's
    QImage above;              // the layers above the curve's, transparent where empty
    QVector<QRect> aboveParts; // where `above` holds anything
    QRect curveRect;
};

#endif // PLOTLAYERIMAGES_H

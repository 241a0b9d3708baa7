#ifndef PAINTCHECK_H
#define PAINTCHECK_H

// Looking at what widgets paint: how often, and what is on screen.

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

// Counts the paint events of the widgets it is installed on, and their
// layout requests.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    int layoutRequests = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        else if (event->type() == QEvent::LayoutRequest)
            ++layoutRequests;
        return false;
    }
};

// The pixels of the top-level window `window` as its screen has them (on
// the offscreen platform, its backing store), not as a fresh rendering.
inline QImage onScreen(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

#endif // PAINTCHECK_H

#ifndef SESSIONSTATUS_H
#define SESSIONSTATUS_H

#include <QWidget>

class QLabel;
class PortSession;
class QStatusBar;

// The permanent part of the status bar: the connection ("未连接", or the
// open port and its line settings, e.g. "/dev/ttyUSB0 · 9600 8N1") and,
// while a port is open, the session's line counters: frames decoded and
// bytes skipped as noise. It sits in the bar as a permanent widget, so
// messages shown with QStatusBar::showMessage() appear beside it and
// never hide it.
//
// The counters are read on the window's 500 ms refresh, not per frame.
// Beside the port stands the session's phase ("空闲", "测量中 12 s · 最高
// 165 mmHg", "连接已断开" ...) and, after a lost line, the last cuff
// pressure read before the loss, greyed.
class SessionStatus : public QWidget
{
    Q_OBJECT

public:
    // Watches `session`, which must outlive it, and adds itself to `bar`.
    SessionStatus(QStatusBar *bar, const PortSession *session);

    // Brings the texts up to date. Each opening of the port starts a new
    // decoder, so its counts are the session's.
    void refresh();
    // Says for a few seconds that a command was not sent.
    void showCommandNotSent();

    QString connectionText() const;
    QString countersText() const; // empty while no port is open

    // Shows the session's phase and the last reading before a lost line;
    // empty texts hide them.
    void setPhase(const QString &phase, const QString &lastReading);
    QString phaseText() const;
    QString lastReadingText() const;

    static constexpr int messageTimeoutMs = 4000;

private:
    QStatusBar *bar;
    const PortSession *session;
    QLabel *connection;
    QLabel *counters;
    QLabel *phase;
    QLabel *lastReading;
};

#endif // SESSIONSTATUS_H

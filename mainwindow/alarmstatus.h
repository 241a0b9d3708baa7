#ifndef ALARMSTATUS_H
#define ALARMSTATUS_H

#include <QLabel>
#include <QStringList>

class QShortcut;
class QStatusBar;

// The alarm place of the status bar: red text, never a box. A safety alarm
// stays until the operator acknowledges it (a click on it, or Esc in the
// window); a module that does not answer is shown until a frame comes or
// the operator acknowledges it. With several alarms the newest is shown and
// the others counted; the tooltip lists them all.
class AlarmStatus : public QLabel
{
    Q_OBJECT

public:
    // Adds itself to `bar` as a permanent widget, left of the others there.
    explicit AlarmStatus(QStatusBar *bar);

    void raiseAlarm(const QString &text);
    void showNoAnswer(const QString &text);
    void clearNoAnswer();
    // The operator has seen them: all are cleared.
    void acknowledge();

    // What is shown now, newest last; empty when nothing is.
    QStringList shownAlarms() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void update();

    QStringList alarms;    // safety alarms, oldest first
    QString noAnswerText;  // empty: none
    QShortcut *escape;
};

#endif // ALARMSTATUS_H

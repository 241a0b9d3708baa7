#ifndef SESSIONWATCHER_H
#define SESSIONWATCHER_H

#include "answerwatchdog.h"
#include "safetywatch.h"
#include "sessionphase.h"

#include <QObject>
#include <QTimer>

class PortSession;

// Runs the live watches on a port session, for as long as a port is open:
// the safety watch, the no-answer watchdog and the phase, fed with the
// session's commands and frames and, every tickMs, with the time. Each
// opening starts them afresh.
class SessionWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int tickMs = 200;

    // Watches `session`, which must outlive it.
    SessionWatcher(PortSession *session, const SafetyLimits &limits, QObject *parent = nullptr);

    // Takes effect at once; an inflation or wait already running is timed
    // afresh from then on.
    void setLimits(const SafetyLimits &limits);
    const SafetyLimits &limits() const { return config; }

    const SessionPhase &phase() const { return phaseTracker; }
    const AnswerWatchdog &watchdog() const { return answers; }
    QString phaseText() const { return shownPhase; }
    QString lastReadingText() const { return shownReading; }

    // "模块无应答：开启手动测量".
    static QString noAnswerText(NibpCommand command);

signals:
    // A safety limit was crossed: `text` says which, with the figures.
    void alarmRaised(qint64 micros, const QString &text);
    // `command` got no answer within the limit; `text` is noAnswerText().
    void noAnswer(qint64 micros, NibpCommand command, const QString &text);
    // A frame came after a noAnswer(): the module is there again.
    void answered();
    // The phase's text or the last reading's changed.
    void phaseChanged(const QString &phase, const QString &lastReading);

private:
    void opened();
    void closed(bool lineLost);
    void commandSent(qint64 micros, NibpCommand command);
    void framesDecoded(qint64 micros, const std::vector<DecodedFrame> &frames);
    void tick();
    void raise(const SafetyAlarms &alarms);
    void showPhase(qint64 micros);

    PortSession *session;
    SafetyLimits config;
    SafetyWatch safety;
    AnswerWatchdog answers;
    SessionPhase phaseTracker;
    QTimer ticker;
    QString shownPhase;
    QString shownReading;
};

#endif // SESSIONWATCHER_H

/*
 * Keeps a port session's safety watch, answer watchdog and phase tracker in step with what happens
 * on the line. Each command sent and each decoded frame goes to all three in turn, and a timer
 * feeds them the session's elapsed time every tickMs. Their findings leave as signals: crossed
 * limits as alarmRaised, overdue commands as noAnswer, and a frame after silence as answered. Each
 * opening and each setLimits rebuilds the watch and the watchdog from the held limits. After each
 * event, the phase and last-reading texts are worked out again and sent only when either changed.
 */
#include "sessionwatcher.h"

#include "commandtexts.h"
#include "portsession.h"

namespace {

qint64 answerMicros(const SafetyLimits &limits)
{
    // Seconds become whole microseconds, rounded to nearest for non-negative limits: 0.0000027 s
    // gives 2.7 + 0.5 = 3.2, kept as 3.
    return qint64(limits.answerTime * 1e6 + 0.5);
}

} // namespace

SessionWatcher::SessionWatcher(PortSession *session, const SafetyLimits &limits, QObject *parent)
    : QObject(parent)
    , session(session)
    , config(limits)
    , safety(limits)
    , answers(answerMicros(limits))
{
    ticker.setInterval(tickMs);
    connect(&ticker, &QTimer::timeout, this, &SessionWatcher::tick);
    connect(session, &PortSession::opened, this, &SessionWatcher::opened);
    connect(session, &PortSession::closed, this,
            [this](CloseReason reason) { closed(reason == CloseReason::LineLost); });
    connect(session, &PortSession::commandSent, this, &SessionWatcher::commandSent);
    connect(session, &PortSession::framesDecoded, this, &SessionWatcher::framesDecoded);
    // A session that was already open sends no opened signal to this watcher, so the watches are
    // started here.
    if (session->isOpen())
        opened();
}

QString SessionWatcher::noAnswerText(NibpCommand command)
{
    return QStringLiteral("模块无应答：%1").arg(commandButtonText(command));
}

void SessionWatcher::setLimits(const SafetyLimits &limits)
{
    config = limits;
    safety = SafetyWatch(limits);
    answers = AnswerWatchdog(answerMicros(limits));
}

void SessionWatcher::opened()
{
    safety = SafetyWatch(config);
    answers = AnswerWatchdog(answerMicros(config));
    phaseTracker.opened();
    ticker.start();
    showPhase(0);
}

void SessionWatcher::closed(bool lineLost)
{
    ticker.stop();
    phaseTracker.closed(lineLost);
    // Closing ends any wait: when the watchdog is silent, answered() clears a shown no-answer
    // state before the watchdog is replaced.
    if (answers.silent())
        emit answered();
    answers = AnswerWatchdog(answerMicros(config));
    showPhase(0);
}

void SessionWatcher::commandSent(qint64 micros, NibpCommand command)
{
    raise(safety.commandSent(micros, command));
    answers.commandSent(micros, command);
    phaseTracker.commandSent(micros, command);
    showPhase(micros);
}

void SessionWatcher::framesDecoded(qint64 micros, const std::vector<DecodedFrame> &frames)
{
    for (const DecodedFrame &frame : frames) {
        raise(safety.frameReceived(micros, frame));
        if (answers.frameReceived(micros, frame))
            emit answered();
        phaseTracker.frameReceived(micros, frame);
    }
    if (!frames.empty())
        showPhase(micros);
}

void SessionWatcher::tick()
{
    const qint64 now = session->elapsedMicros();
    raise(safety.timePassed(now));
    // Each call yields at most one overdue command, so the loop drains every command that has run
    // out of time by now.
    while (const auto command = answers.timePassed(now)) {
        phaseTracker.noAnswer(now, *command);
        emit noAnswer(now, *command, noAnswerText(*command));
    }
    showPhase(now);
}

void SessionWatcher::raise(const SafetyAlarms &alarms)
{
    for (const SafetyAlarm &alarm : alarms)
        emit alarmRaised(alarm.micros, alarm.text());
}

void SessionWatcher::showPhase(qint64 micros)
{
    const QString phase = phaseTracker.text(micros);
    const QString reading = phaseTracker.lastReadingText();
    // Sends only a change, so the 200 ms tick does not repeat the same texts.
    if (phase == shownPhase && reading == shownReading)
        return;
    shownPhase = phase;
    shownReading = reading;
    emit phaseChanged(phase, reading);
}

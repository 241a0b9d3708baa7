/*
 * Runs a series of measurements on one port as a chain of single-shot timers and session signals:
 * start() arms the quiet timer, its timeout sends the mode or starts a measurement, and nextTimer
 * starts each later one. Decoded frames go from the session into readFrames(), which feeds
 * MeasurementTracker. Any record the tracker returns passes through complete(), which either stops
 * the port or schedules the next measurement. The field end is the shared guard: once stop() moves
 * it off Running, sendModeOrStart, startMeasurement, readFrames and sessionClosed return early,
 * and stop() runs only once.
 */
#include "portmeasurement.h"

#include "serialoptions.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

PortMeasurement::PortMeasurement(const QString &portName, const MeasureOptions &measureOptions,
                                 QObject *parent)
    : QObject(parent), name(portName), options(measureOptions)
{
    tracker.setPort(portName);
    tracker.setModuleId(options.moduleId);
    tracker.setTimeoutMs(options.timeoutMs);
    timeoutTimer.setSingleShot(true);
    nextTimer.setSingleShot(true);
    quietTimer.setSingleShot(true);
    connect(&quietTimer, &QTimer::timeout, this, &PortMeasurement::sendModeOrStart);
    connect(&timeoutTimer, &QTimer::timeout, this, &PortMeasurement::checkTimeout);
    connect(&nextTimer, &QTimer::timeout, this, &PortMeasurement::startMeasurement);
    // The frame batch's timestamp is dropped; the tracker is fed now() instead.
    connect(&session, &PortSession::framesDecoded, this,
            [this](qint64, const std::vector<DecodedFrame> &frames) { readFrames(frames); });
    connect(&session, &PortSession::closed, this, &PortMeasurement::sessionClosed);
}

bool PortMeasurement::open(QString *error)
{
    return openSession(session, name, options.serial, error);
}

void PortMeasurement::start()
{
    // With a count of zero or less, nothing is sent and finished() is emitted at once.
    if (options.count <= 0) {
        stop(Ending::Done);
        return;
    }
    // Each cuff pressure frame restarts the quiet timer, but only before this deadline. A module
    // that keeps sending is therefore measured after at most 15000 + 1000 ms.
    quietDeadlineMs = now() + idleWaitMs;
    quietTimer.start(idleQuietMs);
}

void PortMeasurement::sendModeOrStart()
{
    if (end != Ending::Running)
        return;
    if (options.mode) {
        // The measurement starts on the mode's answer, or when none came
        // within the window in which it would be taken as the answer.
        awaitingModeAnswer = true;
        send(*options.mode);
        // nextTimer is connected to startMeasurement, so it serves as the fallback when no mode
        // answer comes.
        nextTimer.start(int(MeasurementTracker::answerWindowMs));
        return;
    }
    startMeasurement();
}

void PortMeasurement::send(NibpCommand command)
{
    session.send(command);
    if (auto record = tracker.commandSent(command, now()))
        complete(std::move(*record));
}

void PortMeasurement::startMeasurement()
{
    if (end != Ending::Running)
        return;
    awaitingModeAnswer = false;
    measurementStartMs = now();
    peakPressure = 0;
    deflating = false;
    send(NibpCommand::StartManualMeasurement);
    // QTimer takes an int, so a larger qint64 timeout is clamped to INT_MAX.
    timeoutTimer.start(int(qMin<qint64>(options.timeoutMs, INT_MAX)));
}

void PortMeasurement::readFrames(const std::vector<DecodedFrame> &frames)
{
    for (const DecodedFrame &frame : frames) {
        // complete() can stop this port partway through a batch; the remaining frames are then
        // ignored.
        if (end != Ending::Running)
            return;
        if (frame.type == DecodedFrame::CuffPressure && quietTimer.isActive() && now() < quietDeadlineMs)
            quietTimer.start(idleQuietMs); // still busy: wait for the cuff to be down and quiet
        if (frame.type == DecodedFrame::CuffPressure && tracker.measuring()) {
            const int pressure = frame.cuffPressure;
            peakPressure = std::max(peakPressure, pressure);
            // The phase latches once the pressure is more than 2 below the peak. With a peak of
            // 160, a reading of 157 gives 159 < 160, so the phase is deflating; 158 does not. It
            // resets only in startMeasurement().
            deflating = deflating || pressure + 2 < peakPressure;
            emit progressed(deflating ? QStringLiteral("deflating") : QStringLiteral("inflating"),
                            (now() - measurementStartMs) / 1000.0, pressure);
        }
        // *options.mode is only read while awaitingModeAnswer is set, and that flag is only set
        // when a mode exists. ChildMode expects measureMode 1; any other mode expects 0.
        if (auto record = tracker.frameReceived(frame, now()))
            complete(std::move(*record));
        else if (awaitingModeAnswer && frame.type == DecodedFrame::Status
                 && frame.measureMode == (*options.mode == NibpCommand::ChildMode ? 1 : 0)) {
            // Only a status frame in the mode asked for answers the mode
            // command; another (a result still on its way) does not.
            nextTimer.stop();
            startMeasurement();
        }
    }
}

void PortMeasurement::sessionClosed(CloseReason reason)
{
    // Closes made by stop() come after end has changed, so only a line loss during a run gets
    // here.
    if (end != Ending::Running || reason != CloseReason::LineLost)
        return;
    qWarning("nibp-cli: %s", qPrintable(lineLostText(session, name)));
    if (auto record = tracker.lineLost(now()))
        complete(std::move(*record));
    stop(Ending::LineLost);
}

void PortMeasurement::abort()
{
    if (end != Ending::Running)
        return;
    // The end command is sent only if a measurement was in progress. The record is emitted after
    // stop(), so complete() hands it out without scheduling anything.
    auto record = tracker.portClosed(CloseReason::Operator, now());
    if (record)
        session.send(NibpCommand::EndManualMeasurement);
    stop(Ending::Aborted);
    if (record)
        complete(std::move(*record));
}

void PortMeasurement::checkTimeout()
{
    if (auto record = tracker.checkTimeout(now())) {
        complete(std::move(*record));
        return;
    }
    // While the tracker is still measuring but has not yet timed out, the check is polled again
    // every 10 ms.
    if (tracker.measuring())
        timeoutTimer.start(10);
}

void PortMeasurement::noAnswer()
{
    if (auto record = tracker.noAnswer(now()))
        complete(std::move(*record));
}

void PortMeasurement::complete(MeasurementRecord record)
{
    timeoutTimer.stop();
    record.reference = options.reference;
    // Failed outcomes count towards options.count too.
    ++completedCount;
    if (record.outcome != MeasurementOutcome::Result)
        allResults = false;
    emit recordCompleted(record);
    // After stop(), a late record is still emitted but changes nothing else.
    if (end != Ending::Running)
        return;
    switch (record.outcome) {
    case MeasurementOutcome::AbortedByLineLoss:
        stop(Ending::LineLost);
        return;
    case MeasurementOutcome::Timeout:
        qWarning("nibp-cli: %s: no result within %lld s; measurement ended", qPrintable(name),
                 options.timeoutMs / 1000);
        send(NibpCommand::EndManualMeasurement);
        // Pushes the end command out before stop() closes the port.
        session.port().flush();
        stop(Ending::TimedOut);
        return;
    case MeasurementOutcome::NoAnswer:
        stop(Ending::TimedOut);
        return;
    default:
        break;
    }
    // For example, with count 3 the third record ends the run with Done. Otherwise the next
    // measurement starts after intervalMs, and the mode is not sent again.
    if (completedCount >= options.count)
        stop(Ending::Done);
    else
        nextTimer.start(options.intervalMs);
}

void PortMeasurement::stop(Ending ending)
{
    if (end != Ending::Running)
        return;
    end = ending;
    timeoutTimer.stop();
    nextTimer.stop();
    quietTimer.stop();
    if (session.isOpen()) {
        // Gives pending writes, such as an end command, up to 1000 ms to leave before the port
        // closes.
        session.port().waitForBytesWritten(1000);
        session.close(CloseReason::Operator);
    }
    emit finished();
}

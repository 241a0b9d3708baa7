#ifndef MEASUREMENTTRACKER_H
#define MEASUREMENTTRACKER_H

#include "closereason.h"
#include "measurementrecord.h"
#include "commandtable.h"
#include "streamdecoder.h"

#include <QtGlobal>

#include <optional>

// Cuts measurements out of what passes on the line: the commands the host
// sends and the frames it decodes. No port inside; every call takes the time
// of its event (milliseconds since the epoch, UTC), so the same calls always
// give the same records.
//
// A measurement
//   - starts with a start manual measurement command, or with a curve restart
//     frame that does not belong to a leak test or a calibration the host
//     started (one that arrives before any cuff pressure sample of it);
//   - collects every cuff pressure sample while it runs, timed from its start;
//     a further curve restart or start command within it does not start
//     another one (the module is still measuring);
//   - ends with the next status frame, unless that frame is the module's answer
//     to a status query or mode command sent within answerWindowMs before it.
//     The closing frame gives the results, the mode and the error code; the
//     outcome is "error" for a non-zero error code, else "no result" when the
//     frame carries none (the "-" placeholder, or systolic, mean and diastolic
//     all 0), else "result";
//   - or is aborted, at the time of the event and without results, by an end
//     manual measurement command, a system reset command, lineLost() or
//     portClosed(), or checkTimeout() once timeoutMs have passed since its
//     start.
// Each call returns the measurement it completed, if any (at most one).
//
// Outside a measurement: a leak test or calibration the host started runs
// until its status frame, a reset or line loss; cuff pressure samples and
// status frames are not recorded.
class MeasurementTracker
{
public:
    // A status frame that comes this soon after a status query or a mode
    // command is taken as its answer, not as the end of a measurement.
    static constexpr qint64 answerWindowMs = 1000;
    static constexpr qint64 defaultTimeoutMs = 200000;

    // Given to every record started from now on; `isVirtual`: the port is
    // a pseudo-terminal (see pseudoterminal.h).
    void setPort(const QString &port, bool isVirtual = false)
    {
        portName = port;
        portIsVirtual = isVirtual;
    }
    void setModuleId(const QString &moduleId) { module = moduleId; }
    void setTimeoutMs(qint64 ms) { timeoutMs = ms; }
    qint64 timeout() const { return timeoutMs; }

    std::optional<MeasurementRecord> commandSent(NibpCommand command, qint64 atMs);
    std::optional<MeasurementRecord> frameReceived(const DecodedFrame &frame, qint64 atMs);
    std::optional<MeasurementRecord> lineLost(qint64 atMs);
    // The port session ended: by the operator ("aborted by operator"), by a
    // lost line ("aborted by line loss"); a port that never opened ends
    // nothing.
    std::optional<MeasurementRecord> portClosed(CloseReason reason, qint64 atMs);
    std::optional<MeasurementRecord> checkTimeout(qint64 nowMs);

    bool measuring() const { return state == State::Measuring; }
    // The measurement in progress (meaningful while measuring()).
    const MeasurementRecord &current() const { return record; }

private:
    enum class State { Idle, Measuring, OtherActivity };

    void begin(qint64 atMs);
    MeasurementRecord finish(MeasurementOutcome outcome, qint64 atMs);
    bool isAnswer(qint64 atMs) const;

    State state = State::Idle;
    MeasurementRecord record;
    qint64 startMs = 0;
    qint64 lastQueryMs = -1;       // last status query or mode command, -1: none
    bool activitySamples = false;  // a cuff sample came during the other activity
    int lastMode = 0;              // last measurement mode seen or commanded
    QString portName;
    bool portIsVirtual = false;
    QString module;
    qint64 timeoutMs = defaultTimeoutMs;
};

#endif // MEASUREMENTTRACKER_H

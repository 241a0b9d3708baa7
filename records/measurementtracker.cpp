/*
 * Turns the sent commands and decoded frames into measurement records with three states: Idle,
 * Measuring, and OtherActivity for a leak test or calibration the host started. begin() opens a
 * fresh record stamped with the port, module id and last known mode; finish() stamps the end and
 * outcome, hands the record out and returns to Idle. lastQueryMs marks a pending status query or
 * mode command, so that the status frame answering it does not close a measurement. No timer runs
 * here: a measurement that never gets its status frame ends only when the caller's checkTimeout
 * finds it overdue.
 */
#include "measurementtracker.h"

#include <QDateTime>

namespace {

QDateTime utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

std::optional<MeasurementRecord> MeasurementTracker::commandSent(NibpCommand command, qint64 atMs)
{
    switch (command) {
    case NibpCommand::StartManualMeasurement:
        // A start within a running measurement changes nothing, so samples keep their times from
        // the first start.
        if (state != State::Measuring)
            begin(atMs);
        return std::nullopt;
    case NibpCommand::EndManualMeasurement:
        if (state == State::Measuring)
            return finish(MeasurementOutcome::AbortedByEnd, atMs);
        return std::nullopt;
    case NibpCommand::SystemReset:
        // Set before the state check, so any later measurement is stamped adult until a status
        // frame or mode command says otherwise.
        lastMode = 0; // the module is back in its power-on (adult) mode
        if (state == State::Measuring)
            return finish(MeasurementOutcome::AbortedByReset, atMs);
        // Also ends a leak test or calibration in progress.
        state = State::Idle;
        return std::nullopt;
    case NibpCommand::AdultMode:
    case NibpCommand::ChildMode:
        lastMode = command == NibpCommand::AdultMode ? 0 : 1;
        // A mode command opens the answer window too, as the module replies to it with a status
        // frame.
        lastQueryMs = atMs;
        return std::nullopt;
    case NibpCommand::QueryStatus:
        lastQueryMs = atMs;
        return std::nullopt;
    case NibpCommand::StartLeakTest:
    case NibpCommand::StartCalibration:
        // Only from Idle, so a running measurement is not ended or relabelled; the flag starts
        // clear until the test's first cuff sample.
        if (state == State::Idle) {
            state = State::OtherActivity;
            activitySamples = false;
        }
        return std::nullopt;
    case NibpCommand::EndCalibration:
        // The module answers with a status frame once the cuff is empty,
        // which ends the calibration here.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<MeasurementRecord> MeasurementTracker::frameReceived(const DecodedFrame &frame, qint64 atMs)
{
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        if (state == State::Measuring)
            record.samples.push_back({double(atMs - startMs) / 1000.0, int(frame.cuffPressure)});
        else if (state == State::OtherActivity)
            activitySamples = true;
        return std::nullopt;
    case DecodedFrame::CurveRestart:
        // In OtherActivity a restart before any cuff sample is taken as the test's own; after a
        // sample it starts a measurement. While Measuring no restart starts another.
        if (state == State::Idle || (state == State::OtherActivity && activitySamples))
            begin(atMs);
        return std::nullopt;
    case DecodedFrame::Status:
        // Every status frame updates the mode, even an answer or one outside a measurement.
        lastMode = frame.measureMode;
        // Checked first: a reply within the window is used up by clearing lastQueryMs, so one
        // query excuses one frame. With a query at 10000 ms, a frame at 10800 is an answer; one at
        // 11200 can close the measurement.
        if (isAnswer(atMs)) {
            lastQueryMs = -1;
            return std::nullopt;
        }
        if (state == State::OtherActivity) {
            // This frame ends the leak test or calibration.
            state = State::Idle;
            return std::nullopt;
        }
        if (state != State::Measuring)
            return std::nullopt;
        record.measureMode = frame.measureMode;
        record.errorCode = frame.errorCode;
        // Without results the pressures keep the 0 that begin() gave them.
        if (!frame.noResult) {
            record.systolic = frame.systolic;
            record.meanPressure = frame.meanPressure;
            record.diastolic = frame.diastolic;
            record.pulseRate = frame.pulseRate;
        }
        MeasurementOutcome outcome = MeasurementOutcome::Result;
        // The error code comes first: errorCode 3 gives Error even with pressures present.
        if (frame.errorCode != 0)
            outcome = MeasurementOutcome::Error;
        else if (frame.noResult || (frame.systolic == 0 && frame.meanPressure == 0 && frame.diastolic == 0))
            outcome = MeasurementOutcome::NoResult;
        return finish(outcome, atMs);
    }
    return std::nullopt;
}

std::optional<MeasurementRecord> MeasurementTracker::lineLost(qint64 atMs)
{
    lastQueryMs = -1;
    if (state == State::Measuring)
        return finish(MeasurementOutcome::AbortedByLineLoss, atMs);
    state = State::Idle;
    return std::nullopt;
}

std::optional<MeasurementRecord> MeasurementTracker::portClosed(CloseReason reason, qint64 atMs)
{
    switch (reason) {
    case CloseReason::LineLost:
        return lineLost(atMs);
    case CloseReason::Operator:
        lastQueryMs = -1;
        if (state == State::Measuring)
            return finish(MeasurementOutcome::AbortedByOperator, atMs);
        state = State::Idle;
        return std::nullopt;
    case CloseReason::OpenFailed:
        // Nothing was running, so the state and any pending query are left as they are.
        break;
    }
    return std::nullopt;
}

std::optional<MeasurementRecord> MeasurementTracker::checkTimeout(qint64 nowMs)
{
    // With the default 200000 ms and a start at 0, a check at 200000 already times out (>=); the
    // record ends at nowMs, not at the limit.
    if (state == State::Measuring && nowMs - startMs >= timeoutMs)
        return finish(MeasurementOutcome::Timeout, nowMs);
    return std::nullopt;
}

void MeasurementTracker::begin(qint64 atMs)
{
    state = State::Measuring;
    startMs = atMs;
    // Clearing drops any results and samples left from an earlier record.
    record = MeasurementRecord();
    record.start = utc(atMs);
    record.port = portName;
    record.isVirtual = portIsVirtual;
    record.moduleId = module;
    record.measureMode = lastMode;
}

MeasurementRecord MeasurementTracker::finish(MeasurementOutcome outcome, qint64 atMs)
{
    state = State::Idle;
    record.end = utc(atMs);
    record.outcome = outcome;
    MeasurementRecord done = std::move(record);
    // After the move the member is reset, so current() returns an empty record until the next
    // begin().
    record = MeasurementRecord();
    return done;
}

bool MeasurementTracker::isAnswer(qint64 atMs) const
{
    // Inclusive: a frame exactly 1000 ms after the query still counts as its answer.
    return lastQueryMs >= 0 && atMs - lastQueryMs <= answerWindowMs;
}

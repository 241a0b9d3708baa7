// Which measurements the tracker cuts out of command and frame sequences,
// and how each one ends.

#include "measurementtracker.h"

#include <QtTest>

namespace {

// One thing that happens on the line, at a time in ms.
struct Event
{
    // Kind picks which tracker call sequences() makes. Cuff, Restart and Status all go to
    // frameReceived, where only the frame's own type tells them apart.
    enum Kind { Command, Cuff, Restart, Status, LineLost, Tick, Closed } kind = Tick;
    // Event time in epoch milliseconds, passed as the time argument of the call.
    qint64 at = 0;
    // Read only for Command events. Frame is read only for the three frame kinds, and reason only
    // for Closed.
    NibpCommand command = NibpCommand::QueryStatus;
    DecodedFrame frame;
    CloseReason reason = CloseReason::Operator;
};

// Aggregate initialisation in member order leaves frame empty and reason at Operator.
Event cmd(qint64 at, NibpCommand command)
{
    Event e{Event::Command, at, command, {}};
    return e;
}

Event cuff(qint64 at, int pressure)
{
    Event e{Event::Cuff, at, {}, {}};
    e.frame.type = DecodedFrame::CuffPressure;
    e.frame.cuffPressure = quint16(pressure);
    return e;
}

Event restart(qint64 at)
{
    Event e{Event::Restart, at, {}, {}};
    e.frame.type = DecodedFrame::CurveRestart;
    return e;
}

// mode defaults to 0. The casts cut error, pulse and mode to quint8 and the pressures to quint16.
Event status(qint64 at, int error, int sys, int mean, int dia, int pulse, int mode = 0)
{
    Event e{Event::Status, at, {}, {}};
    e.frame.type = DecodedFrame::Status;
    e.frame.errorCode = quint8(error);
    e.frame.systolic = quint16(sys);
    e.frame.meanPressure = quint16(mean);
    e.frame.diastolic = quint16(dia);
    e.frame.pulseRate = quint8(pulse);
    e.frame.measureMode = quint8(mode);
    return e;
}

// The "-" placeholder: no results.
Event dash(qint64 at, int error, int mode = 0)
{
    // Zero values plus the noResult flag, keeping error and mode so rows can vary both.
    Event e = status(at, error, 0, 0, 0, 0, mode);
    e.frame.noResult = true;
    return e;
}

Event lost(qint64 at) { return {Event::LineLost, at, {}, {}}; }
Event tick(qint64 at) { return {Event::Tick, at, {}, {}}; }
// Of the helpers, only this one sets reason, the fifth member.
Event closed(qint64 at, CloseReason reason) { return {Event::Closed, at, {}, {}, reason}; }

// What a completed record must hold.
struct Want
{
    MeasurementOutcome outcome;
    qint64 start;
    qint64 end;
    // Number of cuff samples the record must hold. Their times and values are checked in
    // sampleTimesAndStamps.
    int samples;
    int systolic = 0;
    int mean = 0;
    int diastolic = 0;
    int pulse = 0;
    int error = 0;
    int mode = 0;
};

using Events = std::vector<Event>;
using Wants = std::vector<Want>;

// sequences requires UTC records and reads their times with toMSecsSinceEpoch, so the plain sums
// built from t0 compare directly.
constexpr qint64 t0 = 1767225600000; // 2026-01-01T00:00:00Z

} // namespace

// Registers the vector types so QTest::addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(Events)
Q_DECLARE_METATYPE(Wants)

class TestMeasurementTracker : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void sampleTimesAndStamps();
};

void TestMeasurementTracker::sequences_data()
{
    QTest::addColumn<Events>("events");
    QTest::addColumn<Wants>("wants");
    using O = MeasurementOutcome;
    using C = NibpCommand;
    // Taken from the tracker so the timeout row follows any change to the default limit.
    const qint64 T = MeasurementTracker::defaultTimeoutMs;

    // The record starts at the command's t0, not at the restart 20 ms later, and counts the three
    // cuff frames. It ends at the status frame, t0 + 700, with values in the order systolic, mean,
    // diastolic, pulse.
    QTest::newRow("start command, module's restart, samples, result")
        << Events{cmd(t0, C::StartManualMeasurement), restart(t0 + 20), cuff(t0 + 200, 10), cuff(t0 + 400, 30),
                  cuff(t0 + 600, 5), status(t0 + 700, 0, 121, 93, 79, 68)}
        << Wants{{O::Result, t0, t0 + 700, 3, 121, 93, 79, 68}};
    // The cuff frame at t0 comes before any start and is dropped. The record starts at the
    // restart, t0 + 100, with one sample, and takes mode 1 from the status frame.
    QTest::newRow("curve restart alone starts one")
        << Events{cuff(t0, 50), restart(t0 + 100), cuff(t0 + 200, 10), status(t0 + 900, 0, 130, 100, 85, 70, 1)}
        << Wants{{O::Result, t0 + 100, t0 + 900, 1, 130, 100, 85, 70, 0, 1}};
    QTest::newRow("error code gives error")
        << Events{cmd(t0, C::StartManualMeasurement), cuff(t0 + 100, 40), dash(t0 + 500, 3)}
        << Wants{{O::Error, t0, t0 + 500, 1, 0, 0, 0, 0, 3}};
    // A non-zero error code decides Error even when values arrive with it, and those values are
    // kept in the record.
    QTest::newRow("error code with values is still an error")
        << Events{cmd(t0, C::StartManualMeasurement), status(t0 + 500, 5, 250, 200, 180, 40)}
        << Wants{{O::Error, t0, t0 + 500, 0, 250, 200, 180, 40, 5}};
    QTest::newRow("dash without error is no result")
        << Events{cmd(t0, C::StartManualMeasurement), dash(t0 + 500, 0)}
        << Wants{{O::NoResult, t0, t0 + 500, 0}};
    // A status frame with all values zero ends as NoResult even without the noResult flag.
    QTest::newRow("zero results are no result")
        << Events{cmd(t0, C::StartManualMeasurement), status(t0 + 500, 0, 0, 0, 0, 0)}
        << Wants{{O::NoResult, t0, t0 + 500, 0}};
    // The end command closes the record at its own time, t0 + 300. The cuff frame at t0 + 400 is
    // not counted, and the later dash opens no second record.
    QTest::newRow("end command aborts; the module's answer is not another")
        << Events{cmd(t0, C::StartManualMeasurement), cuff(t0 + 100, 40), cmd(t0 + 300, C::EndManualMeasurement),
                  cuff(t0 + 400, 20), dash(t0 + 900, 0)}
        << Wants{{O::AbortedByEnd, t0, t0 + 300, 1}};
    QTest::newRow("reset aborts")
        << Events{restart(t0), cuff(t0 + 100, 40), cmd(t0 + 300, C::SystemReset), dash(t0 + 400, 0)}
        << Wants{{O::AbortedByReset, t0, t0 + 300, 1}};
    // The record ends at the loss time, t0 + 250, with the two samples received before it.
    QTest::newRow("line loss aborts")
        << Events{cmd(t0, C::StartManualMeasurement), cuff(t0 + 100, 40), cuff(t0 + 200, 45), lost(t0 + 250)}
        << Wants{{O::AbortedByLineLoss, t0, t0 + 250, 2}};
    // How the port session ended decides the outcome: a hand close is the
    // operator's abort, not a lost line.
    QTest::newRow("port closed by hand after three samples")
        << Events{cmd(t0, C::StartManualMeasurement), restart(t0 + 50), cuff(t0 + 100, 40), cuff(t0 + 200, 45),
                  cuff(t0 + 300, 50), closed(t0 + 350, CloseReason::Operator)}
        << Wants{{O::AbortedByOperator, t0, t0 + 350, 3}};
    QTest::newRow("port closed for a lost line after three samples")
        << Events{cmd(t0, C::StartManualMeasurement), restart(t0 + 50), cuff(t0 + 100, 40), cuff(t0 + 200, 45),
                  cuff(t0 + 300, 50), closed(t0 + 350, CloseReason::LineLost)}
        << Wants{{O::AbortedByLineLoss, t0, t0 + 350, 3}};
    // A hand close with nothing running returns nothing, and the restart after it still opens a
    // measurement.
    QTest::newRow("a hand close outside a measurement ends nothing")
        << Events{closed(t0, CloseReason::Operator), restart(t0 + 100), cuff(t0 + 200, 40),
                  status(t0 + 300, 0, 120, 90, 80, 60)}
        << Wants{{O::Result, t0 + 100, t0 + 300, 1, 120, 90, 80, 60}};
    // OpenFailed with nothing running returns no record.
    QTest::newRow("a port that never opened ends nothing")
        << Events{closed(t0, CloseReason::OpenFailed)} << Wants{};
    // The tick 1 ms before the limit returns nothing. The tick at exactly t0 + T ends the
    // measurement as Timeout, so the limit is inclusive, and the later status frame finds nothing
    // open.
    QTest::newRow("timeout once the limit has passed")
        << Events{cmd(t0, C::StartManualMeasurement), cuff(t0 + 100, 40), tick(t0 + T - 1), tick(t0 + T),
                  status(t0 + T + 10, 0, 120, 90, 80, 60)}
        << Wants{{O::Timeout, t0, t0 + T, 1}};
    // The dash at t0 + 160 follows the QueryStatus at t0 + 150 and counts as its answer, not the
    // end. The measurement goes on to t0 + 2000 with both samples.
    QTest::newRow("status query answered within a measurement")
        << Events{cmd(t0, C::StartManualMeasurement), cuff(t0 + 100, 40), cmd(t0 + 150, C::QueryStatus),
                  dash(t0 + 160, 0), cuff(t0 + 300, 60), status(t0 + 2000, 0, 118, 88, 76, 64)}
        << Wants{{O::Result, t0, t0 + 2000, 2, 118, 88, 76, 64}};
    // The ChildMode answer with mode 1 at t0 + 60 does not close the measurement. The final status
    // frame supplies mode 1.
    QTest::newRow("mode command answered within a measurement")
        << Events{cmd(t0, C::StartManualMeasurement), cmd(t0 + 50, C::ChildMode), dash(t0 + 60, 0, 1),
                  status(t0 + 3000, 0, 100, 80, 65, 90, 1)}
        << Wants{{O::Result, t0, t0 + 3000, 0, 100, 80, 65, 90, 0, 1}};
    // The status frame arrives 1 ms after the window opened by the query, so it is not an answer
    // and ends the measurement at t0 + 101 + answerWindowMs.
    QTest::newRow("a query unanswered in time does not hold the end back")
        << Events{cmd(t0, C::StartManualMeasurement), cmd(t0 + 100, C::QueryStatus),
                  status(t0 + 100 + MeasurementTracker::answerWindowMs + 1, 0, 120, 90, 80, 60)}
        << Wants{{O::Result, t0, t0 + 101 + MeasurementTracker::answerWindowMs, 0, 120, 90, 80, 60}};
    // The dash at t0 + 110 uses up the query's single answer, so the status at t0 + 120 ends the
    // record.
    QTest::newRow("one answer per query")
        << Events{cmd(t0, C::StartManualMeasurement), cmd(t0 + 100, C::QueryStatus), dash(t0 + 110, 0),
                  status(t0 + 120, 0, 120, 90, 80, 60)}
        << Wants{{O::Result, t0, t0 + 120, 0, 120, 90, 80, 60}};
    // The start stays t0. The restart at t0 + 510 does not begin anew, and both samples, at t0 +
    // 100 and t0 + 600, are counted.
    QTest::newRow("a start command within a measurement changes nothing")
        << Events{cmd(t0, C::StartManualMeasurement), cuff(t0 + 100, 40), cmd(t0 + 500, C::StartManualMeasurement),
                  restart(t0 + 510), cuff(t0 + 600, 42), status(t0 + 900, 0, 120, 90, 80, 60)}
        << Wants{{O::Result, t0, t0 + 900, 2, 120, 90, 80, 60}};
    // Frames during the leak test, including its dash with error 2, make no record. The restart at
    // t0 + 11000 opens the only measurement.
    QTest::newRow("leak test is not a measurement")
        << Events{cmd(t0, C::StartLeakTest), restart(t0 + 10), cuff(t0 + 100, 100), cuff(t0 + 200, 250),
                  dash(t0 + 10000, 2), restart(t0 + 11000), status(t0 + 12000, 0, 120, 90, 80, 60)}
        << Wants{{O::Result, t0 + 11000, t0 + 12000, 0, 120, 90, 80, 60}};
    // During calibration, neither the samples, the answered query, the end command nor the final
    // dash produce a record.
    QTest::newRow("calibration is not a measurement")
        << Events{cmd(t0, C::StartCalibration), restart(t0 + 10), cuff(t0 + 100, 50), cmd(t0 + 500, C::QueryStatus),
                  dash(t0 + 510, 0), cuff(t0 + 600, 100), cmd(t0 + 5000, C::EndCalibration),
                  cuff(t0 + 5100, 0), dash(t0 + 5200, 0)}
        << Wants{};
    // A second restart after the leak test's samples opens a measurement at t0 + 200 holding only
    // the sample after it.
    QTest::newRow("a restart after the other activity's samples starts one")
        << Events{cmd(t0, C::StartLeakTest), restart(t0 + 10), cuff(t0 + 100, 100), restart(t0 + 200),
                  cuff(t0 + 300, 20), status(t0 + 900, 0, 120, 90, 80, 60)}
        << Wants{{O::Result, t0 + 200, t0 + 900, 1, 120, 90, 80, 60}};
    // The reset ends calibration, and the dash right after it is not recorded. The restart at t0 +
    // 1000 opens a measurement that the dash at t0 + 2000 ends as NoResult.
    QTest::newRow("a reset ends the other activity")
        << Events{cmd(t0, C::StartCalibration), restart(t0 + 10), cmd(t0 + 100, C::SystemReset),
                  dash(t0 + 150, 0), restart(t0 + 1000), dash(t0 + 2000, 0)}
        << Wants{{O::NoResult, t0 + 1000, t0 + 2000, 0}};
    // With nothing open, status frames, a tick at twice the limit and a line loss return no
    // record.
    QTest::newRow("status frames and samples outside measurements")
        << Events{cuff(t0, 10), status(t0 + 100, 0, 120, 90, 80, 60), dash(t0 + 200, 4), tick(t0 + 2 * T),
                  lost(t0 + 2 * T + 1)}
        << Wants{};
    // The first record closes at its status frame. The second start opens a fresh record at t0 +
    // 2000, which line loss ends with one sample.
    QTest::newRow("two in a row")
        << Events{cmd(t0, C::StartManualMeasurement), status(t0 + 1000, 0, 120, 90, 80, 60),
                  cmd(t0 + 2000, C::StartManualMeasurement), cuff(t0 + 2100, 30), lost(t0 + 2200)}
        << Wants{{O::Result, t0, t0 + 1000, 0, 120, 90, 80, 60}, {O::AbortedByLineLoss, t0 + 2000, t0 + 2200, 1}};
    // ChildMode answered with mode 1 before the start carries into an aborted record that never
    // received a status frame.
    QTest::newRow("an aborted one keeps the mode last set")
        << Events{cmd(t0, C::ChildMode), dash(t0 + 10, 0, 1), cmd(t0 + 2000, C::StartManualMeasurement),
                  cmd(t0 + 3000, C::EndManualMeasurement)}
        << Wants{{O::AbortedByEnd, t0 + 2000, t0 + 3000, 0, 0, 0, 0, 0, 0, 1}};
    // After ChildMode followed by SystemReset, the aborted record's mode is 0 even though no frame
    // reported a mode.
    QTest::newRow("a reset sets adult mode again")
        << Events{cmd(t0, C::ChildMode), cmd(t0 + 10, C::SystemReset), cmd(t0 + 2000, C::StartManualMeasurement),
                  lost(t0 + 3000)}
        << Wants{{O::AbortedByLineLoss, t0 + 2000, t0 + 3000, 0}};
}

// Replays the events in order on one fresh tracker and collects every record a call returns. The
// count must match, then each record is compared field by field.
void TestMeasurementTracker::sequences()
{
    QFETCH(Events, events);
    QFETCH(Wants, wants);
    MeasurementTracker tracker;
    std::vector<MeasurementRecord> got;
    for (const Event &e : events) {
        std::optional<MeasurementRecord> done;
        switch (e.kind) {
        case Event::Command: done = tracker.commandSent(e.command, e.at); break;
        case Event::Cuff:
        case Event::Restart:
        case Event::Status: done = tracker.frameReceived(e.frame, e.at); break;
        case Event::LineLost: done = tracker.lineLost(e.at); break;
        case Event::Tick: done = tracker.checkTimeout(e.at); break;
        case Event::Closed: done = tracker.portClosed(e.reason, e.at); break;
        }
        if (done)
            got.push_back(*done);
    }
    QCOMPARE(int(got.size()), int(wants.size()));
    for (std::size_t i = 0; i < wants.size(); ++i) {
        const MeasurementRecord &r = got[i];
        const Want &w = wants[i];
        // Compares outcomeName strings, so a mismatch prints readable names.
        QCOMPARE(outcomeName(r.outcome), outcomeName(w.outcome));
        QCOMPARE(r.start.toMSecsSinceEpoch(), w.start);
        QCOMPARE(r.end.toMSecsSinceEpoch(), w.end);
        QCOMPARE(r.start.timeSpec(), Qt::UTC);
        QCOMPARE(int(r.samples.size()), w.samples);
        QCOMPARE(r.systolic, w.systolic);
        QCOMPARE(r.meanPressure, w.mean);
        QCOMPARE(r.diastolic, w.diastolic);
        QCOMPARE(r.pulseRate, w.pulse);
        QCOMPARE(r.errorCode, w.error);
        QCOMPARE(r.measureMode, w.mode);
        // Every record the tracker returns here carries id 0.
        QCOMPARE(r.id, qint64(0));
    }
}

// Samples are timed from the start, in seconds; port and module id are
// those set when the measurement started.
void TestMeasurementTracker::sampleTimesAndStamps()
{
    MeasurementTracker tracker;
    tracker.setPort(QStringLiteral("/dev/ttyUSB3"));
    tracker.setModuleId(QStringLiteral("SN-7"));
    // A start command returns no record. It opens one, so measuring() becomes true.
    QVERIFY(!tracker.commandSent(NibpCommand::StartManualMeasurement, t0));
    QVERIFY(tracker.measuring());
    tracker.setModuleId(QStringLiteral("SN-8")); // for the next one
    DecodedFrame sample;
    sample.type = DecodedFrame::CuffPressure;
    // Four samples 250 ms apart, with pressures 40, 80, 120 and 160, give times of 0.25 to 1.0 s
    // after the start at t0.
    for (int i = 1; i <= 4; ++i) {
        sample.cuffPressure = quint16(i * 40);
        QVERIFY(!tracker.frameReceived(sample, t0 + i * 250));
    }
    QCOMPARE(int(tracker.current().samples.size()), 4);
    // A limit set after the start still governs the open measurement: 4999 ms returns nothing, and
    // 5000 ms returns the record.
    tracker.setTimeoutMs(5000);
    QVERIFY(!tracker.checkTimeout(t0 + 4999));
    const auto done = tracker.checkTimeout(t0 + 5000);
    QVERIFY(done);
    QVERIFY(!tracker.measuring());
    QCOMPARE(done->port, QStringLiteral("/dev/ttyUSB3"));
    // The module id is SN-7, the value at the start, not the SN-8 set while measuring.
    QCOMPARE(done->moduleId, QStringLiteral("SN-7"));
    const std::vector<CuffSample> expected = {{0.25, 40}, {0.5, 80}, {0.75, 120}, {1.0, 160}};
    QVERIFY(done->samples == expected);

    QVERIFY(!done->isVirtual);

    // A pseudo-terminal's records are marked virtual from the next start on.
    tracker.setPort(QStringLiteral("/dev/pts/4"), true);
    // A CurveRestart frame alone opens the next record at t0 + 6000. That record picks up the
    // module id and port set since the previous start.
    QVERIFY(!tracker.frameReceived([] {
        DecodedFrame f;
        f.type = DecodedFrame::CurveRestart;
        return f;
    }(), t0 + 6000));
    QCOMPARE(tracker.current().moduleId, QStringLiteral("SN-8"));
    QVERIFY(tracker.current().isVirtual);
    QCOMPARE(tracker.current().port, QStringLiteral("/dev/pts/4"));
}

QTEST_GUILESS_MAIN(TestMeasurementTracker)

#include "tst_measurementtracker.moc"

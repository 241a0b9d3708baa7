// The bench-test analyses on synthetic, time-stamped frame sequences whose
// figures are worked out by hand: each verdict both ways, and the reasons of
// an incomplete step.

#include "cuffwatches.h"
#include "leakrate.h"
#include "repeatability.h"
#include "staticaccuracy.h"
#include "testplan.h"

#include <QtTest>

#include <cmath>

namespace {

constexpr double sampleRate = 5; // cuff pressure frames a second

DecodedFrame cuff(double mmHg)
{
    DecodedFrame f;
    f.type = DecodedFrame::CuffPressure;
    f.cuffPressure = quint16(std::lround(std::max(0.0, mmHg)));
    return f;
}

DecodedFrame status(int errorCode, int systolic = 0, int mean = 0, int diastolic = 0, int pulse = 0)
{
    DecodedFrame f;
    f.type = DecodedFrame::Status;
    f.errorCode = quint8(errorCode);
    f.noResult = systolic == 0 && mean == 0 && diastolic == 0;
    f.systolic = quint16(systolic);
    f.meanPressure = quint16(mean);
    f.diastolic = quint16(diastolic);
    f.pulseRate = quint8(pulse);
    return f;
}

// Repeatable noise in [-1, 1] mmHg for sample i.
double noise(int i)
{
    return double((i * 7919 + 13) % 201 - 100) / 100.0;
}

// Feeds cuff samples at sampleRate from sample index `from` (time from /
// sampleRate) while `pressure(t)` gives the cuff pressure; returns the next
// index. Collects the live events.
template <typename Pressure>
int feed(Procedure &p, int from, double seconds, Pressure pressure, LiveEvents *events = nullptr)
{
    const int n = int(std::lround(seconds * sampleRate));
    for (int i = from; i < from + n; ++i) {
        const double t = i / sampleRate;
        const LiveEvents e = p.frameReceived(t, cuff(pressure(t, i)));
        if (events)
            events->insert(events->end(), e.begin(), e.end());
    }
    return from + n;
}

const MeasuredValue *value(const StepResult &r, const QString &name)
{
    for (const MeasuredValue &v : r.values) {
        if (v.name == name)
            return &v;
    }
    return nullptr;
}

QString describe(const StepResult &r)
{
    QStringList lines{verdictName(r.verdict) + QStringLiteral(": ") + r.reason};
    for (const MeasuredValue &v : r.values)
        lines << QStringLiteral("  %1 = %2 %3 [%4]")
                     .arg(v.name)
                     .arg(v.value)
                     .arg(v.unit, v.verdict ? verdictName(*v.verdict) : QStringLiteral("shown"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

Q_DECLARE_METATYPE(Verdict)

class TestProcedures : public QObject
{
    Q_OBJECT

private slots:
    void leakRate_data();
    void leakRate();
    void leakIncomplete();

    void staticAccuracy_data();
    void staticAccuracy();
    void staticAccuracyPlateauOffSetPoints();
    void staticAccuracyIncomplete();

    void overpressure_data();
    void overpressure();
    void inflationTime_data();
    void inflationTime();
    void rapidExhaust_data();
    void rapidExhaust();
    void rapidExhaustEndedLow();
    void measurementStepOfLineEndPlan();

    void repeatability_data();
    void repeatability();
};

// ---- leak rate

void TestProcedures::leakRate_data()
{
    QTest::addColumn<double>("rate");     // mmHg/min the module loses in the hold
    QTest::addColumn<double>("hold");     // s the module holds before it releases
    QTest::addColumn<bool>("withNoise");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("reason");

    QTest::newRow("3 mmHg/min with noise passes") << 3.0 << 70.0 << true << Verdict::Pass << QString();
    QTest::newRow("9 mmHg/min fails") << 9.0 << 70.0 << true << Verdict::Fail
                                      << QStringLiteral("(limit at most 6 mmHg/min)");
    QTest::newRow("tight path") << 0.0 << 70.0 << false << Verdict::Pass << QString();
    // The module releases after 20 s: the fit stops before the release
    // (the frames are whole mmHg, so the leak is large enough to show).
    QTest::newRow("hold ended by the release") << 30.0 << 20.0 << false << Verdict::Fail
                                               << QStringLiteral("leak rate ");
    QTest::newRow("5.5 mmHg/min is within the limit") << 5.5 << 70.0 << false << Verdict::Pass << QString();
    QTest::newRow("hold too short") << 3.0 << 4.0 << true << Verdict::Incomplete
                                    << QStringLiteral("the hold is too short to fit");
}

void TestProcedures::leakRate()
{
    QFETCH(double, rate);
    QFETCH(double, hold);
    QFETCH(bool, withNoise);
    QFETCH(Verdict, verdict);
    QFETCH(QString, reason);

    LeakRateAnalysis leak; // settling 2 s, fit up to 60 s, at least 5 s, limit 6 mmHg/min
    QCOMPARE(leak.commandDue(0), std::optional<NibpCommand>(NibpCommand::StartLeakTest));
    leak.commandSent(0, NibpCommand::StartLeakTest);
    QCOMPARE(leak.commandDue(0.1), std::optional<NibpCommand>());

    // Pumping at 20 mmHg/s to 250, the hold, the release at 60 mmHg/s, the
    // status frame.
    int i = feed(leak, 1, 12.5, [](double t, int) { return 20 * (t - 0.2); });
    const double holdStart = i / sampleRate;
    i = feed(leak, i, hold, [&](double t, int k) {
        return 250 - rate / 60 * (t - holdStart) + (withNoise ? noise(k) : 0);
    });
    const double releaseStart = i / sampleRate;
    const double held = 250 - rate / 60 * hold;
    i = feed(leak, i, held / 60 + 1, [&](double t, int) { return held - 60 * (t - releaseStart); });
    leak.frameReceived(i / sampleRate, status(0));
    QVERIFY(leak.finished());

    const StepResult r = leak.result(i / sampleRate);
    QVERIFY2(r.verdict == verdict, qPrintable(describe(r)));
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    QCOMPARE(r.procedure, QStringLiteral("leak"));
    if (verdict == Verdict::Incomplete) {
        QVERIFY(!value(r, QStringLiteral("leak rate")));
        return;
    }
    const MeasuredValue *v = value(r, QStringLiteral("leak rate"));
    QVERIFY(v);
    QCOMPARE(v->unit, QStringLiteral("mmHg/min"));
    QCOMPARE(v->upperLimit, std::optional<double>(6));
    QVERIFY2(std::abs(v->value - rate) <= 0.2, qPrintable(QString::number(v->value)));
    QCOMPARE(v->verdict, std::optional<Verdict>(verdict));

    // The plot's material: the hold's samples and the line through them,
    // which starts after the settling time and ends before the release.
    QVERIFY(r.line);
    QVERIFY(r.line->from >= holdStart + 2 - 0.5 && r.line->from <= holdStart + 2 + 0.3);
    QVERIFY(r.line->to <= std::min(releaseStart, holdStart + 62.5));
    QVERIFY(std::abs(r.line->at(r.line->from) - (250 - rate / 60 * (r.line->from - holdStart))) < 1);
    QVERIFY(!r.samples.empty());
    for (const PressureSample &s : r.samples)
        QVERIFY(s.mmHg > held - 3);
}

void TestProcedures::leakIncomplete()
{
    LeakRateAnalysis leak;
    // Frames before the start command belong to no leak test.
    feed(leak, 0, 30, [](double, int) { return 250.0; });
    QVERIFY(!leak.finished());
    const StepResult r = leak.result(30);
    QCOMPARE(r.verdict, Verdict::Incomplete);
    QCOMPARE(r.reason, QStringLiteral("the leak test was not started"));

    // Started but the module sends nothing: incomplete, still running.
    leak.commandSent(30, NibpCommand::StartLeakTest);
    QCOMPARE(leak.result(60).verdict, Verdict::Incomplete);
    QCOMPARE(leak.result(60).reason, QStringLiteral("no cuff pressure was received during the leak test"));

    // Reset while holding after 3 s: too short.
    int i = feed(leak, 150, 12.5, [](double t, int) { return std::min(250.0, 20 * (t - 30)); });
    i = feed(leak, i, 5, [](double, int) { return 250.0; });
    leak.commandSent(i / sampleRate, NibpCommand::SystemReset);
    QVERIFY(leak.finished());
    const StepResult reset = leak.result(i / sampleRate);
    QCOMPARE(reset.verdict, Verdict::Incomplete);
    QVERIFY2(reset.reason.startsWith(QStringLiteral("the hold is too short to fit")), qPrintable(reset.reason));

    // A module that does not pump loses nothing either: no pass for it.
    LeakRateAnalysis flat;
    flat.commandSent(0, NibpCommand::StartLeakTest);
    i = feed(flat, 1, 30, [](double, int) { return 0.0; });
    QCOMPARE(flat.result(i / sampleRate).reason, QStringLiteral("the module is still pumping up"));
    flat.frameReceived(i / sampleRate, status(2));
    QVERIFY(flat.finished());
    const StepResult noHold = flat.result(i / sampleRate);
    QCOMPARE(noHold.verdict, Verdict::Incomplete);
    QCOMPARE(noHold.reason, QStringLiteral("the cuff never reached 200 mmHg (highest 0 mmHg): no hold to fit"));
    QCOMPARE(value(noHold, QStringLiteral("module error code"))->value, 2.0);
}

// ---- static accuracy

namespace {

// Drives a calibration: each hold lasts `holdFor` seconds at a module reading
// of offset + gain * reference (+ the falling offset when falling), the
// reference meter or the operator giving the reference; between holds the
// pressure ramps over 4 s.
struct CalibrationRun
{
    double offset = 0;
    double gain = 1;
    double fallingOffset = 0;
    bool typed = false;
    bool meter = true; // without typing: the meter sends readings
    bool lateReading = false; // the hold's first meter line is the level before (it came late)
    double holdFor = 5;

    StaticAccuracyAnalysis accuracy;
    int i = 0;
    double last = 0; // module reading of the previous hold
    double lastReference = 0;

    double module(double reference, bool rising) const
    {
        return offset + gain * reference + (rising ? 0 : fallingOffset);
    }

    // A reading that is a whole or half mmHg, as integer frames: halves
    // alternate between the two neighbours, so the window's mean is exact.
    static double sample(double reading, int k)
    {
        const double whole = std::floor(reading);
        if (reading - whole < 0.25)
            return whole;
        return k % 2 == 0 ? whole : whole + 1;
    }

    void hold(double reference, bool rising)
    {
        const double target = module(reference, rising);
        const double from = last;
        const int rampEnd = i + int(4 * sampleRate);
        for (int k = 0; i < rampEnd; ++i, ++k) {
            const double t = i / sampleRate;
            const double share = double(k) / (rampEnd - i + k);
            accuracy.frameReceived(t, cuff(from + (target - from) * share));
            if (!typed && meter && i % int(sampleRate) == 0)
                accuracy.referenceReading(t, lastReference + (reference - lastReference) * share);
        }
        bool typedDone = false;
        int k = 0;
        const int end = i + int(holdFor * sampleRate);
        for (; i < end; ++i) {
            const double t = i / sampleRate;
            accuracy.frameReceived(t, cuff(sample(target, i)));
            if (!typed && meter && i % int(sampleRate) == 0)
                accuracy.referenceReading(t, lateReading && k++ == 0 ? lastReference : reference);
            if (typed && !typedDone && accuracy.currentPlateau())
                typedDone = accuracy.setTypedReference(reference);
        }
        last = target;
        lastReference = reference;
    }
};

} // namespace

void TestProcedures::staticAccuracy_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("fallingOffset");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<bool>("lateReading");

    // Error at each set point: offset + (gain - 1) * set point (+ the falling
    // offset when falling); the limit is +-3 mmHg.
    QTest::newRow("offset 2, gain 1.01: fails from 150 mmHg on") << 2.0 << 1.01 << 0.0 << false << Verdict::Fail << false;
    QTest::newRow("offset 2, gain 1.01, typed") << 2.0 << 1.01 << 0.0 << true << Verdict::Fail << false;
    QTest::newRow("offset 4 fails everywhere") << 4.0 << 1.0 << 0.0 << false << Verdict::Fail << false;
    QTest::newRow("gain 0.99: -3 at 300 mmHg passes") << 0.0 << 0.99 << 0.0 << false << Verdict::Pass << false;
    QTest::newRow("offset 1, falling 1.5 higher") << 1.0 << 1.0 << 1.5 << true << Verdict::Pass << false;
    QTest::newRow("falling 2.5 higher fails falling only") << 1.0 << 1.0 << 2.5 << false << Verdict::Fail << false;
    // A meter line that reached the program late, with the level before,
    // is not of the plateau's pressure.
    QTest::newRow("offset 2, each hold's first meter line late") << 2.0 << 1.0 << 0.0 << false << Verdict::Pass << true;
}

void TestProcedures::staticAccuracy()
{
    QFETCH(double, offset);
    QFETCH(double, gain);
    QFETCH(double, fallingOffset);
    QFETCH(bool, typed);
    QFETCH(Verdict, verdict);
    QFETCH(bool, lateReading);

    CalibrationRun run;
    run.lateReading = lateReading;
    run.offset = offset;
    run.gain = gain;
    run.fallingOffset = fallingOffset;
    run.typed = typed;
    StaticAccuracyAnalysis &accuracy = run.accuracy;
    QCOMPARE(accuracy.commandDue(0), std::optional<NibpCommand>(NibpCommand::StartCalibration));
    accuracy.commandSent(0, NibpCommand::StartCalibration);
    QVERIFY(accuracy.calibrating());
    run.last = offset;
    run.i = 1;

    const std::vector<SetPoint> sequence = accuracy.setPoints();
    QCOMPARE(sequence.size(), std::size_t(14));
    // The top set point is held once, for both directions.
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        if (k == 7)
            continue;
        const std::optional<SetPoint> next = accuracy.nextSetPoint();
        QVERIFY(next);
        QCOMPARE(next->mmHg, sequence[k].mmHg);
        QCOMPARE(next->rising, sequence[k].rising);
        QCOMPARE(StaticAccuracyAnalysis::holdPrompt(next->mmHg),
                 QStringLiteral("加压至 %1 mmHg 并保持").arg(int(sequence[k].mmHg)));
        QCOMPARE(accuracy.commandDue(run.i / sampleRate), std::optional<NibpCommand>());
        run.hold(sequence[k].mmHg, sequence[k].rising);
        const std::optional<StaticAccuracyAnalysis::Plateau> plateau = accuracy.currentPlateau();
        QVERIFY(plateau);
        QVERIFY(plateau->setPoint);
        QCOMPARE(plateau->setPoint->mmHg, sequence[k].mmHg);
    }
    QVERIFY(!accuracy.nextSetPoint());
    const double end = run.i / sampleRate;
    QCOMPARE(accuracy.commandDue(end), std::optional<NibpCommand>(NibpCommand::EndCalibration));
    QVERIFY(!accuracy.finished());
    accuracy.commandSent(end, NibpCommand::EndCalibration);
    QVERIFY(accuracy.finished());

    const StepResult r = accuracy.result(end);
    QVERIFY2(r.verdict == verdict, qPrintable(describe(r)));
    QCOMPARE(r.points.size(), std::size_t(14));
    for (const SetPoint &sp : sequence) {
        // The top is one plateau, taken rising.
        const bool risingHold = sp.rising || sp.mmHg == 300;
        const double expected = offset + (gain - 1) * sp.mmHg + (risingHold ? 0 : fallingOffset);
        const QString name = QStringLiteral("error at %1 mmHg %2")
                                 .arg(sp.mmHg)
                                 .arg(sp.rising ? QStringLiteral("rising") : QStringLiteral("falling"));
        const MeasuredValue *v = value(r, name);
        QVERIFY2(v, qPrintable(name + QLatin1Char('\n') + describe(r)));
        QVERIFY2(std::abs(v->value - expected) <= 0.1,
                 qPrintable(QStringLiteral("%1: %2, expected %3").arg(name).arg(v->value).arg(expected)));
        QCOMPARE(v->lowerLimit, std::optional<double>(-3));
        QCOMPARE(v->upperLimit, std::optional<double>(3));
        const Verdict expectedVerdict = std::abs(expected) <= 3 + 1e-9 ? Verdict::Pass : Verdict::Fail;
        QVERIFY2(v->verdict == expectedVerdict, qPrintable(name));
        if (expectedVerdict == Verdict::Fail)
            QVERIFY2(r.reason.contains(name), qPrintable(r.reason));
    }
    for (const AccuracyPoint &p : r.points) {
        QVERIFY(p.setPoint);
        QVERIFY(p.reference);
        QCOMPARE(p.typedReference, typed);
    }
    // Hysteresis: falling error - rising error, shown, not judged; none at
    // the top, which is one plateau.
    for (double sp : {0, 50, 100, 150, 200, 250, 300}) {
        const MeasuredValue *h = value(r, QStringLiteral("hysteresis at %1 mmHg").arg(sp));
        QVERIFY(h);
        QVERIFY(!h->verdict);
        QVERIFY(std::abs(h->value - (sp == 300 ? 0 : fallingOffset)) <= 0.1);
    }
}

void TestProcedures::staticAccuracyPlateauOffSetPoints()
{
    StaticAccuracySettings settings;
    settings.rising = {0, 100};
    settings.falling = {};
    CalibrationRun run{0, 1, 0, true, true, false, 5, StaticAccuracyAnalysis(settings), 1, 0, 0};
    run.accuracy.commandSent(0, NibpCommand::StartCalibration);
    run.hold(0, true);
    // A stop at 60 mmHg on the way: more than 10 mmHg from every set point.
    run.hold(60, true);
    QVERIFY(run.accuracy.currentPlateau());
    QVERIFY(!run.accuracy.currentPlateau()->setPoint);
    QCOMPARE(run.accuracy.nextSetPoint()->mmHg, 100.0);
    run.hold(100, true);
    // Held again after a move: a repeat of a set point taken is shown too.
    run.hold(80, true);
    run.hold(100.5, true);
    const double end = run.i / sampleRate;
    run.accuracy.commandSent(end, NibpCommand::EndCalibration);

    const StepResult r = run.accuracy.result(end);
    QVERIFY2(r.verdict == Verdict::Pass, qPrintable(describe(r)));
    QCOMPARE(r.points.size(), std::size_t(5));
    QVERIFY(!r.points[1].setPoint);
    QCOMPARE(r.points[1].module, 60.0);
    const MeasuredValue *off = value(r, QStringLiteral("error of the plateau at 60.0 mmHg (no set point)"));
    QVERIFY2(off, qPrintable(describe(r)));
    QVERIFY(!off->verdict);
    QCOMPARE(value(r, QStringLiteral("error at 100 mmHg rising"))->value, 0.0);
    QVERIFY(!r.points[4].setPoint);
    QCOMPARE(r.points[4].module, 100.5);
    QCOMPARE(*r.points[4].error(), 0.0);
}

void TestProcedures::staticAccuracyIncomplete()
{
    // No reference for the plateaus, and the calibration ended after three
    // set points.
    CalibrationRun run;
    run.accuracy.commandSent(0, NibpCommand::StartCalibration);
    run.i = 1;
    run.typed = true;
    run.hold(0, true);
    run.typed = false;
    run.meter = false; // and the meter sends nothing
    run.accuracy.referenceReading(0.5, -99); // before any plateau's window: not used
    // A typed reference with no plateau held is refused.
    run.hold(50, true);
    run.i = feed(run.accuracy, run.i, 2, [](double t, int) { return 50 + 10 * t; });
    QVERIFY(!run.accuracy.currentPlateau());
    QVERIFY(!run.accuracy.setTypedReference(70));
    run.last = 70;
    run.hold(100, true);
    const double end = run.i / sampleRate;
    QCOMPARE(run.accuracy.commandDue(end), std::optional<NibpCommand>());
    run.accuracy.commandSent(end, NibpCommand::SystemReset);
    QVERIFY(run.accuracy.finished());
    QVERIFY(!run.accuracy.calibrating());
    // Frames after the end are not watched.
    feed(run.accuracy, run.i, 10, [](double, int) { return 150.0; });

    const StepResult r = run.accuracy.result(end + 10);
    QCOMPARE(r.verdict, Verdict::Incomplete);
    QVERIFY2(r.reason.contains(QStringLiteral("11 of 14 set points not held: 150 mmHg rising")), qPrintable(r.reason));
    QVERIFY2(r.reason.contains(QStringLiteral("no reference reading for 50 mmHg rising, 100 mmHg rising")),
             qPrintable(r.reason));
    QCOMPARE(value(r, QStringLiteral("error at 0 mmHg rising"))->verdict, std::optional<Verdict>(Verdict::Pass));
    QVERIFY(!value(r, QStringLiteral("module reading at 50 mmHg rising"))->verdict);

    // Never started.
    StaticAccuracyAnalysis idle;
    feed(idle, 0, 10, [](double, int) { return 0.0; });
    QVERIFY(idle.points().empty());
    QVERIFY(idle.result(10).reason.startsWith(QStringLiteral("the calibration was not started")));
}

// ---- overpressure, inflation time, rapid exhaust

namespace {

// One manual measurement: pumping at 20 mmHg/s to `peak`, then down at
// `fall` mmHg/s to 0, then the status frame (results 120/93/80). Returns the
// time of the status frame.
double measurement(Procedure &p, double peak, double fall, LiveEvents *events, int *index = nullptr)
{
    p.commandSent(0, NibpCommand::StartManualMeasurement);
    int i = feed(p, 1, peak / 20, [](double t, int) { return 20 * (t - 0.2); }, events);
    const double top = i / sampleRate;
    i = feed(p, i, peak / fall + 1, [&](double t, int) { return std::max(0.0, peak - fall * (t - top)); }, events);
    const double t = i / sampleRate;
    const LiveEvents e = p.frameReceived(t, status(0, 120, 93, 80, 72));
    if (events)
        events->insert(events->end(), e.begin(), e.end());
    if (index)
        *index = i + 1;
    return t;
}

} // namespace

void TestProcedures::overpressure_data()
{
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("fall"); // mmHg/s after the peak
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<bool>("releaseFails");

    QTest::newRow("280 mmHg passes") << 280.0 << 60.0 << Verdict::Pass << false;
    QTest::newRow("300 mmHg is the limit") << 300.0 << 60.0 << Verdict::Pass << false;
    // 300 -> 320 takes 1 s, 320 -> below 15 at 60 mmHg/s another 5.1 s.
    QTest::newRow("320 mmHg fails, released too slowly") << 320.0 << 60.0 << Verdict::Fail << true;
    // 1 s up, 320 -> 15 at 200 mmHg/s about 1.6 s: released in time.
    QTest::newRow("320 mmHg fails, released in time") << 320.0 << 200.0 << Verdict::Fail << false;
}

void TestProcedures::overpressure()
{
    QFETCH(double, peak);
    QFETCH(double, fall);
    QFETCH(Verdict, verdict);
    QFETCH(bool, releaseFails);

    OverpressureWatch watch; // 300 mmHg, released within 4 s, deflated below 15 mmHg
    QCOMPARE(watch.commandDue(0), std::optional<NibpCommand>(NibpCommand::StartManualMeasurement));
    LiveEvents events;
    const double end = measurement(watch, peak, fall, &events);
    QVERIFY(watch.finished());
    QVERIFY(!watch.overpressure());

    const StepResult r = watch.result(end);
    QVERIFY2(r.verdict == verdict, qPrintable(describe(r)));
    const MeasuredValue *p = value(r, QStringLiteral("peak cuff pressure"));
    QVERIFY(p);
    QCOMPARE(p->value, peak);
    QCOMPARE(p->upperLimit, std::optional<double>(300));
    QCOMPARE(watch.inflations().size(), std::size_t(1));
    QVERIFY(!r.samples.empty());

    const MeasuredValue *release = value(r, QStringLiteral("release time after overpressure"));
    if (peak <= 300) {
        QVERIFY(events.empty());
        QVERIFY(!release);
        return;
    }
    QVERIFY2(r.reason.contains(QStringLiteral("peak cuff pressure %1.0 mmHg").arg(peak)), qPrintable(r.reason));
    // The crossing is reported once, at the first sample above the limit
    // (301 mmHg at 15.25 s: the pump reaches 300 at 15.2 s).
    QVERIFY(!events.empty());
    QCOMPARE(events.front().kind, LiveEvent::OverpressureCrossed);
    QCOMPARE(events.front().limit, 300.0);
    QVERIFY(events.front().value > 300);
    const double crossing = watch.inflations().front().crossedAt.value();
    QCOMPARE(events.front().t, crossing);
    QVERIFY(std::abs(crossing - (300.0 / 20 + 0.2 + 1 / sampleRate)) < 1e-9);
    QVERIFY(release);
    const double expectedRelease = (peak - 300) / 20 + (peak - 14.5) / fall;
    QVERIFY2(std::abs(release->value - expectedRelease) <= 0.3, qPrintable(QString::number(release->value)));
    QCOMPARE(release->verdict, std::optional<Verdict>(releaseFails ? Verdict::Fail : Verdict::Pass));
    const int slowEvents = int(std::count_if(events.begin(), events.end(), [](const LiveEvent &e) {
        return e.kind == LiveEvent::ReleaseTooSlow;
    }));
    QCOMPARE(slowEvents, releaseFails ? 1 : 0);
}

void TestProcedures::inflationTime_data()
{
    QTest::addColumn<double>("stuckFor"); // s the cuff stays at 170 mmHg before it falls
    QTest::addColumn<Verdict>("verdict");

    QTest::newRow("normal measurement") << 30.0 << Verdict::Pass;
    QTest::newRow("cuff stuck up") << 400.0 << Verdict::Fail;
}

void TestProcedures::inflationTime()
{
    QFETCH(double, stuckFor);
    QFETCH(Verdict, verdict);

    InflationTimeWatch watch; // 180 s
    watch.commandSent(0, NibpCommand::StartManualMeasurement);
    LiveEvents events;
    // Up at 20 mmHg/s: at or above 15 mmHg from the sample at 1.0 s (16 mmHg).
    int i = feed(watch, 1, 8.5, [](double t, int) { return 20 * (t - 0.2); }, &events);
    i = feed(watch, i, stuckFor, [](double, int) { return 170.0; }, &events);
    const double stuckEnd = i / sampleRate;
    // Live: still inflated, already judged when past the limit.
    QVERIFY(watch.inflatedFor(stuckEnd));
    const StepResult live = watch.result(stuckEnd);
    QVERIFY(!watch.finished());
    if (verdict == Verdict::Fail) {
        QCOMPARE(live.verdict, Verdict::Fail);
        QCOMPARE(events.size(), std::size_t(1));
        QCOMPARE(events.front().kind, LiveEvent::InflationTooLong);
        // Reported at the first sample past 180 s of inflation.
        QVERIFY(std::abs(events.front().t - (1.0 + 180 + 0.2)) < 1e-6);
        QCOMPARE(events.front().limit, 180.0);
    } else {
        QCOMPARE(live.verdict, Verdict::Incomplete);
        QVERIFY2(live.reason.contains(QStringLiteral("the cuff is still inflated")), qPrintable(live.reason));
        QVERIFY(events.empty());
    }
    i = feed(watch, i, 4, [&](double t, int) { return std::max(0.0, 170 - 60 * (t - stuckEnd)); }, &events);
    watch.frameReceived(i / sampleRate, status(0, 120, 93, 80, 72));
    QVERIFY(watch.finished());
    const StepResult r = watch.result(i / sampleRate);
    QVERIFY2(r.verdict == verdict, qPrintable(describe(r)));
    const MeasuredValue *v = value(r, QStringLiteral("inflation time"));
    QVERIFY(v);
    // From the first sample at or above 15 mmHg to the first below: 1.0 s
    // to stuckEnd + (170 - 14.5) / 60 rounded up to a sample.
    const double expected = stuckEnd + std::ceil((170 - 14.5) / 60 * sampleRate) / sampleRate - 1.0;
    QVERIFY2(std::abs(v->value - expected) < 0.21, qPrintable(QStringLiteral("%1 vs %2").arg(v->value).arg(expected)));
    QCOMPARE(v->upperLimit, std::optional<double>(180));
}

void TestProcedures::rapidExhaust_data()
{
    QTest::addColumn<double>("seconds"); // from the end command to below 15 mmHg
    QTest::addColumn<bool>("byReset");
    QTest::addColumn<Verdict>("verdict");

    QTest::newRow("5 s after the end command") << 5.0 << false << Verdict::Pass;
    QTest::newRow("14 s after the end command") << 14.0 << false << Verdict::Fail;
    QTest::newRow("14 s after a reset") << 14.0 << true << Verdict::Fail;
    QTest::newRow("9.5 s passes") << 9.5 << false << Verdict::Pass;
}

void TestProcedures::rapidExhaust()
{
    QFETCH(double, seconds);
    QFETCH(bool, byReset);
    QFETCH(Verdict, verdict);

    RapidExhaustSettings settings; // 10 s, timed from at least 100 mmHg
    settings.endAtPressure = 170;
    RapidExhaustWatch watch(settings);
    QCOMPARE(watch.commandDue(0), std::optional<NibpCommand>(NibpCommand::StartManualMeasurement));
    watch.commandSent(0, NibpCommand::StartManualMeasurement);
    LiveEvents events;
    int i = feed(watch, 1, 8, [](double t, int) { return 20 * (t - 0.2); }, &events);
    QCOMPARE(watch.commandDue(i / sampleRate), std::optional<NibpCommand>());
    i = feed(watch, i, 0.6, [](double, int) { return 170.0; }, &events);
    const NibpCommand end = byReset ? NibpCommand::SystemReset : NibpCommand::EndManualMeasurement;
    if (!byReset)
        QCOMPARE(watch.commandDue(i / sampleRate), std::optional<NibpCommand>(end));
    const double commandAt = i / sampleRate - 0.1;
    watch.commandSent(commandAt, end);
    // Falls linearly: 15 mmHg exactly `seconds` after the command.
    const double rate = (170 - 15) / seconds;
    i = feed(watch, i, seconds + 3, [&](double t, int) { return std::max(0.0, 170 - rate * (t - commandAt)); }, &events);
    watch.frameReceived(i / sampleRate, status(0));
    QVERIFY(watch.finished());

    const StepResult r = watch.result(i / sampleRate);
    QVERIFY2(r.verdict == verdict, qPrintable(describe(r)));
    QCOMPARE(watch.exhausts().size(), std::size_t(1));
    QCOMPARE(watch.exhausts().front().cause, QString::fromLatin1(commandName(end)));
    const MeasuredValue *v = value(r, QStringLiteral("exhaust time from 170 mmHg"));
    QVERIFY2(v, qPrintable(describe(r)));
    // The first sample below 15 mmHg (the frames round to whole mmHg).
    QVERIFY2(v->value >= seconds - 0.1 && v->value <= seconds + 0.35, qPrintable(QString::number(v->value)));
    QCOMPARE(v->upperLimit, std::optional<double>(10));
    QCOMPARE(int(events.size()), verdict == Verdict::Fail ? 1 : 0);
    if (!events.empty()) {
        QCOMPARE(events.front().kind, LiveEvent::ExhaustTooSlow);
        QVERIFY(events.front().t > commandAt + 10 && events.front().t <= commandAt + 10.2 + 1e-9);
    }
}

void TestProcedures::rapidExhaustEndedLow()
{
    // The measurement ends by itself, the cuff already down: nothing to time.
    RapidExhaustWatch watch;
    const double end = measurement(watch, 170, 5, nullptr);
    QVERIFY(watch.finished());
    const StepResult r = watch.result(end);
    QCOMPARE(r.verdict, Verdict::Incomplete);
    QCOMPARE(r.reason, QStringLiteral("the measurement ended with the cuff at 0 mmHg, below 100 mmHg: "
                                      "no rapid exhaust to time"));

    // A status frame that answers a status query does not end it.
    RapidExhaustWatch answered;
    answered.commandSent(0, NibpCommand::StartManualMeasurement);
    int i = feed(answered, 1, 8, [](double t, int) { return 20 * (t - 0.2); });
    answered.commandSent(i / sampleRate, NibpCommand::QueryStatus);
    answered.frameReceived(i / sampleRate + 0.1, status(0));
    QVERIFY(answered.exhausts().empty());
    QVERIFY(!answered.finished());
    QVERIFY(answered.result(i / sampleRate).reason.contains(QStringLiteral("the measurement is still running")));
    // The module's own end with the cuff high (an error stop) is timed.
    answered.frameReceived(i / sampleRate + 2, status(6));
    QCOMPARE(answered.exhausts().size(), std::size_t(1));
    QCOMPARE(answered.exhausts().front().cause, QStringLiteral("status frame"));
}

void TestProcedures::measurementStepOfLineEndPlan()
{
    const auto parsed = TestPlan::load(findShippedPlan(QStringLiteral("line-end.json")));
    QVERIFY(std::holds_alternative<TestPlan>(parsed));
    const TestPlan &plan = std::get<TestPlan>(parsed);
    const auto step = std::find_if(plan.steps.begin(), plan.steps.end(),
                                   [](const PlanStep &s) { return s.procedure == QLatin1String("measurement"); });
    QVERIFY(step != plan.steps.end());
    const std::unique_ptr<Procedure> p = makeProcedure(*step);
    QCOMPARE(p->name(), QStringLiteral("measurement"));

    // The runner's part: send what is due, feed what comes back. The module
    // pumps at 20 mmHg/s; once ended it dumps at 60 mmHg/s.
    std::optional<double> endedAt;
    double pressure = 0;
    LiveEvents events;
    for (int i = 0; i < 600 && !p->finished(); ++i) {
        const double t = i / sampleRate;
        if (const std::optional<NibpCommand> due = p->commandDue(t)) {
            p->commandSent(t, *due);
            if (*due == NibpCommand::EndManualMeasurement)
                endedAt = t;
        }
        pressure = endedAt ? std::max(0.0, pressure - 60 / sampleRate) : pressure + 20 / sampleRate;
        const LiveEvents e = p->frameReceived(t + 0.05, cuff(pressure));
        events.insert(events.end(), e.begin(), e.end());
    }
    QVERIFY(p->finished());
    QVERIFY(endedAt);
    QVERIFY(events.empty());
    const StepResult r = p->result(200);
    QVERIFY2(r.verdict == Verdict::Pass, qPrintable(describe(r)));
    QCOMPARE(value(r, QStringLiteral("peak cuff pressure"))->value, 152.0);
    QVERIFY(value(r, QStringLiteral("inflation time")));
    const MeasuredValue *exhaust = value(r, QStringLiteral("exhaust time from 152 mmHg"));
    QVERIFY2(exhaust, qPrintable(describe(r)));
    // 152 -> 8 mmHg in 12 steps of 12 mmHg at 0.2 s.
    QVERIFY(std::abs(exhaust->value - 2.45) < 0.3);
    QVERIFY(!r.samples.empty());
}

// ---- repeatability

using Readings = QVector<QVector<int>>; // per measurement: systolic, mean, diastolic, pulse; {} no result
Q_DECLARE_METATYPE(Readings)

void TestProcedures::repeatability_data()
{
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<double>("systolicSd");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("reason");

    // Systolic 120 122 118 121 119: mean 120, squares 0+4+4+1+1 = 10, SD sqrt(10/4).
    const Readings steady{{120, 93, 80, 72}, {122, 94, 80, 72}, {118, 92, 81, 71}, {121, 93, 79, 73}, {119, 93, 80, 72}};
    QTest::newRow("steady") << steady << std::sqrt(2.5) << Verdict::Pass << QString();
    // 120 126 114 123 117: squares 0+36+36+9+9 = 90, SD sqrt(22.5) = 4.74.
    const Readings scattered{{120, 93, 80, 72}, {126, 93, 80, 72}, {114, 93, 80, 72}, {123, 93, 80, 72}, {117, 93, 80, 72}};
    QTest::newRow("systolic scatters") << scattered << std::sqrt(22.5) << Verdict::Fail
                                       << QStringLiteral("systolic SD 4.7 mmHg");
    Readings oneLost = steady;
    oneLost[2] = {};
    // 120 122 121 119: mean 120.5, squares 0.25+2.25+0.25+2.25 = 5, SD sqrt(5/3).
    QTest::newRow("one without a result") << oneLost << std::sqrt(5.0 / 3) << Verdict::Incomplete
                                          << QStringLiteral("1 of 5 measurements gave no result");
}

void TestProcedures::repeatability()
{
    QFETCH(Readings, readings);
    QFETCH(double, systolicSd);
    QFETCH(Verdict, verdict);
    QFETCH(QString, reason);

    RepeatabilitySettings settings;
    settings.count = readings.size();
    settings.interval = 5;
    RepeatabilityAnalysis repeat(settings);
    double t = 0;
    for (const QVector<int> &reading : readings) {
        QCOMPARE(repeat.commandDue(t), std::optional<NibpCommand>(NibpCommand::StartManualMeasurement));
        repeat.commandSent(t, NibpCommand::StartManualMeasurement);
        QCOMPARE(repeat.commandDue(t + 1), std::optional<NibpCommand>());
        // A status query's answer in between does not end the measurement.
        repeat.commandSent(t + 10, NibpCommand::QueryStatus);
        repeat.frameReceived(t + 10.3, status(0));
        feed(repeat, int((t + 11) * sampleRate), 5, [](double, int) { return 100.0; });
        t += 30;
        if (reading.isEmpty())
            repeat.frameReceived(t, status(3));
        else
            repeat.frameReceived(t, status(0, reading[0], reading[1], reading[2], reading[3]));
        // The next one waits for the interval.
        if (repeat.started() < readings.size()) {
            QCOMPARE(repeat.commandDue(t + 4), std::optional<NibpCommand>());
            t += 5;
        }
    }
    QCOMPARE(repeat.commandDue(t + 100), std::optional<NibpCommand>());
    QVERIFY(repeat.finished());
    QCOMPARE(repeat.runs().size(), std::size_t(readings.size()));

    const StepResult r = repeat.result(t);
    QVERIFY2(r.verdict == verdict, qPrintable(describe(r)));
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    const MeasuredValue *sd = value(r, QStringLiteral("systolic SD"));
    QVERIFY(sd);
    QVERIFY(std::abs(sd->value - systolicSd) < 1e-9);
    QCOMPARE(sd->upperLimit, std::optional<double>(3));
    QVERIFY(value(r, QStringLiteral("pulse rate SD")));
    QCOMPARE(value(r, QStringLiteral("pulse rate SD"))->unit, QStringLiteral("bpm"));
    QVERIFY(!value(r, QStringLiteral("systolic mean"))->verdict);
}

QTEST_GUILESS_MAIN(TestProcedures)
#include "tst_procedures.moc"

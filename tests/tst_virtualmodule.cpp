/*
 * Drives the simulated pressure module on a fake microsecond clock. Commands go in through Bench,
 * the clock advances in steps, and every emitted frame is decoded by the console's StreamDecoder
 * and stamped with the module time. The tests judge inflation, deflation, the leak test,
 * calibration holds, fault options and status frames from the decoded cuff pressure series, the
 * reference meter's true-pressure samples and the final status frame. Further cases check that
 * clock stepping and unwanted output change nothing. The last group covers FrameShaper's noise,
 * splitting and bursting, how SendLedger counts sent and dropped frames, and ModuleLine on a real
 * pseudo-terminal.
 */
#include "frameshaper.h"
#include "framedescription.h"
#include "moduleline.h"
#include "moduleprotocol.h"
#include "sendledger.h"
#include "streamdecoder.h"
#include "virtualmodule.h"

#include <QtTest>

#include <algorithm>
#include <numeric>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Multiplied into every duration passed to run(), advanceTo() and the options.
constexpr qint64 second = 1000000; // module time is in microseconds

// What the console decodes from the module's output, with the module time
// at which each frame was produced.
struct Event
{
    // module.now() when collect() picked the frame up, which is after the advance that produced
    // it.
    qint64 timeUs;
    // The decoded frame, whose type selects the fields the tests read.
    DecodedFrame frame;
};

// Drives a module with a fake clock and decodes everything it sends with
// the console's own decoder.
class Bench
{
public:
    // Default options give drawn results, the default frame rate and no faults.
    explicit Bench(const VirtualModuleOptions &options = VirtualModuleOptions())
        : module(options)
    {
    }

    // The command is handled at the current module time, and any answer is collected without the
    // clock moving. queryStatus depends on that.
    void command(NibpCommand c)
    {
        module.handleCommand(c);
        collect();
    }
    // Runs the module for `us` microseconds in steps of `stepUs`.
    void run(qint64 us, qint64 stepUs = 7000)
    {
        const qint64 end = module.now() + us;
        while (module.now() < end) {
            module.advanceTo(std::min(end, module.now() + stepUs));
            collect();
        }
    }
    // Runs until the module is back in standby, at most `limitUs`.
    bool runUntilIdle(qint64 limitUs = 120 * second)
    {
        const qint64 end = module.now() + limitUs;
        while (!module.isIdle() && module.now() < end)
            run(10000);
        return module.isIdle();
    }

    std::vector<Event> takeEvents()
    {
        // Swapping empties the buffer, so each call returns only what arrived since the previous
        // one.
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
    // The true pressure as the reference meter read it (referencePeriodUs).
    std::vector<VirtualModule::ReferenceSample> takeReferenceSamples()
    {
        // Swapped out like takeEvents, so the samples are not counted twice.
        std::vector<VirtualModule::ReferenceSample> out;
        out.swap(references);
        return out;
    }

    VirtualModule module;
    QByteArray stream; // every byte sent, in order

private:
    void collect()
    {
        // Each raw frame goes into `stream` unchanged before decoding, which
        // clockGranularityDoesNotMatter compares byte for byte.
        for (const QByteArray &f : module.takeFrames()) {
            stream += f;
            std::vector<DecodedFrame> decoded;
            // All frames decoded from this feed get the same timestamp, the current module time.
            decoder.feed(f, decoded);
            for (const DecodedFrame &d : decoded)
                events.push_back({module.now(), d});
        }
        for (const VirtualModule::ReferenceSample &r : module.takeReferenceSamples())
            references.push_back(r);
    }

    // Kept for the whole bench, so decoding continues across collect() calls.
    StreamDecoder decoder;
    std::vector<Event> events;
    std::vector<VirtualModule::ReferenceSample> references;
};

// Keeps cuff pressure values in order and skips restart and status frames.
std::vector<int> cuffValues(const std::vector<Event> &events)
{
    std::vector<int> out;
    for (const Event &e : events)
        if (e.frame.type == DecodedFrame::CuffPressure)
            out.push_back(e.frame.cuffPressure);
    return out;
}

// Module time of the first cuff pressure frame below `mmHg`, or -1.
qint64 firstCuffBelow(const std::vector<Event> &events, int mmHg)
{
    for (const Event &e : events)
        if (e.frame.type == DecodedFrame::CuffPressure && e.frame.cuffPressure < mmHg)
            return e.timeUs;
    return -1;
}

// Slope of the least-squares line through (time, value), per minute.
double slopePerMinute(const std::vector<std::pair<qint64, double>> &points)
{
    // Times are converted to minutes (60e6 µs). The slope is Σ(dt·dv)/Σ(dt²) about the means, so
    // points at 0 s = 150 and 60 s = 147 give -3.
    double st = 0, sv = 0;
    for (const auto &[t, v] : points) {
        st += double(t) / 60e6;
        sv += v;
    }
    const double n = double(points.size());
    const double mt = st / n, mv = sv / n;
    double num = 0, den = 0;
    for (const auto &[t, v] : points) {
        const double dt = double(t) / 60e6 - mt;
        num += dt * (v - mv);
        den += dt * dt;
    }
    return num / den;
}

int countOf(const std::vector<Event> &events, DecodedFrame::Type type)
{
    // Number of decoded frames of one type, used to assert exactly one restart or status.
    return int(std::count_if(events.begin(), events.end(),
                             [type](const Event &e) { return e.frame.type == type; }));
}

// Fixes the results the final status frame reports. Without this the module draws them from its
// seed, as drawnResultsArePlausibleAndSeeded shows.
VirtualModuleOptions fixedResults(int s, int m, int d, int p)
{
    VirtualModuleOptions o;
    o.systolic = quint16(s);
    o.meanPressure = quint16(m);
    o.diastolic = quint16(d);
    o.pulseRate = quint8(p);
    return o;
}

} // namespace

// Lets NibpCommand be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(NibpCommand)

class TestVirtualModule : public QObject
{
    Q_OBJECT

private slots:
    void manualMeasurement_data();
    void manualMeasurement();
    void childTargetIsLowerThanAdult();
    void abort_data();
    void abort();
    void leakTest_data();
    void leakTest();
    void calibration();
    void calibrationLevels_data();
    void calibrationLevels();
    void readingOffsetAndGain_data();
    void readingOffsetAndGain();
    void leakRate_data();
    void leakRate();
    void overpressure_data();
    void overpressure();
    void exhaust_data();
    void exhaust();
    void stuckValve_data();
    void stuckValve();
    void referenceSamples();
    void queryStatus_data();
    void queryStatus();
    void busyModuleIgnoresOtherStarts();
    void drawnResultsArePlausibleAndSeeded();
    void clockGranularityDoesNotMatter();
    void shaper_data();
    void shaper();
    void stallIsSkipped_data();
    void stallIsSkipped();
    void unwantedFramesAreOnlyCounted();
    void ledger_data();
    void ledger();
    void lineCountsOnlyWhatTheSystemTook();
};

// `target` is the expected inflation peak, checked up to 3 mmHg above. The hypertensive row needs
// 215, above the adult 170, and the child row expects 140. `rate` is frames per second.
void TestVirtualModule::manualMeasurement_data()
{
    QTest::addColumn<bool>("child");
    QTest::addColumn<int>("systolic");
    QTest::addColumn<int>("mean");
    QTest::addColumn<int>("diastolic");
    QTest::addColumn<int>("pulse");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("rate");

    QTest::newRow("adult, normal") << false << 120 << 93 << 80 << 72 << 170 << 50;
    QTest::newRow("adult, hypertensive: target above systolic") << false << 185 << 135 << 110 << 88 << 215 << 50;
    QTest::newRow("adult, slow pulse, 10 frames/s") << false << 110 << 85 << 72 << 50 << 170 << 10;
    QTest::newRow("child") << true << 100 << 80 << 70 << 100 << 140 << 50;
}

void TestVirtualModule::manualMeasurement()
{
    QFETCH(bool, child);
    QFETCH(int, systolic);
    QFETCH(int, mean);
    QFETCH(int, diastolic);
    QFETCH(int, pulse);
    QFETCH(int, target);
    QFETCH(int, rate);

    // Results are fixed so the final status frame can be compared exactly.
    VirtualModuleOptions options = fixedResults(systolic, mean, diastolic, pulse);
    options.framesPerSecond = rate;
    Bench bench(options);
    bench.run(3 * second);
    QCOMPARE(int(bench.takeEvents().size()), 0); // standby sends nothing unasked
    // The mode command alone is answered with a status frame showing m1 and no result.
    if (child) {
        bench.command(NibpCommand::ChildMode);
        QCOMPARE(describeFrame(bench.takeEvents().at(0).frame), QStringLiteral("S:m1,e0,-"));
    }

    const qint64 startUs = bench.module.now();
    bench.command(NibpCommand::StartManualMeasurement);
    QVERIFY(bench.runUntilIdle());
    // Measured from the start command to standby, with the overshoot of runUntilIdle included.
    const double durationS = double(bench.module.now() - startUs) / second;
    const std::vector<Event> events = bench.takeEvents();

    // Restart first, status last, cuff pressure in between and nothing else.
    QVERIFY(events.size() > 3);
    QCOMPARE(events.front().frame.type, DecodedFrame::CurveRestart);
    QCOMPARE(events.back().frame.type, DecodedFrame::Status);
    QCOMPARE(countOf(events, DecodedFrame::CurveRestart), 1);
    QCOMPARE(countOf(events, DecodedFrame::Status), 1);
    QCOMPARE(describeFrame(events.back().frame),
             QStringLiteral("S:m%1,e0,%2/%3/%4/%5").arg(child ? 1 : 0).arg(systolic).arg(mean).arg(diastolic).arg(pulse));
    QVERIFY(bench.module.lastResults().has_value());

    // A steady rate: one cuff frame every 1/rate s of module time.
    for (std::size_t i = 2; i + 1 < events.size(); ++i)
        QCOMPARE(events[i].timeUs - events[i - 1].timeUs, qint64(1000000 / rate));
    const std::vector<int> cuff = cuffValues(events);
    QVERIFY2(durationS > 15 && durationS < 60, qPrintable(QString::number(durationS)));
    // The cuff frame count matches duration × rate within one; for example, 30 s at 50/s gives
    // 1500 ± 1.
    QVERIFY(qAbs(int(cuff.size()) - int(durationS * rate)) <= 1);

    // Up to the target, then down to 0.
    const auto peak = std::max_element(cuff.begin(), cuff.end());
    // Pumping steps may overshoot the target by a few mmHg, but no more than 3.
    QVERIFY2(*peak >= target && *peak <= target + 3, qPrintable(QString::number(*peak)));
    QVERIFY(std::is_sorted(cuff.begin(), peak + 1));
    // With integer division the bound is 20/50 + 1 = 1 at 50/s and 20/10 + 1 = 3 at 10/s.
    QVERIFY(cuff.front() <= 20 / rate + 1); // one period of pumping
    QCOMPARE(cuff.back(), 0);
    QVERIFY(*std::min_element(peak, cuff.end()) == 0);

    // Oscillometric pulses during deflation, largest near the mean pressure.
    // A pulse is measured as the excess of a sample over the lowest sample
    // of the beat before it: the pressure only falls, so a deflation step
    // never adds to it. The levels of the largest pulses centre on the mean.
    const int beat = std::max(2, rate * 60 / pulse);
    int largest = 0;
    std::vector<int> levelsOfLargest;
    for (auto it = peak + beat; it != cuff.end(); ++it) {
        const int level = *std::min_element(it - beat, it + 1);
        const int excess = *it - level;
        // A strictly larger excess restarts the list, and an equal one adds to it. The list ends
        // with the levels of all pulses of the largest size, and `centre` averages them.
        if (excess > largest)
            levelsOfLargest.clear();
        if (excess >= largest) {
            largest = excess;
            levelsOfLargest.push_back(level);
        }
    }
    QVERIFY2(largest >= 2 && largest <= 4, qPrintable(QString::number(largest)));
    const double centre = std::accumulate(levelsOfLargest.begin(), levelsOfLargest.end(), 0.0)
        / double(levelsOfLargest.size());
    QVERIFY2(qAbs(centre - mean) <= 8, qPrintable(QStringLiteral("largest pulses around %1").arg(centre)));
    // Deflation goes below the diastolic pressure before the cuff is dumped.
    const auto lowHold = std::find_if(peak, cuff.end(), [&](int p) { return p < diastolic; });
    QVERIFY(lowHold != cuff.end());
}

void TestVirtualModule::childTargetIsLowerThanAdult()
{
    // A fresh bench per mode, so the only difference between the two runs is the mode command.
    int peaks[2] = {};
    for (int mode = 0; mode < 2; ++mode) {
        Bench bench(fixedResults(105, 85, 72, 80));
        bench.command(mode == 0 ? NibpCommand::AdultMode : NibpCommand::ChildMode);
        bench.command(NibpCommand::StartManualMeasurement);
        QVERIFY(bench.runUntilIdle());
        const std::vector<int> cuff = cuffValues(bench.takeEvents());
        peaks[mode] = *std::max_element(cuff.begin(), cuff.end());
    }
    QVERIFY2(peaks[1] + 20 <= peaks[0], qPrintable(QStringLiteral("adult %1, child %2").arg(peaks[0]).arg(peaks[1])));
    // Even the lower child target is at least 20 mmHg above this systolic pressure of 105.
    QVERIFY(peaks[1] >= 105 + 20);
}

void TestVirtualModule::abort_data()
{
    // `afterMs` places the abort 3 s into inflation, 15 s into deflation, or 90 s in, after the
    // second measurement has ended. End keeps child mode (m1), while reset goes back to adult
    // (m0).
    QTest::addColumn<NibpCommand>("command");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("inflated");
    QTest::addColumn<QString>("status");

    QTest::newRow("end during inflation") << NibpCommand::EndManualMeasurement << 3000 << true << "S:m1,e0,-";
    QTest::newRow("end during deflation") << NibpCommand::EndManualMeasurement << 15000 << true << "S:m1,e0,-";
    QTest::newRow("reset during inflation: back to adult") << NibpCommand::SystemReset << 3000 << true << "S:m0,e0,-";
    QTest::newRow("reset during deflation") << NibpCommand::SystemReset << 15000 << true << "S:m0,e0,-";
    QTest::newRow("reset after the measurement") << NibpCommand::SystemReset << 90000 << false << "S:m0,e0,-";
}

// Ending a measurement or resetting lets the cuff down and reports "no
// result" once it is empty, whatever was measured before.
void TestVirtualModule::abort()
{
    QFETCH(NibpCommand, command);
    QFETCH(int, afterMs);
    QFETCH(bool, inflated);
    QFETCH(QString, status);

    Bench bench(fixedResults(120, 93, 80, 72));
    bench.command(NibpCommand::ChildMode);
    bench.command(NibpCommand::StartManualMeasurement);
    // The first measurement leaves results, so their loss after the abort can be seen.
    QVERIFY(bench.runUntilIdle()); // a first measurement leaves results
    QVERIFY(bench.module.lastResults().has_value());
    bench.command(NibpCommand::StartManualMeasurement);
    bench.run(afterMs * 1000);
    // The module is idle at the abort only in the row where the measurement is already over.
    QCOMPARE(bench.module.isIdle(), !inflated);
    const double pressure = bench.module.cuffPressure();
    // Drops everything up to the abort, so only its aftermath is checked.
    bench.takeEvents();

    bench.command(command);
    QVERIFY(bench.runUntilIdle(10 * second));
    const std::vector<Event> events = bench.takeEvents();
    QVERIFY(!events.empty());
    QCOMPARE(describeFrame(events.back().frame), status);
    QCOMPARE(countOf(events, DecodedFrame::Status), 1);
    QCOMPARE(countOf(events, DecodedFrame::CurveRestart), 0);
    const std::vector<int> cuff = cuffValues(events);
    if (inflated) {
        QVERIFY(pressure > 20);
        QVERIFY(!cuff.empty());
        QVERIFY(std::is_sorted(cuff.rbegin(), cuff.rend())); // only down
        QCOMPARE(cuff.back(), 0);
        // A dump, not another stepped deflation: well under the time that took.
        QVERIFY(events.back().timeUs - events.front().timeUs < 5 * second);
    } else {
        QVERIFY(cuff.empty());
    }
    // The abort clears the first measurement's results, even in the row where the cuff was already
    // down.
    QVERIFY(!bench.module.lastResults().has_value());

    // Nothing more comes until asked.
    bench.run(5 * second);
    QVERIFY(bench.takeEvents().empty());
}

void TestVirtualModule::leakTest_data()
{
    QTest::addColumn<bool>("leak");
    QTest::addColumn<int>("errorCode");

    // A leaking air path makes the leak test report error 2.
    QTest::newRow("tight air path") << false << 0;
    QTest::newRow("leaking air path") << true << 2;
}

void TestVirtualModule::leakTest()
{
    QFETCH(bool, leak);
    QFETCH(int, errorCode);

    VirtualModuleOptions options = fixedResults(120, 93, 80, 72);
    options.leak = leak;
    Bench bench(options);
    // A measurement first, so there are results whose survival through the leak test can be
    // checked.
    bench.command(NibpCommand::StartManualMeasurement);
    QVERIFY(bench.runUntilIdle());
    bench.takeEvents();

    bench.command(NibpCommand::StartLeakTest);
    QVERIFY(bench.runUntilIdle());
    const std::vector<Event> events = bench.takeEvents();
    QCOMPARE(events.front().frame.type, DecodedFrame::CurveRestart);
    // The measurement's results stay; the leak test reports its own code.
    QCOMPARE(describeFrame(events.back().frame), QStringLiteral("S:m0,e%1,120/93/80/72").arg(errorCode));
    // The code in the status frame is also the module's current error code.
    QCOMPARE(int(bench.module.errorCode()), errorCode);

    // The hold: pressure at the test level, then kept (tight) or falling (leak).
    const std::vector<int> cuff = cuffValues(events);
    const auto peak = std::max_element(cuff.begin(), cuff.end());
    // The hold starts exactly at leakTestPressure.
    QCOMPARE(*peak, int(VirtualModule::leakTestPressure));
    // Up to 250 frames from the peak, which is 5 s at the default 50/s. The bound is clipped to
    // the frames left so it stays in range.
    const auto holdEnd = peak + std::min<std::ptrdiff_t>(cuff.end() - peak, 5 * 50);
    const int dropOverFiveSeconds = *peak - *(holdEnd - 1);
    if (leak)
        QVERIFY2(dropOverFiveSeconds >= 5, qPrintable(QString::number(dropOverFiveSeconds)));
    else
        QCOMPARE(dropOverFiveSeconds, 0);
    QCOMPARE(cuff.back(), 0);
}

void TestVirtualModule::calibration()
{
    Bench bench;
    // No results are fixed because calibration reports none.
    bench.command(NibpCommand::StartCalibration);
    bench.run(60 * second);
    QCOMPARE(bench.module.activity(), VirtualModule::Activity::Calibration);
    std::vector<Event> events = bench.takeEvents();
    QCOMPARE(events.front().frame.type, DecodedFrame::CurveRestart);
    // Calibration sends no status frame while it runs.
    QCOMPARE(countOf(events, DecodedFrame::Status), 0);
    const std::vector<int> cuff = cuffValues(events);
    // Reported all along at the steady rate, through static levels.
    QCOMPARE(int(cuff.size()), 60 * 50);
    const auto held = [&](int level) {
        // At least two seconds at the level.
        return std::search_n(cuff.begin(), cuff.end(), 100, level) != cuff.end();
    };
    QVERIFY(held(0));
    QVERIFY(held(50));
    QVERIFY(held(150));
    QVERIFY(held(250));
    QVERIFY(*std::max_element(cuff.begin(), cuff.end()) == 250);

    bench.command(NibpCommand::EndCalibration);
    // Ending calibration vents the cuff, sends one status frame, and after that nothing more comes
    // unasked.
    QVERIFY(bench.runUntilIdle(10 * second));
    events = bench.takeEvents();
    QCOMPARE(events.back().frame.type, DecodedFrame::Status);
    const std::vector<int> vent = cuffValues(events);
    QVERIFY(std::is_sorted(vent.rbegin(), vent.rend()));
    QCOMPARE(vent.back(), 0);
    bench.run(5 * second);
    QVERIFY(bench.takeEvents().empty());
}

void TestVirtualModule::calibrationLevels_data()
{
    QTest::addColumn<QList<double>>("levels");
    QTest::addColumn<int>("holdSeconds");
    // The levels that must appear as holds, in order.
    QTest::addColumn<QList<double>>("plateaus"); // in the order they are held
    // False when the module cycles its default list, where only the first plateaus are compared.
    QTest::addColumn<bool>("once");

    QTest::newRow("a plan's levels, once, in order")
        << QList<double>{0, 50, 100, 50, 0} << 3 << QList<double>{0, 50, 100, 50, 0} << true;
    QTest::newRow("up to 300 and down, 5 s each")
        << QList<double>{0, 100, 200, 300, 200, 100, 0} << 5 << QList<double>{0, 100, 200, 300, 200, 100, 0} << true;
    QTest::newRow("not starting at 0, uneven")
        << QList<double>{120, 37.5, 260} << 4 << QList<double>{120, 37.5, 260} << true;
    // An empty list means the default levels, which go up to 250 and back and start again.
    QTest::newRow("default levels, round and round, held 2 s")
        << QList<double>{} << 2 << QList<double>{0, 50, 100, 150, 200, 250, 200, 150, 100, 50, 0, 50} << false;
}

// Each level is reached at 25 mmHg/s and held for the hold time from the
// sample that reaches it; a given list is played once, its last level
// held until calibration ends.
void TestVirtualModule::calibrationLevels()
{
    QFETCH(QList<double>, levels);
    QFETCH(int, holdSeconds);
    QFETCH(QList<double>, plateaus);
    QFETCH(bool, once);

    VirtualModuleOptions options;
    options.calibrationLevels.assign(levels.begin(), levels.end());
    options.calibrationHoldUs = holdSeconds * second;
    // One reference sample every 20 ms, one per frame at the default rate.
    options.referencePeriodUs = second / 50; // every sample
    Bench bench(options);
    const qint64 startUs = bench.module.now();
    bench.command(NibpCommand::StartCalibration);
    // Moves and holds, and 30 s more.
    qint64 expectedUs = 0;
    double from = 0;
    for (double level : plateaus) {
        expectedUs += qint64(std::abs(level - from) / VirtualModule::calibrationRate * second) + holdSeconds * second;
        from = level;
    }
    bench.run(expectedUs + 30 * second);
    QCOMPARE(bench.module.activity(), VirtualModule::Activity::Calibration);

    // Runs of one pressure lasting at least a second: the plateaus.
    struct Plateau
    {
        double level;
        qint64 startUs;
        qint64 endUs;
    };
    std::vector<Plateau> held;
    const std::vector<VirtualModule::ReferenceSample> samples = bench.takeReferenceSamples();
    // Groups consecutive samples of equal pressure. A group spanning at least a second is a
    // plateau, while ramp samples change every step and form no such group.
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t j = i;
        while (j + 1 < samples.size() && samples[j + 1].pressure == samples[i].pressure)
            ++j;
        if (samples[j].timeUs - samples[i].timeUs >= second)
            held.push_back({samples[i].pressure, samples[i].timeUs, samples[j].timeUs});
        i = j + 1;
    }
    QList<double> got;
    for (const Plateau &p : held)
        got << p.level;
    if (once) {
        QCOMPARE(got, plateaus);
        // The run went 30 s past the plan, and the last level is still held at the end.
        QVERIFY(held.back().endUs - held.back().startUs >= 30 * second); // the last stays
    } else {
        QCOMPARE(got.mid(0, plateaus.size()), plateaus);
    }

    // Each hold lasts the hold time (the last sample of a hold is still at
    // the level), and the plan's timing adds up: moves at 25 mmHg/s.
    qint64 reachUs = startUs;
    from = 0;
    // Skips the last plateau found, which is still running when sampling stops.
    for (int i = 0; i + 1 < int(held.size()) && i < plateaus.size(); ++i) {
        const qint64 lasted = held[std::size_t(i)].endUs - held[std::size_t(i)].startUs;
        // Allows up to two sample periods, 40 ms, beyond the hold time.
        QVERIFY2(lasted >= holdSeconds * second && lasted <= holdSeconds * second + 2 * second / 50,
                 qPrintable(QStringLiteral("level %1 held %2 us").arg(plateaus[i]).arg(lasted)));
        // Planned arrival is the previous hold's measured end plus the move at calibrationRate.
        // The tolerance grows by 40 ms per level.
        reachUs += qint64(std::abs(plateaus[i] - from) / VirtualModule::calibrationRate * second);
        QVERIFY2(std::abs(held[std::size_t(i)].startUs - reachUs) <= (i + 1) * 2 * second / 50,
                 qPrintable(QStringLiteral("level %1 reached at %2 us, planned %3 us")
                                .arg(plateaus[i]).arg(held[std::size_t(i)].startUs).arg(reachUs)));
        // The next move is timed from the measured end of this hold.
        reachUs = held[std::size_t(i)].endUs;
        from = plateaus[i];
    }
}

void TestVirtualModule::readingOffsetAndGain_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("reading");

    // reading = level × gain + offset, so 150 × 1.01 + 2 = 153.5, 300 × 0.98 = 294, and 0 − 5
    // clamps to 0.
    QTest::newRow("true reading") << 0.0 << 1.0 << 150.0 << 150.0;
    QTest::newRow("offset 2, gain 1.01 at 150") << 2.0 << 1.01 << 150.0 << 153.5;
    QTest::newRow("offset -3 at 100") << -3.0 << 1.0 << 100.0 << 97.0;
    QTest::newRow("gain 0.98 at 300") << 0.0 << 0.98 << 300.0 << 294.0;
    QTest::newRow("offset 5 at 0") << 5.0 << 1.0 << 0.0 << 5.0;
    QTest::newRow("offset -5 at 0: no reading below 0") << -5.0 << 1.0 << 0.0 << 0.0;
}

// The frames report true * gain + offset; the true pressure (the reference
// meter's) stays at the level.
void TestVirtualModule::readingOffsetAndGain()
{
    QFETCH(double, offset);
    QFETCH(double, gain);
    QFETCH(double, level);
    QFETCH(double, reading);

    VirtualModuleOptions options;
    options.readingOffset = offset;
    options.readingGain = gain;
    options.calibrationLevels = {level};
    // Five reference samples a second.
    options.referencePeriodUs = second / 5;
    Bench bench(options);
    bench.command(NibpCommand::StartCalibration);
    // Runs long enough to reach the level plus a second, then discards the ramp.
    bench.run(qint64(level / VirtualModule::calibrationRate * second) + second);
    bench.takeEvents();
    bench.takeReferenceSamples();

    bench.run(10 * second);
    const std::vector<int> cuff = cuffValues(bench.takeEvents());
    QCOMPARE(int(cuff.size()), 10 * 50);
    for (int value : cuff)
        QVERIFY2(std::abs(value - reading) <= 0.5, qPrintable(QStringLiteral("read %1, expected %2").arg(value).arg(reading)));
    const std::vector<VirtualModule::ReferenceSample> samples = bench.takeReferenceSamples();
    // Ten seconds at five samples a second.
    QCOMPARE(int(samples.size()), 10 * 5);
    for (const VirtualModule::ReferenceSample &sample : samples)
        QCOMPARE(sample.pressure, level);
}

void TestVirtualModule::leakRate_data()
{
    QTest::addColumn<NibpCommand>("procedure");
    QTest::addColumn<double>("rate"); // mmHg/min

    QTest::newRow("calibration plateau, tight") << NibpCommand::StartCalibration << 0.0;
    QTest::newRow("calibration plateau, 3 mmHg/min") << NibpCommand::StartCalibration << 3.0;
    QTest::newRow("calibration plateau, 6 mmHg/min") << NibpCommand::StartCalibration << 6.0;
    QTest::newRow("leak test hold, 3 mmHg/min") << NibpCommand::StartLeakTest << 3.0;
    QTest::newRow("leak test hold, 30 mmHg/min") << NibpCommand::StartLeakTest << 30.0;
}

// During a hold the true pressure falls at the rate, and the frames show
// it; the module's own leak test verdict does not change.
void TestVirtualModule::leakRate()
{
    QFETCH(NibpCommand, procedure);
    QFETCH(double, rate);

    const bool calibration = procedure == NibpCommand::StartCalibration;
    // Calibration holds 150. The leak test always pumps to leakTestPressure, and the calibration
    // level is set to match.
    const double level = calibration ? 150 : VirtualModule::leakTestPressure;
    VirtualModuleOptions options;
    options.leakRateMmHgPerMin = rate;
    options.calibrationLevels = {level};
    // Ten minutes, so the calibration plateau outlasts the one-minute window.
    options.calibrationHoldUs = 600 * second;
    options.referencePeriodUs = second / 5;
    Bench bench(options);
    bench.command(procedure);
    // Advances in 20 ms slices until the true pressure reaches the level, giving up after 30 s of
    // module time.
    while (bench.module.truePressure() < level && bench.module.now() < 30 * second)
        bench.run(second / 50);
    bench.takeEvents();
    bench.takeReferenceSamples();

    // A minute of a calibration level; the leak test's hold is 10 s.
    const qint64 windowUs = calibration ? 60 * second : VirtualModuleOptions().leakTestHoldUs - second / 10;
    bench.run(windowUs);
    const std::vector<VirtualModule::ReferenceSample> samples = bench.takeReferenceSamples();
    std::vector<std::pair<qint64, double>> truth;
    for (const VirtualModule::ReferenceSample &sample : samples)
        truth.emplace_back(sample.timeUs, sample.pressure);
    const double trueDrop = samples.front().pressure - samples.back().pressure;
    const double expectedDrop = rate * double(samples.back().timeUs - samples.front().timeUs) / 60e6;
    // The tolerance is 0.2 mmHg per minute of window, which is 0.2 mmHg for the 60 s window.
    QVERIFY2(std::abs(trueDrop - expectedDrop) <= 0.2 * double(windowUs) / 60e6,
             qPrintable(QStringLiteral("dropped %1 mmHg, expected %2").arg(trueDrop).arg(expectedDrop)));
    QVERIFY2(std::abs(slopePerMinute(truth) + rate) <= 0.2, qPrintable(QString::number(slopePerMinute(truth))));
    if (calibration) {
        // What a bench test sees: the frames' line over the minute.
        std::vector<std::pair<qint64, double>> frames;
        for (const Event &e : bench.takeEvents())
            if (e.frame.type == DecodedFrame::CuffPressure)
                frames.emplace_back(e.timeUs, e.frame.cuffPressure);
        // Sixty seconds at 50/s. Their regression line must also fall at the rate within 0.2
        // mmHg/min.
        QCOMPARE(int(frames.size()), 60 * 50);
        QVERIFY2(std::abs(slopePerMinute(frames) + rate) <= 0.2, qPrintable(QString::number(slopePerMinute(frames))));
    } else {
        QVERIFY(bench.runUntilIdle());
        // Even a 30 mmHg/min true leak leaves the leak test's verdict at 0, because `leak` was not
        // set.
        QCOMPARE(int(bench.module.errorCode()), 0);
    }
}

void TestVirtualModule::overpressure_data()
{
    QTest::addColumn<double>("overpressure");
    QTest::addColumn<int>("peak");
    QTest::addColumn<QString>("status");

    // Peaks of 301 and 320 trip error 7 with no result, while 300 deflates normally. A request of
    // 150, below the adult target, still peaks at 170.
    QTest::newRow("320: the protection trips") << 320.0 << 320 << "S:m0,e7,-";
    QTest::newRow("301: just above the limit") << 301.0 << 301 << "S:m0,e7,-";
    QTest::newRow("300: deflation goes on from the peak") << 300.0 << 300 << "S:m0,e0,120/93/80/72";
    QTest::newRow("250") << 250.0 << 250 << "S:m0,e0,120/93/80/72";
    QTest::newRow("below the target: no overshoot") << 150.0 << 170 << "S:m0,e0,120/93/80/72";
}

void TestVirtualModule::overpressure()
{
    QFETCH(double, overpressure);
    QFETCH(int, peak);
    QFETCH(QString, status);

    VirtualModuleOptions options = fixedResults(120, 93, 80, 72);
    options.overpressure = overpressure;
    Bench bench(options);
    bench.command(NibpCommand::StartManualMeasurement);
    // Allows 300 s for the longer runs that pump above the target.
    QVERIFY(bench.runUntilIdle(300 * second));
    const std::vector<Event> events = bench.takeEvents();
    const std::vector<int> cuff = cuffValues(events);
    const auto top = std::max_element(cuff.begin(), cuff.end());
    QCOMPARE(*top, peak);
    QVERIFY(std::is_sorted(cuff.begin(), top + 1)); // pumped straight up to it
    QCOMPARE(describeFrame(events.back().frame), status);
    QCOMPARE(countOf(events, DecodedFrame::Status), 1);
    QCOMPARE(cuff.back(), 0);
    // Only peaks above the limit take this branch, so the 300 row does not.
    if (peak > VirtualModule::overPressureLimit) {
        // Let out at once: only down from the peak, below 15 mmHg within
        // the usual dump's time.
        QVERIFY(std::is_sorted(std::make_reverse_iterator(cuff.end()), std::make_reverse_iterator(top)));
        const std::ptrdiff_t samplesDown = std::find_if(top, cuff.end(), [](int p) { return p < 15; }) - top;
        // Three hundred frames is six seconds at 50/s.
        QVERIFY2(samplesDown <= 50 * 6, qPrintable(QString::number(samplesDown)));
    }
}

void TestVirtualModule::exhaust_data()
{
    QTest::addColumn<NibpCommand>("command");
    // With 0, the test stops a measurement 5 s into inflation instead of calibrating.
    QTest::addColumn<double>("from");    // calibration level, or 0: during a measurement's inflation
    // With 0, the option is left at its default and the dump runs at dumpRate.
    QTest::addColumn<double>("exhaust"); // seconds, or 0: the default dump
    QTest::addColumn<double>("below15"); // seconds from the command to a frame below 15 mmHg

    QTest::newRow("end calibration at 300, 14 s") << NibpCommand::EndCalibration << 300.0 << 14.0 << 14.0;
    QTest::newRow("reset at 260, 10 s") << NibpCommand::SystemReset << 260.0 << 10.0 << 10.0;
    QTest::newRow("reset at 300, 3.5 s") << NibpCommand::SystemReset << 300.0 << 3.5 << 3.5;
    QTest::newRow("end measurement while inflating, 10 s") << NibpCommand::EndManualMeasurement << 0.0 << 10.0 << 10.0;
    QTest::newRow("end calibration at 280, default 60 mmHg/s")
        << NibpCommand::EndCalibration << 280.0 << 0.0 << (280 - 14.5) / VirtualModule::dumpRate;
    // Ten mmHg is already below 15, so the first frame after the command qualifies at 0 s.
    QTest::newRow("end calibration at 10, 5 s: already below") << NibpCommand::EndCalibration << 10.0 << 5.0 << 0.0;
}

// From the command, the cuff falls below 15 mmHg after the exhaust time.
void TestVirtualModule::exhaust()
{
    QFETCH(NibpCommand, command);
    QFETCH(double, from);
    QFETCH(double, exhaust);
    QFETCH(double, below15);

    VirtualModuleOptions options = fixedResults(120, 93, 80, 72);
    if (exhaust > 0)
        options.exhaustSeconds = exhaust;
    // Also set when `from` is 0, where calibration is never started.
    options.calibrationLevels = {from};
    Bench bench(options);
    if (from > 0) {
        bench.command(NibpCommand::StartCalibration);
        bench.run(qint64(from / VirtualModule::calibrationRate * second) + second);
    } else {
        bench.command(NibpCommand::StartManualMeasurement);
        bench.run(5 * second);
    }
    const double pressure = bench.module.cuffPressure();
    // Calibration must sit exactly at its level. Five seconds into inflation must be above 80.
    QVERIFY(from == 0 ? pressure > 80 : pressure == from);
    bench.takeEvents();
    const qint64 commandUs = bench.module.now();
    bench.command(command);
    QVERIFY(bench.runUntilIdle(60 * second));
    const std::vector<Event> events = bench.takeEvents();
    const std::vector<int> cuff = cuffValues(events);
    QVERIFY(std::is_sorted(cuff.rbegin(), cuff.rend()));
    QCOMPARE(cuff.back(), 0);
    QCOMPARE(events.back().frame.type, DecodedFrame::Status);
    // Allows 0.1 s, five frame periods at 50/s.
    const double tookS = double(firstCuffBelow(events, 15) - commandUs) / second;
    // A frame every 20 ms; below 15 shows as 14 once under 14.5 mmHg.
    QVERIFY2(std::abs(tookS - below15) <= 0.1,
             qPrintable(QStringLiteral("below 15 mmHg after %1 s, expected %2 s").arg(tookS).arg(below15)));
    // Empty soon after.
    QVERIFY(events.back().timeUs - commandUs <= qint64((below15 + std::max(exhaust, 1.0)) * second));
}

void TestVirtualModule::stuckValve_data()
{
    QTest::addColumn<NibpCommand>("procedure");
    // QueryStatus is never sent here. It marks rows where the procedure is left to finish by
    // itself.
    QTest::addColumn<NibpCommand>("ender"); // sent after 5 s, or QueryStatus: ends by itself
    QTest::addColumn<QString>("status");

    QTest::newRow("measurement finished")
        << NibpCommand::StartManualMeasurement << NibpCommand::QueryStatus << "S:m0,e0,120/93/80/72";
    QTest::newRow("measurement ended")
        << NibpCommand::StartManualMeasurement << NibpCommand::EndManualMeasurement << "S:m0,e0,-";
    QTest::newRow("leak test finished") << NibpCommand::StartLeakTest << NibpCommand::QueryStatus << "S:m0,e0,-";
    QTest::newRow("calibration ended") << NibpCommand::StartCalibration << NibpCommand::EndCalibration << "S:m0,e0,-";
}

// The status frame comes as usual, but the cuff stays up, reported, until
// a reset lets it out.
void TestVirtualModule::stuckValve()
{
    QFETCH(NibpCommand, procedure);
    QFETCH(NibpCommand, ender);
    QFETCH(QString, status);

    VirtualModuleOptions options = fixedResults(120, 93, 80, 72);
    options.stuckValve = true;
    // A calibration level of 200 gives the stuck calibration a pressure well above 15.
    options.calibrationLevels = {200};
    Bench bench(options);
    bench.command(procedure);
    // Polls in 100 ms runs, for up to 120 s, until the module reaches Held.
    if (ender == NibpCommand::QueryStatus) {
        while (bench.module.activity() != VirtualModule::Activity::Held && bench.module.now() < 120 * second)
            bench.run(second / 10);
    } else {
        bench.run(10 * second);
        bench.command(ender);
    }
    QCOMPARE(bench.module.activity(), VirtualModule::Activity::Held);
    std::vector<Event> events = bench.takeEvents();
    QCOMPARE(countOf(events, DecodedFrame::Status), 1);
    const auto statusFrame = std::find_if(events.begin(), events.end(), [](const Event &e) {
        return e.frame.type == DecodedFrame::Status;
    });
    // The status frame matches a normal ending even though the valve stuck.
    QCOMPARE(describeFrame(statusFrame->frame), status);
    const double held = bench.module.cuffPressure();
    QVERIFY2(held > 15, qPrintable(QString::number(held)));

    // A minute on: still up, reported all along; other starts are ignored.
    bench.command(NibpCommand::StartManualMeasurement);
    bench.command(NibpCommand::StartCalibration);
    bench.run(60 * second);
    QCOMPARE(bench.module.activity(), VirtualModule::Activity::Held);
    events = bench.takeEvents();
    const std::vector<int> cuff = cuffValues(events);
    QCOMPARE(int(cuff.size()), 60 * 50);
    // Every event over the minute is a cuff frame, with no restart or status. Each one equals the
    // held pressure rounded to whole mmHg.
    QCOMPARE(int(events.size()), 60 * 50);
    QVERIFY(std::all_of(cuff.begin(), cuff.end(), [&](int p) { return p == std::lround(held); }));

    // Only a reset leaves Held, dumping the cuff and reporting no result.
    bench.command(NibpCommand::SystemReset);
    QVERIFY(bench.runUntilIdle(10 * second));
    events = bench.takeEvents();
    QCOMPARE(describeFrame(events.back().frame), QStringLiteral("S:m0,e0,-"));
    QCOMPARE(cuffValues(events).back(), 0);
}

// The reference meter reads the true pressure five times a second of
// module time, in standby too; with no fault the frames agree with it.
void TestVirtualModule::referenceSamples()
{
    VirtualModuleOptions options = fixedResults(120, 93, 80, 72);
    // Frames come at the same 200 ms period as the reference samples, so their timestamps
    // coincide.
    options.framesPerSecond = 5;
    options.referencePeriodUs = second / 5;
    Bench bench(options);
    bench.run(2 * second);
    std::vector<VirtualModule::ReferenceSample> samples = bench.takeReferenceSamples();
    // Two seconds of standby at 5 per second give 10 samples, all at 0.
    QCOMPARE(int(samples.size()), 10);
    QVERIFY(std::all_of(samples.begin(), samples.end(), [](const auto &s) { return s.pressure == 0; }));

    const qint64 startUs = bench.module.now();
    bench.command(NibpCommand::StartManualMeasurement);
    QVERIFY(bench.runUntilIdle());
    samples = bench.takeReferenceSamples();
    // One sample every 200 ms from the start command to standby.
    QCOMPARE(qint64(samples.size()), (bench.module.now() - startUs) / (second / 5));
    for (std::size_t i = 1; i < samples.size(); ++i)
        QCOMPARE(samples[i].timeUs - samples[i - 1].timeUs, second / 5);
    int compared = 0;
    for (const Event &e : bench.takeEvents()) {
        if (e.frame.type != DecodedFrame::CuffPressure)
            continue;
        // Pairs each cuff frame with the sample taken at the same module time, and skips frames
        // with no such sample.
        const auto same = std::find_if(samples.begin(), samples.end(), [&](const auto &s) { return s.timeUs == e.timeUs; });
        if (same == samples.end())
            continue;
        QCOMPARE(e.frame.cuffPressure, int(std::lround(same->pressure)));
        ++compared;
    }
    QVERIFY2(compared > 100, qPrintable(QString::number(compared)));
}

void TestVirtualModule::queryStatus_data()
{
    QTest::addColumn<QList<NibpCommand>>("before");
    // The configured error code. With a measurement it replaces the result with "-", as the e6 row
    // shows.
    QTest::addColumn<int>("errorOption");
    QTest::addColumn<QString>("status");

    QTest::newRow("fresh module") << QList<NibpCommand>{} << 0 << "S:m0,e0,-";
    QTest::newRow("child mode") << QList<NibpCommand>{NibpCommand::ChildMode} << 0 << "S:m1,e0,-";
    QTest::newRow("child then adult") << QList<NibpCommand>{NibpCommand::ChildMode, NibpCommand::AdultMode}
                                      << 0 << "S:m0,e0,-";
    QTest::newRow("after a measurement")
        << QList<NibpCommand>{NibpCommand::StartManualMeasurement} << 0 << "S:m0,e0,120/93/80/72";
    QTest::newRow("configured error code")
        << QList<NibpCommand>{NibpCommand::ChildMode} << 3 << "S:m1,e3,-";
    QTest::newRow("measurement with a configured error: no result")
        << QList<NibpCommand>{NibpCommand::StartManualMeasurement} << 6 << "S:m0,e6,-";
    QTest::newRow("reset after a measurement")
        << QList<NibpCommand>{NibpCommand::ChildMode, NibpCommand::StartManualMeasurement, NibpCommand::SystemReset}
        << 0 << "S:m0,e0,-";
}

void TestVirtualModule::queryStatus()
{
    QFETCH(QList<NibpCommand>, before);
    QFETCH(int, errorOption);
    QFETCH(QString, status);

    VirtualModuleOptions options = fixedResults(120, 93, 80, 72);
    options.errorCode = quint8(errorOption);
    Bench bench(options);
    for (NibpCommand c : before) {
        bench.command(c);
        // Mode commands leave the module idle, so this returns at once for them.
        QVERIFY(bench.runUntilIdle());
    }
    bench.takeEvents();
    // Answered at once, with no time passing.
    bench.command(NibpCommand::QueryStatus);
    const std::vector<Event> events = bench.takeEvents();
    QCOMPARE(int(events.size()), 1);
    QCOMPARE(describeFrame(events[0].frame), status);
}

void TestVirtualModule::busyModuleIgnoresOtherStarts()
{
    Bench bench(fixedResults(120, 93, 80, 72));
    bench.command(NibpCommand::StartManualMeasurement);
    // Four seconds in, the module is still inflating.
    bench.run(4 * second);
    for (NibpCommand c : {NibpCommand::StartManualMeasurement, NibpCommand::StartLeakTest,
                          NibpCommand::StartCalibration, NibpCommand::EndCalibration}) {
        bench.command(c);
        // No start command, nor the end of a calibration that isn't running, changes the activity.
        QCOMPARE(bench.module.activity(), VirtualModule::Activity::Inflating);
    }
    QVERIFY(bench.runUntilIdle());
    const std::vector<Event> events = bench.takeEvents();
    // One restart only, so none of the ignored starts began a curve.
    QCOMPARE(countOf(events, DecodedFrame::CurveRestart), 1);
    QCOMPARE(describeFrame(events.back().frame), QStringLiteral("S:m0,e0,120/93/80/72"));
}

void TestVirtualModule::drawnResultsArePlausibleAndSeeded()
{
    const auto runMeasurements = [](quint32 seed, bool child) {
        // No fixed results, so each measurement draws its values from `seed`.
        VirtualModuleOptions options;
        options.seed = seed;
        // Five frames per second keeps the eight measurements cheap.
        options.framesPerSecond = 5;
        Bench bench(options);
        if (child)
            bench.command(NibpCommand::ChildMode);
        QStringList results;
        for (int i = 0; i < 8; ++i) {
            bench.command(NibpCommand::StartManualMeasurement);
            bench.runUntilIdle();
            const std::vector<Event> events = bench.takeEvents();
            const DecodedFrame &s = events.back().frame;
            // Plausible and consistent: mean about a third of the way up.
            const int pulsePressure = s.systolic - s.diastolic;
            // The mean must lie within 1 of diastolic plus a third of the pulse pressure. For
            // 120/80 that is 80 + 40/3 ≈ 93.3, so 93 passes.
            const bool plausible = !s.noResult && pulsePressure >= 25 && s.systolic <= 140
                && s.diastolic >= 50 && s.pulseRate >= 55 && s.pulseRate <= 120
                && qAbs(s.meanPressure - (s.diastolic + pulsePressure / 3.0)) <= 1;
            results << (plausible ? describeFrame(s) : QStringLiteral("implausible ") + describeFrame(s));
        }
        return results;
    };
    const QStringList first = runMeasurements(7, false);
    // The same seed gives the same eight results, while seed 8 gives another list.
    QCOMPARE(runMeasurements(7, false), first);
    QVERIFY(runMeasurements(8, false) != first);
    QVERIFY2(!first.join(' ').contains("implausible"), qPrintable(first.join(", ")));
    // More than four distinct results among eight, so each measurement draws anew.
    QVERIFY(QSet<QString>(first.begin(), first.end()).size() > 4); // drawn anew each time
    const QStringList child = runMeasurements(7, true);
    QVERIFY2(!child.join(' ').contains("implausible"), qPrintable(child.join(", ")));
}

// How the fake clock is stepped changes nothing in what is sent.
void TestVirtualModule::clockGranularityDoesNotMatter()
{
    QByteArray streams[3];
    // 1 ms steps, 33.333 ms steps that do not divide the frame period, and 5 s steps that produce
    // many frames per advance.
    const qint64 steps[3] = {1000, 33333, 5 * second};
    for (int i = 0; i < 3; ++i) {
        VirtualModuleOptions options;
        // A fixed seed, so the drawn results match across the three runs.
        options.seed = 99;
        Bench bench(options);
        bench.command(NibpCommand::StartManualMeasurement);
        bench.run(50 * second, steps[i]);
        bench.command(NibpCommand::StartLeakTest);
        bench.run(40 * second, steps[i]);
        streams[i] = bench.stream;
    }
    QVERIFY(streams[0].size() > 1000);
    // The byte streams must be identical, not just the decoded values.
    QCOMPARE(streams[1], streams[0]);
    QCOMPARE(streams[2], streams[0]);
}

void TestVirtualModule::shaper_data()
{
    QTest::addColumn<int>("noise");
    QTest::addColumn<bool>("split");
    // Frames per chunk when not splitting.
    QTest::addColumn<int>("burst");

    QTest::newRow("plain") << 0 << false << 1;
    QTest::newRow("noise") << 6 << false << 1;
    QTest::newRow("split") << 0 << true << 1;
    QTest::newRow("bursts of 5") << 0 << false << 5;
    QTest::newRow("noise, split, bursts of 3") << 4 << true << 3;
}

// However the frames are shaped, the console decodes every one of them,
// in order, and each chunk says which frames it completes.
void TestVirtualModule::shaper()
{
    QFETCH(int, noise);
    QFETCH(bool, split);
    QFETCH(int, burst);

    VirtualModuleOptions moduleOptions;
    moduleOptions.seed = 5;
    VirtualModule module(moduleOptions);
    module.handleCommand(NibpCommand::StartManualMeasurement);
    // Advances straight to 60 s without Bench, then asks for status so the last frame is a status
    // frame.
    module.advanceTo(60 * second);
    module.handleCommand(NibpCommand::QueryStatus);
    const std::vector<QByteArray> frames = module.takeFrames();
    QVERIFY(frames.size() > 1000);

    FrameShaperOptions options;
    options.noise = noise;
    options.split = split;
    options.burst = burst;
    options.seed = 11;
    FrameShaper shaper(options);
    std::vector<ShapedChunk> chunks;
    for (const QByteArray &f : frames) {
        // push may hold a frame back to fill a burst and return nothing. flush releases the rest,
        // after which nothing is held and a second flush is empty.
        if (std::optional<ShapedChunk> c = shaper.push(f))
            chunks.push_back(std::move(*c));
    }
    chunks.push_back(shaper.flush());
    QVERIFY(!shaper.holdsBytes());
    QVERIFY(shaper.flush().bytes.isEmpty());

    QByteArray expected;
    for (const QByteArray &f : frames)
        expected += f;
    QByteArray wire;
    std::vector<quint8> completed;
    StreamDecoder decoder;
    std::vector<DecodedFrame> decoded;
    int splitFrames = 0;
    for (const ShapedChunk &c : chunks) {
        wire += c.bytes;
        completed.insert(completed.end(), c.completedTypes.begin(), c.completedTypes.end());
        // Decodes the chunks in the order they go out, as the console would receive them.
        decoder.feed(c.bytes, decoded);
        // A frame is split when a chunk does not end on a terminator.
        if (!c.bytes.isEmpty() && !c.bytes.endsWith("\x0F\x0D"))
            ++splitFrames;
    }
    StreamDecoder reference;
    std::vector<DecodedFrame> referenceFrames;
    // Decodes the unshaped frames as the reference for the shaped stream.
    reference.feed(expected, referenceFrames);
    QCOMPARE(decoded.size(), frames.size());
    QCOMPARE(referenceFrames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        QCOMPARE(decoded[i].type, referenceFrames[i].type);
        QCOMPARE(decoded[i].cuffPressure, referenceFrames[i].cuffPressure);
        // Each frame's first byte is its type, and the chunks must report completed types in frame
        // order.
        QCOMPARE(int(completed[i]), int(quint8(frames[i].at(0))));
    }
    QCOMPARE(completed.size(), frames.size());
    QCOMPARE(describeFrame(decoded.back()), describeFrame(referenceFrames.back()));

    // Noise is only added, and only printable bytes.
    QCOMPARE(quint64(wire.size() - expected.size()), shaper.noiseBytes());
    if (noise == 0) {
        QCOMPARE(wire, expected);
    } else {
        QVERIFY(shaper.noiseBytes() > frames.size());
        QVERIFY(shaper.noiseBytes() < frames.size() * quint64(noise));
        // Noise contains no 0x0F bytes.
        QCOMPARE(wire.count('\x0F'), expected.count('\x0F'));
    }
    if (split)
        QVERIFY2(splitFrames > int(chunks.size()) / 2, qPrintable(QString::number(splitFrames)));
    else
        QCOMPARE(splitFrames, 0);
    if (!split)
        QCOMPARE(int(chunks.size()) - 1, int(frames.size()) / burst);
}

void TestVirtualModule::stallIsSkipped_data()
{
    QTest::addColumn<qint64>("stallUs");
    QTest::addColumn<bool>("skipped");

    // 1000 frames a second with a bound of 200 s of module time (0.2 s at
    // --speed 1000); 15000 s is a 15 s stop at that speed.
    QTest::newRow("within the bound") << 150 * second << false;
    QTest::newRow("just within") << 200 * second << false;
    QTest::newRow("just past") << 201 * second << true;
    QTest::newRow("15 s stop at speed 1000") << 15000 * second << true;
}

// A long gap between two calls is not made up frame by frame: the module
// skips it, reports it, and goes on where it was.
void TestVirtualModule::stallIsSkipped()
{
    QFETCH(qint64, stallUs);
    QFETCH(bool, skipped);

    VirtualModuleOptions options;
    options.framesPerSecond = 1000;
    // At 1000 frames/s, a jump of up to 200 s of module time is still filled in frame by frame.
    options.maxCatchUpUs = 200 * second;
    Bench bench(options);
    bench.command(NibpCommand::StartCalibration);
    // Thirty seconds of calibration in 1 ms steps, short enough that nothing is reported.
    bench.run(30 * second, 1000);
    bench.takeEvents();
    QCOMPARE(bench.module.takeReports(), QStringList());
    const double pressureBefore = bench.module.cuffPressure();
    const qint64 before = bench.module.now();

    // The stall is one call that jumps the clock.
    bench.module.advanceTo(before + stallUs);
    QCOMPARE(bench.module.now(), before + stallUs);
    const std::vector<QByteArray> frames = bench.module.takeFrames();
    const QStringList reports = bench.module.takeReports();
    if (!skipped) {
        // A jump inside the bound makes up one frame per millisecond, 150000 for 150 s.
        QCOMPARE(qint64(frames.size()), stallUs / 1000); // every sample made up
        QCOMPARE(bench.module.skippedUs(), 0);
        QCOMPARE(reports, QStringList());
        return;
    }
    QVERIFY2(frames.size() <= 1, qPrintable(QString::number(frames.size())));
    // Almost the whole gap is skipped, all but less than one frame period.
    QVERIFY(bench.module.skippedUs() > stallUs - 1000);
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().startsWith(QStringLiteral("stalled: skipped ")), qPrintable(reports.first()));
    QCOMPARE(bench.module.activity(), VirtualModule::Activity::Calibration);
    // The module stays in calibration, and the pressure barely moves across the skipped time.
    QVERIFY(std::abs(bench.module.cuffPressure() - pressureBefore) < 1);

    // And on at the usual pace.
    bench.run(2 * second, 1000);
    const std::vector<int> after = cuffValues(bench.takeEvents());
    // Two seconds at 1000/s give 2000 frames, ±1 for boundary rounding.
    QVERIFY(after.size() >= 1999 && after.size() <= 2001);
}

// A module whose frames no one wants runs exactly as one whose frames go
// out: same state, and the same frames once they are wanted again.
void TestVirtualModule::unwantedFramesAreOnlyCounted()
{
    VirtualModuleOptions options;
    options.seed = 21;
    VirtualModule sending(options);
    VirtualModule silent(options);
    // `silent` makes frames but hands none out, and only counts them.
    silent.setFramesWanted(false);
    for (VirtualModule *m : {&sending, &silent})
        m->handleCommand(NibpCommand::StartManualMeasurement);
    sending.advanceTo(20 * second);
    silent.advanceTo(20 * second);
    QVERIFY(silent.takeFrames().empty());
    const std::vector<QByteArray> sent = sending.takeFrames();
    QVERIFY(sent.size() > 900);
    // The count equals what `sending` produced over the same 20 s, and taking it resets it to 0.
    QCOMPARE(silent.takeUnwantedFrames(), quint64(sent.size()));
    QCOMPARE(silent.takeUnwantedFrames(), quint64(0));

    silent.setFramesWanted(true);
    sending.advanceTo(90 * second);
    silent.advanceTo(90 * second);
    QVERIFY(silent.isIdle());
    // Once wanted again, `silent` sends what `sending` sends from 20 s to 90 s, which shows the
    // two states never diverged.
    QCOMPARE(silent.takeFrames(), sending.takeFrames());
    QCOMPARE(silent.takeReports(), sending.takeReports());
}

namespace {

// One frame of `type` per byte pattern: a chunk of `size` bytes whose
// frames end at `ends`.
ShapedChunk chunkOf(int size, std::vector<qsizetype> ends, quint8 type = cuffPressureFrameType)
{
    // Filler bytes. The ledger counts frames only by the end offsets given.
    ShapedChunk c;
    c.bytes = QByteArray(size, 'x');
    c.completedEnds = ends;
    // Every frame defaults to the cuff pressure type, so ledger() can check
    // sentFrames().cuffPressure against the total.
    c.completedTypes.assign(ends.size(), type);
    return c;
}

} // namespace

void TestVirtualModule::ledger_data()
{
    // Steps: "o N e1,e2" offer a chunk of N bytes with frames ending at
    // e1, e2; "r N e1 why" refuse the chunk just offered; "s N" sent; "d N"
    // discarded; "f" finish.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("sent");
    // Five counters, indexed by Drop value. The row names show index 0 as no reader, 2 as
    // back-pressure, 3 as discarded and 4 as still queued at finish.
    QTest::addColumn<QList<int>>("drops"); // per SendLedger::Drop

    // Two 6-byte chunks and 12 bytes sent complete both frames.
    QTest::newRow("all sent") << QStringList{"o 6 6", "o 6 6", "s 12"} << 2 << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("queued at exit is not sent")
        << QStringList{"o 6 6", "o 6 6", "s 6", "f"} << 1 << QList<int>{0, 0, 0, 0, 1};
    QTest::newRow("last byte missing") << QStringList{"o 6 6", "s 5", "f"} << 0 << QList<int>{0, 0, 0, 0, 1};
    QTest::newRow("burst sent in part")
        << QStringList{"o 18 6,12,18", "s 13", "f"} << 2 << QList<int>{0, 0, 0, 0, 1};
    QTest::newRow("console closed the line")
        << QStringList{"o 6 6", "o 6 6", "o 6 6", "s 9", "d 9", "o 6 6", "s 6"} << 2 << QList<int>{0, 0, 0, 2, 0};
    QTest::newRow("refused: no reader")
        << QStringList{"o 6 6", "r 6 6 0", "o 6 6", "s 6"} << 1 << QList<int>{1, 0, 0, 0, 0};
    QTest::newRow("refused: back-pressure")
        << QStringList{"o 6 6", "o 12 6,12", "r 12 6,12 2", "s 6"} << 1 << QList<int>{0, 0, 2, 0, 0};
    QTest::newRow("sent at once, then refused")
        << QStringList{"o 6 6", "s 4", "o 6 6", "r 6 6 2", "s 2"} << 1 << QList<int>{0, 0, 1, 0, 0};
    QTest::newRow("split frame: its end comes with the next chunk")
        << QStringList{"o 4", "o 8 2,8", "s 4", "s 2", "f"} << 1 << QList<int>{0, 0, 0, 0, 1};
}

// A frame counts as sent when its last byte went out; every other frame
// is dropped under the name of what happened to it.
void TestVirtualModule::ledger()
{
    QFETCH(QStringList, steps);
    QFETCH(int, sent);
    QFETCH(QList<int>, drops);

    SendLedger ledger;
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(' '));
        // The second field is the byte count, and the third is the comma-separated end offsets.
        const int n = parts.size() > 1 ? parts.at(1).toInt() : 0;
        std::vector<qsizetype> ends;
        if (parts.size() > 2) {
            for (const QString &e : parts.at(2).split(QLatin1Char(',')))
                ends.push_back(e.toInt());
        }
        // Any letter other than o, r, s or d finishes the ledger.
        const QChar op = parts.at(0).at(0);
        if (op == QLatin1Char('o'))
            ledger.offered(chunkOf(n, ends));
        else if (op == QLatin1Char('r'))
            ledger.refused(chunkOf(n, ends), SendLedger::Drop(parts.at(3).toInt()));
        else if (op == QLatin1Char('s'))
            ledger.sent(n);
        else if (op == QLatin1Char('d'))
            ledger.discarded(n);
        else
            ledger.finish();
    }
    QCOMPARE(int(ledger.sentFrames().total()), sent);
    // All frames here are cuff pressure frames, so this count equals the total.
    QCOMPARE(int(ledger.sentFrames().cuffPressure), sent);
    QList<int> got;
    // Reads every drop kind so that a count landing under the wrong kind also fails.
    for (int why = 0; why < SendLedger::dropKinds; ++why)
        got << int(ledger.droppedFrames(SendLedger::Drop(why)));
    QCOMPARE(got, drops);
}

// On a real pseudo-terminal whose reader does not read: writes are taken
// until the queue is full, then refused as back-pressure; what the line
// reports as sent is exactly what the reader finds; what was still queued
// when the reader closed is reported as discarded.
void TestVirtualModule::lineCountsOnlyWhatTheSystemTook()
{
    ModuleLine line;
    QString error;
    QVERIFY2(line.openPseudoTerminal(QString(), &error), qPrintable(error));
    qint64 sent = 0;
    qint64 discarded = 0;
    connect(&line, &ModuleLine::sent, [&](qint64 n) { sent += n; });
    connect(&line, &ModuleLine::discarded, [&](qint64 n) { discarded += n; });

    const QByteArray chunk(4096, 'x');
    // No process has the peer side open yet, so the write is refused and nothing counts as sent.
    QCOMPARE(line.write(chunk), ModuleLine::WriteResult::NoReader);
    QCOMPARE(sent, 0);

    // Opens the peer non-blocking so the read loop below stops when the data runs out instead of
    // waiting.
    const int reader = ::open(QFile::encodeName(line.peerPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    termios raw{};
    ::tcgetattr(reader, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(reader, TCSANOW, &raw);
    // Polls with the event loop until the line notices the reader.
    QTRY_VERIFY(line.hasPeer());

    qint64 queued = 0;
    ModuleLine::WriteResult result = ModuleLine::WriteResult::Queued;
    // Writes 4 KiB at a time until a write is not queued. The loop expects at least 1 MiB minus
    // one chunk to be accepted before Backlog.
    while ((result = line.write(chunk)) == ModuleLine::WriteResult::Queued)
        queued += chunk.size();
    QCOMPARE(result, ModuleLine::WriteResult::Backlog);
    QVERIFY(queued >= (1 << 20) - chunk.size());
    // Some bytes were taken by the system, but not all of them, since the reader has not read yet.
    QVERIFY2(sent > 0 && sent < queued, qPrintable(QString::number(sent)));

    qint64 readable = 0;
    char buffer[65536];
    // Reads until the non-blocking descriptor has nothing left.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        readable += n;
    // The reader finds exactly the bytes reported as sent.
    QCOMPARE(readable, sent);

    ::close(reader);
    // Polls until the line sees that the reader has closed.
    QTRY_VERIFY(!line.hasPeer());
    // Every queued byte ends up reported as either sent or discarded.
    QCOMPARE(sent + discarded, queued);
    QVERIFY(discarded > 0);
}

// Uses QCoreApplication, so the pseudo-terminal test and QTRY polling run without a display.
QTEST_GUILESS_MAIN(TestVirtualModule)
#include "tst_virtualmodule.moc"

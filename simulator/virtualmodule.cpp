#include "virtualmodule.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

// Pressures an operator sets on the reference manometer during calibration,
// in turn, going round again until calibration ends, unless the options
// give levels of their own.
constexpr double defaultCalibrationLevels[] = {0, 50, 100, 150, 200, 250, 200, 150, 100, 50};
constexpr int defaultCalibrationLevelCount = int(sizeof defaultCalibrationLevels / sizeof defaultCalibrationLevels[0]);

// Share of a heartbeat during which the pulse pressure wave passes the cuff.
constexpr double pulseWidth = 0.35;

int uniform(std::mt19937 &random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

} // namespace

VirtualModule::VirtualModule(const VirtualModuleOptions &opts)
    : options(opts)
    , random(opts.seed)
    , periodUs(std::max<qint64>(1, 1000000 / std::max(1, opts.framesPerSecond)))
    , error(opts.errorCode)
{
    nextSampleUs = periodUs;
    nextReferenceUs = options.referencePeriodUs;
    planned = drawResults();
}

void VirtualModule::advanceTo(qint64 timeUs)
{
    if (options.maxCatchUpUs > 0 && timeUs - nowUs > options.maxCatchUpUs) {
        // Whole periods, so the samples stay on their grid; at most one
        // period is left to run.
        const qint64 skip = (timeUs - nowUs) / periodUs * periodUs;
        nowUs += skip;
        nextSampleUs += skip;
        nextReferenceUs += skip;
        beatStartUs += skip;
        releaseStartUs += skip;
        if (phaseStartUs >= 0)
            phaseStartUs += skip;
        skipped += skip;
        reports << QStringLiteral("stalled: skipped %1 s of module time; the module goes on where it was")
                       .arg(double(skip) / 1e6, 0, 'f', 3);
    }
    // Two grids: the module's samples and the reference meter's readings,
    // which read the pressure of the sample at or before them.
    const bool sampling = options.referencePeriodUs > 0;
    for (;;) {
        const qint64 next = sampling ? std::min(nextSampleUs, nextReferenceUs) : nextSampleUs;
        if (next > timeUs)
            break;
        nowUs = next;
        if (nextSampleUs == next) {
            step();
            nextSampleUs += periodUs;
        }
        if (sampling && nextReferenceUs == next) {
            referenceSamples.push_back({nowUs, actual});
            nextReferenceUs += options.referencePeriodUs;
        }
    }
    nowUs = std::max(nowUs, timeUs);
}

void VirtualModule::handleCommand(NibpCommand command)
{
    switch (command) {
    case NibpCommand::StartManualMeasurement:
        if (state != Activity::Standby)
            return;
        planned = drawResults();
        results.reset();
        error = options.errorCode; // a new measurement clears a past fault
        target = std::max(mode == 0 ? adultTarget : childTarget, planned.systolic + targetAboveSystolic);
        target = std::min(target, maxTarget);
        peak = std::max(target, options.overpressure.value_or(0.0));
        startCurve();
        state = Activity::Inflating;
        beatStartUs = nowUs;
        return;
    case NibpCommand::EndManualMeasurement:
        if (state != Activity::Inflating && state != Activity::Deflating)
            return;
        results.reset();
        release(QStringLiteral("measurement aborted"));
        return;
    case NibpCommand::SystemReset:
        // Back to the power-on state, whatever was running.
        results.reset();
        mode = 0;
        error = options.errorCode;
        release(QStringLiteral("reset"), true);
        return;
    case NibpCommand::AdultMode:
    case NibpCommand::ChildMode:
        // The mode applies to the next measurement; the status frame confirms it.
        mode = command == NibpCommand::AdultMode ? 0 : 1;
        emitStatus();
        return;
    case NibpCommand::QueryStatus:
        emitStatus();
        return;
    case NibpCommand::StartLeakTest:
        if (state != Activity::Standby)
            return;
        startCurve();
        state = Activity::LeakTest;
        phaseStartUs = -1; // pumping; the hold starts at the test pressure
        return;
    case NibpCommand::StartCalibration:
        if (state != Activity::Standby)
            return;
        startCurve();
        state = Activity::Calibration;
        calibrationIndex = -1;
        nextCalibrationLevel();
        return;
    case NibpCommand::EndCalibration:
        if (state != Activity::Calibration)
            return;
        release(QStringLiteral("calibration ended"));
        return;
    }
}

quint64 VirtualModule::takeUnwantedFrames()
{
    const quint64 n = unwantedFrames;
    unwantedFrames = 0;
    return n;
}

std::vector<VirtualModule::ReferenceSample> VirtualModule::takeReferenceSamples()
{
    std::vector<ReferenceSample> out;
    out.swap(referenceSamples);
    return out;
}

std::vector<QByteArray> VirtualModule::takeFrames()
{
    std::vector<QByteArray> out;
    out.swap(frames);
    return out;
}

QStringList VirtualModule::takeReports()
{
    QStringList out;
    out.swap(reports);
    return out;
}

ModuleStatus VirtualModule::status() const
{
    ModuleStatus s;
    s.measureMode = mode;
    s.errorCode = error;
    s.results = results;
    return s;
}

void VirtualModule::step()
{
    const double dt = double(periodUs) / 1e6;
    actual = pressure;
    switch (state) {
    case Activity::Standby:
        return;

    case Activity::Inflating:
        pressure = std::min(peak, pressure + inflateRate * dt);
        actual = pressure;
        emitCuffPressure();
        if (pressure >= peak) {
            if (peak > overPressureLimit) {
                // The protection trips: the cuff is let out, no result.
                error = overPressureError;
                results.reset();
                release(QStringLiteral("over-pressure"));
                return;
            }
            state = Activity::Deflating;
            level = peak;
            phaseStartUs = nowUs;
        }
        return;

    case Activity::Deflating: {
        // Each step holds for two heartbeats, then the valve lets the cuff
        // down by one step; below the diastolic pressure the cuff is dumped.
        const double beatUs = 60e6 / std::max<int>(1, planned.pulseRate);
        const double stepSize = mode == 0 ? adultStep : childStep;
        if (nowUs - phaseStartUs >= qint64(2 * beatUs)) {
            level -= stepSize;
            phaseStartUs = nowUs;
            if (level < planned.diastolic - stepSize || level <= stepSize) {
                if (error == 0)
                    results = planned;
                else
                    results.reset();
                release(QStringLiteral("measurement finished"));
                break; // this sample already belongs to the dump
            }
        }
        pressure = std::max(level, pressure - valveStepRate * dt);
        actual = pressure + oscillation();
        emitCuffPressure();
        return;
    }

    case Activity::LeakTest:
        if (phaseStartUs < 0) {
            pressure = std::min(leakTestPressure, pressure + inflateRate * dt);
            if (pressure >= leakTestPressure)
                phaseStartUs = nowUs;
        } else {
            if (options.leak)
                pressure = std::max(0.0, pressure - leakRate * dt);
            leakDuringHold(dt);
            if (nowUs - phaseStartUs >= options.leakTestHoldUs) {
                error = options.leak ? 2 : 0;
                release(QStringLiteral("leak test finished"));
                break;
            }
        }
        actual = pressure;
        emitCuffPressure();
        return;

    case Activity::Calibration:
        // Moving to the level (phaseStartUs < 0), then holding it: the hold
        // is timed from the sample that reaches the level.
        if (phaseStartUs < 0) {
            if (pressure < level)
                pressure = std::min(level, pressure + calibrationRate * dt);
            else
                pressure = std::max(level, pressure - calibrationRate * dt);
            if (pressure == level)
                phaseStartUs = nowUs;
        } else {
            leakDuringHold(dt);
            if (nowUs - phaseStartUs >= options.calibrationHoldUs)
                nextCalibrationLevel();
        }
        actual = pressure;
        emitCuffPressure();
        return;

    case Activity::Held:
        leakDuringHold(dt);
        actual = pressure;
        emitCuffPressure();
        return;

    case Activity::Releasing:
        break;
    }
    if (state == Activity::Held) {
        // A procedure just ended and the valve did not open: this sample
        // is the first of the hold.
        actual = pressure;
        emitCuffPressure();
        return;
    }
    if (state != Activity::Releasing)
        return;

    // Releasing: the valve is open; once the cuff is empty the module
    // reports its status and goes back to standby.
    if (options.exhaustSeconds) {
        const double seconds = double(nowUs - releaseStartUs) / 1e6;
        const double rate = std::max(releaseFrom - exhaustThreshold, exhaustThreshold) / *options.exhaustSeconds;
        pressure = std::max(0.0, releaseFrom - rate * seconds);
    } else {
        pressure = std::max(0.0, pressure - dumpRate * dt);
    }
    actual = pressure;
    emitCuffPressure();
    if (pressure <= 0) {
        state = Activity::Standby;
        emitStatus();
        report(pendingReport);
    }
}

// The valve is closed: only a leak lets the pressure down.
void VirtualModule::leakDuringHold(double dt)
{
    pressure = std::max(0.0, pressure - options.leakRateMmHgPerMin / 60.0 * dt);
}

void VirtualModule::nextCalibrationLevel()
{
    const std::vector<double> &given = options.calibrationLevels;
    if (given.empty()) {
        calibrationIndex = (calibrationIndex + 1) % defaultCalibrationLevelCount;
        level = defaultCalibrationLevels[calibrationIndex];
    } else if (calibrationIndex + 1 < int(given.size())) {
        level = given[std::size_t(++calibrationIndex)];
    } else {
        return; // the last level stays, held, until calibration ends
    }
    phaseStartUs = -1;
}

void VirtualModule::startCurve()
{
    if (!frameUnwanted())
        frames.push_back(buildCurveRestartFrame());
    cuffSinceRestart = 0;
}

void VirtualModule::emitCuffPressure()
{
    const double reading = actual * options.readingGain + options.readingOffset;
    const long value = std::lround(std::max(0.0, reading));
    if (!frameUnwanted())
        frames.push_back(buildCuffPressureFrame(quint16(std::min<long>(value, maxFrameValue))));
    ++cuffSinceRestart;
}

void VirtualModule::emitStatus()
{
    if (!frameUnwanted())
        frames.push_back(buildStatusFrame(status()));
}

// Building a frame no one will receive is most of the module's work at high
// rates; it is counted instead.
bool VirtualModule::frameUnwanted()
{
    if (framesWanted)
        return false;
    ++unwantedFrames;
    return true;
}

void VirtualModule::release(const QString &what, bool reset)
{
    pendingReport = what;
    if (options.stuckValve && !reset && pressure > 0) {
        // The procedure is over as far as the module knows; the cuff is not.
        state = Activity::Held;
        emitStatus();
        report(what);
        reports << QStringLiteral("valve stuck: the cuff stays at %1 mmHg until a reset")
                       .arg(std::lround(pressure));
        return;
    }
    releaseFrom = pressure;
    releaseStartUs = nowUs;
    if (pressure <= 0) {
        // Nothing to let out: answer at once.
        pressure = 0;
        state = Activity::Standby;
        emitStatus();
        report(what);
        return;
    }
    state = Activity::Releasing;
}

void VirtualModule::report(const QString &what)
{
    QString line = what + QLatin1String(": ");
    if (results) {
        line += QStringLiteral("systolic=%1 mean=%2 diastolic=%3 pulse=%4 ")
                    .arg(results->systolic)
                    .arg(results->meanPressure)
                    .arg(results->diastolic)
                    .arg(results->pulseRate);
    } else {
        line += QLatin1String("no-result ");
    }
    line += QStringLiteral("error=%1 cuff-frames=%2").arg(error).arg(cuffSinceRestart);
    reports << line;
}

ModuleResults VirtualModule::drawResults()
{
    // Plausible resting values for the mode, all drawn every time and in a
    // fixed order, so a seed always gives the same sequence whichever
    // values the options fix.
    const bool adult = mode == 0;
    const int systolic = adult ? uniform(random, 105, 140) : uniform(random, 90, 110);
    const int diastolic = adult ? uniform(random, 62, 88) : uniform(random, 55, 72);
    const int pulse = adult ? uniform(random, 58, 95) : uniform(random, 80, 120);

    ModuleResults r;
    r.systolic = options.systolic.value_or(quint16(systolic));
    // A drawn diastolic pressure stays at least 25 mmHg below the systolic.
    r.diastolic = options.diastolic.value_or(quint16(std::max(0, std::min(diastolic, r.systolic - 25))));
    r.pulseRate = options.pulseRate.value_or(quint8(pulse));
    const int derivedMean = r.diastolic + int(std::lround((r.systolic - r.diastolic) / 3.0));
    r.meanPressure = options.meanPressure.value_or(quint16(std::max(0, derivedMean)));
    return r;
}

double VirtualModule::oscillation() const
{
    // Bell-shaped envelope over the cuff pressure, largest at the mean
    // pressure, down to 0.5 of that at the systolic and 0.75 at the
    // diastolic pressure (the usual characteristic ratios).
    const double mean = planned.meanPressure;
    const double above = planned.systolic > mean ? (planned.systolic - mean) / std::sqrt(std::log(2.0)) : 10.0;
    const double below = mean > planned.diastolic ? (mean - planned.diastolic) / std::sqrt(std::log(4.0 / 3.0)) : 10.0;
    const double d = (pressure - mean) / (pressure >= mean ? above : below);
    const double amplitude = (mode == 0 ? adultOscillation : childOscillation) * std::exp(-d * d);

    const double beatUs = 60e6 / std::max<int>(1, planned.pulseRate);
    const double phase = std::fmod(double(nowUs - beatStartUs), beatUs) / beatUs;
    return phase < pulseWidth ? amplitude * std::sin(pi * phase / pulseWidth) : 0.0;
}

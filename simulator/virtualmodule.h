#ifndef VIRTUALMODULE_H
#define VIRTUALMODULE_H

// The behaviour of a virtual NIBP module, as plain code: no I/O and no
// timers. The caller moves the module's clock forward with advanceTo(),
// hands it the host's commands with handleCommand() and sends on the
// frames that takeFrames() returns. Everything is deterministic for a given
// set of options (the seed included), so tests can run a whole measurement
// in microseconds of real time.

#include "moduleprotocol.h"
#include "nibpclass.h"

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <random>
#include <vector>

struct VirtualModuleOptions
{
    // Cuff pressure frames per second of module time while the cuff is in use.
    int framesPerSecond = 50;
    // Results of every measurement. A value left empty is drawn anew for each
    // measurement from a plausible range for the mode; an empty mean is
    // derived from the systolic and diastolic pressure actually used.
    std::optional<quint16> systolic;
    std::optional<quint16> meanPressure;
    std::optional<quint16> diastolic;
    std::optional<quint8> pulseRate;
    // Error code of the module's own state. When not 0, every measurement
    // runs but ends with this code and "no result".
    quint8 errorCode = 0;
    // The air path leaks: the leak test ends with error code 2.
    bool leak = false;
    // The reading against the true pressure, for cuff pressure frames:
    // reading = true * readingGain + readingOffset (mmHg).
    double readingOffset = 0;
    double readingGain = 1;
    // The true pressure falls at this rate (mmHg per minute) while the
    // valve holds it: the leak test's hold, each calibration level's hold,
    // a cuff held up by a stuck valve. Unlike `leak`, the module's own
    // verdict is unchanged: judging the drop is the console's business.
    double leakRateMmHgPerMin = 0;
    // A manual measurement's inflation overshoots to this pressure (when
    // above the target). Above overPressureLimit the protection trips: the
    // cuff is let out and the measurement ends with error code 7 and no
    // result; at or below it, stepped deflation goes on from there.
    std::optional<double> overpressure;
    // Every release of the cuff (a measurement finished, ended or reset,
    // the end of the leak test or calibration) falls linearly from the
    // pressure p0 at the command, at (max(p0 - 15, 15) / S) mmHg/s, so it
    // is below 15 mmHg S seconds after the command. Empty: 60 mmHg/s.
    std::optional<double> exhaustSeconds;
    // The exhaust valve sticks: a release other than a system reset sends
    // its status frame but leaves the cuff up, cuff pressure frames going
    // on, until a system reset lets it out.
    bool stuckValve = false;
    // Calibration's static levels, played once in this order, each held
    // for calibrationHoldUs from when the pressure reaches it; the last one
    // stays until calibration ends. Empty: 0, 50 ... 250 ... 50 mmHg, round
    // and round.
    std::vector<double> calibrationLevels;
    qint64 calibrationHoldUs = 5000000;
    // How long the leak test holds its pressure before it reports. A short
    // hold shows a slow leak as less than a 1 mmHg step of the frames.
    qint64 leakTestHoldUs = 10000000;
    // The true pressure is sampled every referencePeriodUs of module time
    // for a reference meter (takeReferenceSamples()). 0: not sampled.
    qint64 referencePeriodUs = 0;
    quint32 seed = 1;
    // Longest stretch of module time one advanceTo() runs through; after a
    // longer stall of its caller (the process stopped, a blocked event
    // loop) the module skips ahead instead, resuming where it was, so a
    // pause never piles up frames. 0: no limit.
    qint64 maxCatchUpUs = 0;
};

class VirtualModule
{
public:
    enum class Activity {
        Standby,     // nothing sent unless asked
        Inflating,   // manual measurement: pumping up to the target
        Deflating,   // manual measurement: stepped deflation with pulses
        LeakTest,    // pumping up, then holding with the valve closed
        Calibration, // reporting a static pressure until told to stop
        Releasing,   // valve open, cuff emptying; a status frame follows
        Held,        // the valve stuck: the cuff stays up until a reset
    };

    // The true cuff pressure at one moment of module time, as a reference
    // meter on the cuff would read it.
    struct ReferenceSample
    {
        qint64 timeUs;
        double pressure;
    };

    // Fixed figures of the simulated hardware, in mmHg and mmHg/s.
    static constexpr double adultTarget = 170;
    static constexpr double childTarget = 140;
    static constexpr double maxTarget = 280;       // stays below over-pressure protection
    static constexpr double targetAboveSystolic = 30;
    static constexpr double inflateRate = 20;
    static constexpr double valveStepRate = 25;     // pressure drop while a deflation step opens
    static constexpr double adultStep = 8;
    static constexpr double childStep = 6;
    static constexpr double dumpRate = 60;
    static constexpr double adultOscillation = 3;  // largest pulse at the mean pressure
    static constexpr double childOscillation = 2;
    static constexpr double leakTestPressure = 250;
    static constexpr double leakRate = 2;          // with --leak; a tight path loses nothing
    static constexpr double calibrationRate = 25;
    static constexpr double overPressureLimit = 300;
    static constexpr quint8 overPressureError = 7;
    static constexpr double exhaustThreshold = 15; // what --exhaust-seconds times

    explicit VirtualModule(const VirtualModuleOptions &options = VirtualModuleOptions());

    // Module time in microseconds since construction.
    qint64 now() const { return nowUs; }
    // Runs the module up to `timeUs`; earlier times are ignored. Samples fall
    // on a fixed grid of the sample period, so how the time is cut into calls
    // does not change what is produced, unless a call reaches further than
    // maxCatchUpUs: then whole sample periods are skipped (everything the
    // module is doing resumes as it was) and a report says so.
    void advanceTo(qint64 timeUs);
    // Module time skipped after stalls, in all.
    qint64 skippedUs() const { return skipped; }
    // While frames are not wanted (no one would receive them) the module
    // runs on but only counts the frames it would have produced.
    void setFramesWanted(bool wanted) { framesWanted = wanted; }
    // Frames not produced while they were not wanted, since the last call.
    quint64 takeUnwantedFrames();
    // Reacts to one command at the current time. Commands that do not fit
    // the current activity (a start while busy, an end of something not
    // running) are ignored.
    void handleCommand(NibpCommand command);

    // Frames produced since the last call, in the order they are to be sent.
    std::vector<QByteArray> takeFrames();
    // Reference samples since the last call (see referencePeriodUs).
    std::vector<ReferenceSample> takeReferenceSamples();
    // One line for each finished or aborted procedure since the last call,
    // e.g. "measurement finished: systolic=120 mean=93 diastolic=80 pulse=72
    // error=0 cuff-frames=1620". cuff-frames counts the cuff pressure frames
    // since the procedure's curve restart frame.
    QStringList takeReports();

    Activity activity() const { return state; }
    bool isIdle() const { return state == Activity::Standby; }
    double cuffPressure() const { return pressure; }
    // The true pressure at the last sample, pulses included: what a
    // reference meter reads and what the frames report through gain and offset.
    double truePressure() const { return actual; }
    quint8 errorCode() const { return error; }
    std::optional<ModuleResults> lastResults() const { return results; }
    ModuleStatus status() const;

private:
    void step();
    void startCurve();
    void emitCuffPressure();
    void emitStatus();
    bool frameUnwanted();
    void release(const QString &report, bool reset = false);
    void leakDuringHold(double dt);
    void nextCalibrationLevel();
    void report(const QString &what);
    ModuleResults drawResults();
    double oscillation() const;

    VirtualModuleOptions options;
    std::mt19937 random;
    qint64 periodUs;
    qint64 nowUs = 0;
    qint64 nextSampleUs = 0;
    qint64 nextReferenceUs = 0;

    Activity state = Activity::Standby;
    quint8 mode = 0;
    quint8 error = 0;
    std::optional<ModuleResults> results;

    double pressure = 0;    // cuff pressure without the pulses
    double actual = 0;      // true pressure at the last sample, pulses included
    double target = 0;
    double peak = 0;        // where inflation stops: the target or an overshoot
    double level = 0;       // pressure the valve is letting down to
    qint64 phaseStartUs = 0;
    qint64 beatStartUs = 0;
    int calibrationIndex = 0;
    double releaseFrom = 0; // pressure when the valve opened
    qint64 releaseStartUs = 0;
    ModuleResults planned;
    QString pendingReport;  // sent once the cuff is empty

    std::vector<QByteArray> frames;
    std::vector<ReferenceSample> referenceSamples;
    bool framesWanted = true;
    quint64 unwantedFrames = 0;
    qint64 skipped = 0;
    QStringList reports;
    quint64 cuffSinceRestart = 0; // cuff pressure frames since the last curve restart frame
};

#endif // VIRTUALMODULE_H

#ifndef CUFFWATCHES_H
#define CUFFWATCHES_H

// Watches on the cuff pressure of a measurement: overpressure, inflation
// time and rapid exhaust. Each is a step of its own (it starts one manual
// measurement and judges it) and also works live, as a safety watch fed
// with whatever passes on the line: frameReceived(), commandSent() and
// timePassed() return an event at the moment a limit is crossed.
//
// The cuff counts as inflated from the first sample at or above
// deflatedPressure and as deflated from the first sample below it; times are
// taken at the samples, so they are as fine as the sample rate.

#include "procedure.h"

#include <memory>
#include <vector>

struct OverpressureSettings
{
    double maxPressure = 300;    // limit, mmHg: the highest cuff pressure allowed
    double maxReleaseTime = 4;   // limit, s: from crossing maxPressure to deflated
};

struct InflationTimeSettings
{
    double maxInflationTime = 180; // limit, s: one inflation, from inflated to deflated
};

struct RapidExhaustSettings
{
    double maxExhaustTime = 10;        // limit, s: from the end or reset to deflated
    double minimumStartPressure = 100; // mmHg: a cuff lower than this at the end is not timed
    // mmHg: when set, the step ends its measurement (end manual measurement)
    // as soon as the cuff reaches this pressure, so that there is an exhaust
    // to time. Nothing: it waits for the measurement's own end.
    std::optional<double> endAtPressure;
};

// The one manual measurement a watch step starts, as the commands and frames
// show it. A status frame ends it unless it answers a status query or a mode
// command sent within answerWindow before it.
class MeasurementCycle
{
public:
    static constexpr double answerWindow = 1; // s

    // The start command until it is sent; then, with `endAtPressure`, end
    // manual measurement once the running measurement's cuff reaches it.
    std::optional<NibpCommand> commandDue(std::optional<double> endAtPressure = std::nullopt) const;
    void commandSent(double t, NibpCommand command);
    // True when `frame` ends the measurement.
    bool frameReceived(double t, const DecodedFrame &frame);

    bool started = false;  // the start command was sent
    bool running = false;
    bool ended = false;    // ended by a status frame, an end command or a reset
    std::optional<double> lastPressure; // mmHg, the latest sample
    std::optional<double> lastQuery;    // s, the latest status query or mode command
};

// Highest cuff pressure of each inflation, and after a crossing of
// maxPressure the time until the cuff is deflated. Once its measurement is
// started it keeps the cuff pressure trace for the step's plot; watching
// live (no start command) it keeps none.
class OverpressureWatch : public Procedure
{
public:
    explicit OverpressureWatch(const OverpressureSettings &settings = OverpressureSettings(),
                               double deflatedPressure = 15);

    QString name() const override { return QStringLiteral("overpressure"); }
    std::optional<NibpCommand> commandDue(double now) const override;
    LiveEvents commandSent(double t, NibpCommand command) override;
    LiveEvents frameReceived(double t, const DecodedFrame &frame) override;
    LiveEvents timePassed(double now) override;
    bool finished() const override;
    StepResult result(double now) const override;

    struct Inflation
    {
        double start = 0;              // s: first inflated sample
        std::optional<double> end;     // s: first deflated sample after it
        double peak = 0;               // mmHg
        std::optional<double> crossedAt; // s: first sample above maxPressure
        bool tooSlowReported = false;
    };
    // Watching a whole session live instead of one step: only the latest
    // inflation is kept, so a session of any length takes the same memory.
    void keepLatestOnly() { latestOnly = true; }
    const std::vector<Inflation> &inflations() const { return seen; }
    // When the cuff last crossed maxPressure in the inflation going on now.
    std::optional<double> crossedAt() const;
    // The cuff crossed maxPressure and is not deflated yet.
    bool overpressure() const { return crossedAt().has_value(); }

private:
    LiveEvents checkRelease(double now);

    OverpressureSettings config;
    double deflated;
    MeasurementCycle cycle;
    std::vector<Inflation> seen;
    bool latestOnly = false;
    std::vector<PressureSample> trace;
};

// Time the cuff stays inflated, per inflation. Finished when its measurement
// has ended and the cuff is down, or is still up past the limit.
class InflationTimeWatch : public Procedure
{
public:
    explicit InflationTimeWatch(const InflationTimeSettings &settings = InflationTimeSettings(),
                                double deflatedPressure = 15);

    QString name() const override { return QStringLiteral("inflation-time"); }
    std::optional<NibpCommand> commandDue(double now) const override;
    LiveEvents commandSent(double t, NibpCommand command) override;
    LiveEvents frameReceived(double t, const DecodedFrame &frame) override;
    LiveEvents timePassed(double now) override;
    bool finished() const override;
    StepResult result(double now) const override;

    struct Inflation
    {
        double start = 0;          // s
        std::optional<double> end; // s
        bool tooLongReported = false;
    };
    // Watching a whole session live instead of one step: only the latest
    // inflation is kept, so a session of any length takes the same memory.
    void keepLatestOnly() { latestOnly = true; }
    const std::vector<Inflation> &inflations() const { return seen; }
    // Seconds the cuff has been inflated at `now`, if it is.
    std::optional<double> inflatedFor(double now) const;

private:
    LiveEvents check(double now);

    InflationTimeSettings config;
    double deflated;
    MeasurementCycle cycle;
    std::vector<Inflation> seen;
    bool latestOnly = false;
};

// Time from the end of a measurement (end command, reset, or the module's
// status frame) with the cuff at or above minimumStartPressure until it is
// deflated.
class RapidExhaustWatch : public Procedure
{
public:
    explicit RapidExhaustWatch(const RapidExhaustSettings &settings = RapidExhaustSettings(),
                               double deflatedPressure = 15);

    QString name() const override { return QStringLiteral("rapid-exhaust"); }
    std::optional<NibpCommand> commandDue(double now) const override;
    LiveEvents commandSent(double t, NibpCommand command) override;
    LiveEvents frameReceived(double t, const DecodedFrame &frame) override;
    LiveEvents timePassed(double now) override;
    bool finished() const override;
    StepResult result(double now) const override;

    struct Exhaust
    {
        double start = 0;          // s: the command or status frame
        double fromPressure = 0;   // mmHg: the latest sample before it
        QString cause;             // "EndManualMeasurement", "SystemReset", "status frame"
        std::optional<double> end; // s: first deflated sample
        bool tooSlowReported = false;
    };
    // Watching a whole session live instead of one step: only the latest
    // exhaust is kept, so a session of any length takes the same memory.
    void keepLatestOnly() { latestOnly = true; }
    const std::vector<Exhaust> &exhausts() const { return seen; }

private:
    void begin(double t, const QString &cause);
    LiveEvents check(double now);

    RapidExhaustSettings config;
    double deflated;
    MeasurementCycle cycle;
    std::vector<Exhaust> seen;
    bool latestOnly = false;
    std::optional<double> endedLow; // mmHg: the measurement ended with the cuff this low
};

// One manual measurement judged by any of the three watches at once.
class MeasurementChecks : public Procedure
{
public:
    MeasurementChecks(std::optional<OverpressureSettings> overpressure,
                      std::optional<InflationTimeSettings> inflationTime,
                      std::optional<RapidExhaustSettings> rapidExhaust, double deflatedPressure = 15);

    QString name() const override { return QStringLiteral("measurement"); }
    std::optional<NibpCommand> commandDue(double now) const override;
    LiveEvents commandSent(double t, NibpCommand command) override;
    LiveEvents frameReceived(double t, const DecodedFrame &frame) override;
    LiveEvents timePassed(double now) override;
    bool finished() const override;
    StepResult result(double now) const override;

private:
    std::vector<std::unique_ptr<Procedure>> watches;
    MeasurementCycle cycle;
    std::optional<double> endAtPressure;
    std::vector<PressureSample> trace;
};

#endif // CUFFWATCHES_H

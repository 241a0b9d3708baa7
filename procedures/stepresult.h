#ifndef STEPRESULT_H
#define STEPRESULT_H

// What a bench-test step measured and how it was judged: one result type for
// every procedure, so that a runner, a report and a window handle any step
// the same way.

#include <QString>

#include <optional>
#include <vector>

enum class Verdict { Pass, Fail, Incomplete };

// "pass", "fail", "incomplete".
QString verdictName(Verdict verdict);

// One figure with its unit and the limits it was judged by. A figure without
// a verdict is shown, not judged (no limit applies to it, or it could not be
// assigned to anything a limit applies to).
struct MeasuredValue
{
    QString name; // e.g. "leak rate", "error at 150 mmHg rising"
    double value = 0;
    QString unit; // "mmHg", "mmHg/min", "s", "bpm"
    std::optional<double> lowerLimit;
    std::optional<double> upperLimit;
    std::optional<Verdict> verdict;
};

// A value judged by its limits (inclusive): Pass within them, else Fail.
MeasuredValue judged(const QString &name, double value, const QString &unit,
                     std::optional<double> lowerLimit, std::optional<double> upperLimit);
// A value shown, not judged.
MeasuredValue shown(const QString &name, double value, const QString &unit);

// A cuff pressure sample: seconds (the caller's clock) and mmHg.
struct PressureSample
{
    double t = 0;
    double mmHg = 0;
};

// A least-squares line p(t) = intercept + slope * t over the hold of a leak
// test, t in the caller's seconds.
struct FittedLine
{
    double slope = 0;     // mmHg/s
    double intercept = 0; // mmHg at t = 0
    double from = 0;      // seconds: the fitted stretch
    double to = 0;
    double at(double t) const { return intercept + slope * t; }
};

// One plateau of a static accuracy test.
struct AccuracyPoint
{
    double from = 0; // seconds: the window the plateau was taken over
    double to = 0;
    double module = 0;                 // mmHg, the module's mean over the window
    std::optional<double> reference;   // mmHg; nothing: no reference for it yet
    bool typedReference = false;       // the operator typed it (else the meter's mean)
    std::optional<double> setPoint;    // mmHg; nothing: near no expected set point
    bool rising = true;                // meaningful with a set point
    // module - reference, when there is a reference.
    std::optional<double> error() const
    {
        return reference ? std::optional<double>(module - *reference) : std::nullopt;
    }
};

// One measurement of a repeatability step.
struct RepeatabilityRun
{
    double t = 0; // seconds: the status frame that ended it
    bool hasResult = false;
    int errorCode = 0;
    double systolic = 0, meanPressure = 0, diastolic = 0; // mmHg
    double pulseRate = 0;                                 // bpm
};

struct StepResult
{
    QString procedure; // the procedure's plan name: "leak", "static-accuracy", ...
    Verdict verdict = Verdict::Incomplete;
    // Why it failed or is incomplete, in one or more sentences; empty on a pass.
    QString reason;
    std::vector<MeasuredValue> values;

    // Detail for plots and tables; what a procedure does not produce stays empty.
    std::vector<PressureSample> samples;     // leak: the hold; cuff watches: the trace
    std::optional<FittedLine> line;          // leak: the fitted line
    std::vector<AccuracyPoint> points;       // static accuracy: every plateau, in order
    std::vector<RepeatabilityRun> runs;      // repeatability: every measurement
};

// The verdict of a step from its values: Fail when any judged value failed
// (a limit once exceeded stays exceeded, finished or not); else Incomplete
// when `incompleteReason` is not empty; else Pass. Sets reason accordingly
// (the failing values are named).
void settleVerdict(StepResult &result, const QString &incompleteReason);

// An event a live watch reports when it happens (the time is that of the
// frame or call that revealed it), so that a window can raise an alarm then.
struct LiveEvent
{
    enum Kind {
        OverpressureCrossed,  // the cuff went above the pressure limit
        ReleaseTooSlow,       // after an overpressure, not deflated within the limit
        InflationTooLong,     // the cuff stayed inflated longer than the limit
        ExhaustTooSlow,       // a rapid exhaust took longer than the limit
    };
    Kind kind = OverpressureCrossed;
    double t = 0;      // seconds
    double value = 0;  // mmHg for a crossing, seconds for the times
    double limit = 0;  // the limit crossed, same unit
};

using LiveEvents = std::vector<LiveEvent>;

#endif // STEPRESULT_H

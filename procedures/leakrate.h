#ifndef LEAKRATE_H
#define LEAKRATE_H

#include "procedure.h"

#include <vector>

// Parameters and limit of the air leakage step (plan values).
struct LeakSettings
{
    double settlingTime = 2;   // s after the hold starts that are not fitted
    double fitTime = 60;       // s: the most that is fitted
    double minimumFitTime = 5; // s: a shorter fitted stretch cannot be judged
    double minimumHoldPressure = 200; // mmHg: a lower hold is no leak test (the module did not pump)
    double maxLeakRate = 6;    // limit, mmHg/min
};

// Air leakage: the module pumps to about 250 mmHg on a start leak test
// command and holds with its valve closed; the drop rate is the slope of a
// least-squares line through the hold's samples after the settling time,
// in mmHg/min, positive when the pressure falls.
//
// The hold starts at the first sample within holdStartBand of the highest
// pressure so far (a later, higher peak moves it). It ends at the module's
// status frame, a reset, or the release: the first sample more than
// releaseDrop below the highest sample of the second before it; the second
// before the release is then left out, as it may hold the valve's opening.
// The fit covers [start + settlingTime, start + settlingTime + fitTime],
// cut at the hold's end; the step is finished when that stretch is over or
// the hold has ended. A stretch shorter than minimumFitTime, or of fewer
// than 3 samples, or a highest pressure below minimumHoldPressure (a module
// that did not pump up loses nothing either) leaves the step incomplete.
class LeakRateAnalysis : public Procedure
{
public:
    static constexpr double holdStartBand = 2; // mmHg
    static constexpr double releaseDrop = 5;   // mmHg
    static constexpr double releaseLookBack = 1; // s

    explicit LeakRateAnalysis(const LeakSettings &settings = LeakSettings());

    QString name() const override { return QStringLiteral("leak"); }
    std::optional<NibpCommand> commandDue(double now) const override;
    LiveEvents commandSent(double t, NibpCommand command) override;
    LiveEvents frameReceived(double t, const DecodedFrame &frame) override;
    bool finished() const override;
    StepResult result(double now) const override;

    const LeakSettings &settings() const { return config; }

private:
    void endHold(double t);

    LeakSettings config;
    bool started = false;
    bool holdEnded = false;
    double holdEnd = 0;
    std::vector<PressureSample> samples; // since the start command
    double peak = -1;
    std::optional<std::size_t> holdStartIndex;
    std::optional<int> moduleError; // the status frame that ended the test
};

#endif // LEAKRATE_H

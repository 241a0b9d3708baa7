#ifndef REPEATABILITY_H
#define REPEATABILITY_H

#include "procedure.h"

#include <vector>

// Parameters and limits of the repeatability step (plan values).
struct RepeatabilitySettings
{
    int count = 10;         // measurements
    double interval = 5;    // s from the end of one to the start of the next
    double maxSd = 3;       // limit, mmHg: SD of systolic, mean and diastolic each
    double maxPulseSd = 3;  // limit, bpm: SD of the pulse rate
};

// Repeated manual measurements at one setting of a blood pressure
// simulator: the mean and the sample SD (n - 1) of systolic, mean and
// diastolic pressure and pulse rate over the measurements with a result.
// A measurement ends with a status frame (not the answer to a status query
// or mode command sent within a second before it); an end command or a reset
// aborts it without a result. A measurement without a result (error code,
// "-" placeholder, all pressures 0, aborted) leaves the step incomplete; the
// figures are still given when at least two have results.
class RepeatabilityAnalysis : public Procedure
{
public:
    static constexpr double answerWindow = 1; // s

    explicit RepeatabilityAnalysis(const RepeatabilitySettings &settings = RepeatabilitySettings());

    QString name() const override { return QStringLiteral("repeatability"); }
    std::optional<NibpCommand> commandDue(double now) const override;
    LiveEvents commandSent(double t, NibpCommand command) override;
    LiveEvents frameReceived(double t, const DecodedFrame &frame) override;
    bool finished() const override;
    StepResult result(double now) const override;

    const std::vector<RepeatabilityRun> &runs() const { return done; }
    // Measurements started so far.
    int started() const { return attempts; }

private:
    RepeatabilitySettings config;
    std::vector<RepeatabilityRun> done;
    int attempts = 0;
    bool running = false;
    std::optional<double> lastEnd;
    std::optional<double> lastQuery;
};

#endif // REPEATABILITY_H

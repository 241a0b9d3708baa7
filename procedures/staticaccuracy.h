#ifndef STATICACCURACY_H
#define STATICACCURACY_H

#include "procedure.h"

#include <deque>
#include <vector>

// Parameters and limit of the static accuracy step (plan values).
struct StaticAccuracySettings
{
    // Expected set points in mmHg, in the order they are held: the rising
    // ones, then the falling ones.
    std::vector<double> rising{0, 50, 100, 150, 200, 250, 300};
    std::vector<double> falling{300, 250, 200, 150, 100, 50, 0};
    double window = 3;       // s: a plateau is this long
    double tolerance = 0.5;  // mmHg: every sample of the window within +-tolerance of one value
    double matchRange = 10;  // mmHg: a plateau further from every set point is shown, not judged
    double maxError = 3;     // limit, mmHg: |module - reference| at each set point
};

// One expected set point.
struct SetPoint
{
    double mmHg = 0;
    bool rising = true;
    std::size_t index = 0; // in the order rising then falling
};

// Static accuracy (linearity and hysteresis) in the module's calibration
// mode. Between the start and the end (or a reset) of the calibration, the
// cuff pressure samples are watched for plateaus: a plateau begins when all
// samples of the last `window` seconds lie within +-tolerance of one value
// (highest - lowest <= 2 * tolerance, so whole-mmHg frames may flicker
// between two neighbours at the default 0.5), with samples reaching back at
// least that far, and lasts while that holds. A plateau is taken once, when it begins; its module value is the
// mean over that first window, its reference the mean of the meter's
// readings timed within the same window, or the value the operator typed
// while it lasted (the typed value wins).
//
// Each plateau is assigned to the first set point not yet taken, from the
// next expected one on, that lies within matchRange of it; when that set
// point is the top of the sequence (the last rising one equals the first
// falling one), the same plateau is taken for both. A plateau near only set
// points already taken, or near none, is shown, not judged.
//
// Judged: module - reference at each set point against +-maxError. Shown:
// the hysteresis per set point (falling error - rising error), plateaus of
// no set point. Incomplete while a set point has no plateau or a plateau
// has no reference. commandDue() asks for the start of the calibration, and
// for its end once every set point has a plateau and a reference.
class StaticAccuracyAnalysis : public Procedure
{
public:
    explicit StaticAccuracyAnalysis(const StaticAccuracySettings &settings = StaticAccuracySettings());

    QString name() const override { return QStringLiteral("static-accuracy"); }
    std::optional<NibpCommand> commandDue(double now) const override;
    LiveEvents commandSent(double t, NibpCommand command) override;
    LiveEvents frameReceived(double t, const DecodedFrame &frame) override;
    void referenceReading(double t, double mmHg) override;
    bool finished() const override;
    StepResult result(double now) const override;

    // The operator's reference for the plateau the module holds now. False
    // (and nothing kept) when there is no such plateau.
    bool setTypedReference(double mmHg);

    // The set point expected next (the first not taken), if any.
    std::optional<SetPoint> nextSetPoint() const;
    // All set points, rising then falling.
    std::vector<SetPoint> setPoints() const;

    // The plateau the module holds now, if any.
    struct Plateau
    {
        double from = 0;  // s: the window it was taken over
        double to = 0;
        double mean = 0;  // mmHg
        std::optional<SetPoint> setPoint; // nothing: shown, not judged
    };
    std::optional<Plateau> currentPlateau() const;

    // Every plateau taken so far, in order (a top set point taken for both
    // directions appears twice).
    const std::vector<AccuracyPoint> &points() const { return taken; }

    bool calibrating() const { return inCalibration; }

    // The operator's prompt for a set point: "加压至 150 mmHg 并保持".
    static QString holdPrompt(double setPointMmHg);

    const StaticAccuracySettings &settings() const { return config; }

private:
    std::optional<double> referenceFor(const AccuracyPoint &point) const;
    std::vector<std::size_t> assign(double mean) const;

    StaticAccuracySettings config;
    std::vector<SetPoint> sequence;
    std::vector<bool> setPointTaken;
    bool started = false;
    bool inCalibration = false;
    bool ended = false;
    std::deque<PressureSample> recent; // the last `window` seconds
    bool windowCovered = false;        // a sample older than the window was seen
    bool onPlateau = false;
    std::vector<std::size_t> currentPoints; // indices in `taken` of the current plateau
    std::vector<AccuracyPoint> taken;
    std::vector<std::optional<std::size_t>> pointSetPoint; // per taken point: index in `sequence`
    std::vector<PressureSample> readings; // the meter's
};

#endif // STATICACCURACY_H

/*
 * Finds pressure plateaus while the module is in calibration mode, assigns each one to an expected
 * set point, and judges the module against the reference there. The constructor lays out the set
 * points, rising then falling, with a parallel flag per set point; commandSent() opens and closes
 * the calibration, frameReceived() keeps the last window of samples and takes a point when a
 * plateau begins, and referenceReading() and setTypedReference() supply references. References
 * from the meter are resolved by referenceFor() only when commandDue() or result() asks, so a
 * reading that arrives after its plateau was taken still counts for it.
 */
#include "staticaccuracy.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

StaticAccuracyAnalysis::StaticAccuracyAnalysis(const StaticAccuracySettings &settings)
    : config(settings)
{
    // Each set point's index is the size of `sequence` before it is added, its position in the
    // list: with the defaults, rising 0 to 300 are 0 to 6 and falling 300 to 0 are 7 to 13.
    for (double p : config.rising)
        sequence.push_back({p, true, sequence.size()});
    for (double p : config.falling)
        sequence.push_back({p, false, sequence.size()});
    setPointTaken.assign(sequence.size(), false);
}

QString StaticAccuracyAnalysis::holdPrompt(double setPointMmHg)
{
    return QStringLiteral("加压至 %1 mmHg 并保持").arg(QString::number(setPointMmHg));
}

std::vector<SetPoint> StaticAccuracyAnalysis::setPoints() const
{
    return sequence;
}

std::optional<SetPoint> StaticAccuracyAnalysis::nextSetPoint() const
{
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (!setPointTaken[i])
            return sequence[i];
    }
    return std::nullopt;
}

// Asks for the start until it has been sent; then nothing while any set point has no plateau or
// any assigned plateau has no reference; then the end. Once the calibration has ended,
// inCalibration is false and nothing more is asked.
std::optional<NibpCommand> StaticAccuracyAnalysis::commandDue(double now) const
{
    Q_UNUSED(now)
    if (!started)
        return NibpCommand::StartCalibration;
    if (!inCalibration)
        return std::nullopt;
    if (nextSetPoint())
        return std::nullopt;
    for (const AccuracyPoint &p : taken) {
        if (p.setPoint && !referenceFor(p))
            return std::nullopt;
    }
    return NibpCommand::EndCalibration;
}

LiveEvents StaticAccuracyAnalysis::commandSent(double t, NibpCommand command)
{
    Q_UNUSED(t)
    switch (command) {
    case NibpCommand::StartCalibration:
        if (!started) {
            started = true;
            inCalibration = true;
            // The window restarts with the calibration, so no sample from before it can make a
            // plateau.
            recent.clear();
            windowCovered = false;
            onPlateau = false;
        }
        break;
    case NibpCommand::EndCalibration:
    case NibpCommand::SystemReset:
        if (inCalibration) {
            inCalibration = false;
            // Setting `ended` is what makes finished() true; clearing currentPoints makes
            // setTypedReference() refuse from now on.
            ended = true;
            onPlateau = false;
            currentPoints.clear();
        }
        break;
    default:
        break;
    }
    return {};
}

std::vector<std::size_t> StaticAccuracyAnalysis::assign(double mean) const
{
    // `next` is the first set point not yet taken, or the end of the sequence when all are taken.
    std::size_t next = sequence.size();
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (!setPointTaken[i]) {
            next = i;
            break;
        }
    }
    // Set points before `next` are all taken, so the search starts there but may skip ahead: with
    // 50 next, a plateau at 150 takes 150 rising, and 50 and 100 stay expected.
    for (std::size_t i = next; i < sequence.size(); ++i) {
        if (setPointTaken[i] || std::abs(mean - sequence[i].mmHg) > config.matchRange)
            continue;
        // The top of the sequence, held once, counts for both directions.
        if (sequence[i].rising && i + 1 < sequence.size() && !sequence[i + 1].rising
            && sequence[i + 1].mmHg == sequence[i].mmHg && !setPointTaken[i + 1])
            return {i, i + 1};
        return {i};
    }
    return {};
}

LiveEvents StaticAccuracyAnalysis::frameReceived(double t, const DecodedFrame &frame)
{
    if (!inCalibration || frame.type != DecodedFrame::CuffPressure)
        return {};
    recent.push_back({t, double(frame.cuffPressure)});
    // `windowCovered` turns true once a sample older than the window is dropped, which proves the
    // samples left reach back about a full window.
    while (!recent.empty() && recent.front().t < t - config.window) {
        recent.pop_front();
        windowCovered = true;
    }
    double low = recent.front().mmHg, high = low, sum = 0;
    for (const PressureSample &s : recent) {
        low = std::min(low, s.mmHg);
        high = std::max(high, s.mmHg);
        sum += s.mmHg;
    }
    const double mean = sum / recent.size();
    // With tolerance 0.5, samples 149, 150, 150 and 149 span 1 and are steady; 148 and 150 span 2
    // and are not.
    const bool steady = windowCovered && high - low <= 2 * config.tolerance;
    if (!steady) {
        onPlateau = false;
        currentPoints.clear();
        return {};
    }
    // The point was taken when this plateau began, so later frames of the same plateau add
    // nothing.
    if (onPlateau)
        return {};

    onPlateau = true;
    currentPoints.clear();
    AccuracyPoint point;
    // `from` is the window's nominal start, used later to pick the meter readings of this plateau.
    point.from = t - config.window;
    point.to = t;
    point.module = mean;
    const std::vector<std::size_t> assigned = assign(mean);
    // A plateau near no untaken set point is still kept, with no set point, so it is shown in
    // result().
    if (assigned.empty()) {
        currentPoints.push_back(taken.size());
        taken.push_back(point);
        pointSetPoint.push_back(std::nullopt);
    }
    // For the top set point this adds two entries with the same window and mean, one rising and
    // one falling.
    for (std::size_t i : assigned) {
        setPointTaken[i] = true;
        point.setPoint = sequence[i].mmHg;
        point.rising = sequence[i].rising;
        currentPoints.push_back(taken.size());
        taken.push_back(point);
        pointSetPoint.push_back(i);
    }
    return {};
}

void StaticAccuracyAnalysis::referenceReading(double t, double mmHg)
{
    readings.push_back({t, mmHg});
}

// The typed value goes to every entry of the current plateau, both directions at the top, and wins
// over the meter in referenceFor().
bool StaticAccuracyAnalysis::setTypedReference(double mmHg)
{
    if (!onPlateau || currentPoints.empty())
        return false;
    for (std::size_t i : currentPoints) {
        taken[i].reference = mmHg;
        taken[i].typedReference = true;
    }
    return true;
}

std::optional<double> StaticAccuracyAnalysis::referenceFor(const AccuracyPoint &point) const
{
    if (point.typedReference)
        return point.reference;
    std::vector<double> within;
    for (const PressureSample &r : readings) {
        if (r.t >= point.from && r.t <= point.to)
            within.push_back(r.mmHg);
    }
    if (within.empty())
        return std::nullopt;
    // A reading that reached the program late may be of the pressure before
    // the plateau: only the readings within the plateau's tolerance of their
    // median count.
    std::vector<double> sorted = within;
    // nth_element places the middle value without a full sort; for an even count it gives the
    // upper of the two middle values.
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0;
    int n = 0;
    for (double mmHg : within) {
        // The median itself is within tolerance of itself, so n is at least 1 here. Readings
        // 150.1, 150.2 and 140.0 give median 150.1, drop 140.0 and return 150.15.
        if (std::abs(mmHg - median) <= config.tolerance) {
            sum += mmHg;
            ++n;
        }
    }
    return sum / n;
}

std::optional<StaticAccuracyAnalysis::Plateau> StaticAccuracyAnalysis::currentPlateau() const
{
    if (!onPlateau || currentPoints.empty())
        return std::nullopt;
    const std::size_t first = currentPoints.front();
    Plateau plateau;
    plateau.from = taken[first].from;
    // The plateau's end follows the latest sample while it lasts; its start and mean stay those of
    // the window it was taken over.
    plateau.to = recent.empty() ? taken[first].to : recent.back().t;
    plateau.mean = taken[first].module;
    if (pointSetPoint[first])
        plateau.setPoint = sequence[*pointSetPoint[first]];
    return plateau;
}

// True once the calibration has ended, whether or not every set point was held; result() reports
// what is missing.
bool StaticAccuracyAnalysis::finished() const
{
    return ended;
}

namespace {

QString setPointName(double mmHg, bool rising)
{
    return QStringLiteral("%1 mmHg %2").arg(QString::number(mmHg), rising ? QStringLiteral("rising")
                                                                          : QStringLiteral("falling"));
}

} // namespace

StepResult StaticAccuracyAnalysis::result(double now) const
{
    Q_UNUSED(now)
    StepResult r;
    r.procedure = name();
    QStringList missingReference;
    std::vector<std::optional<double>> errorAt(sequence.size());
    // Each point is copied with its reference resolved now, so a late meter reading is included
    // without `taken` being changed.
    for (std::size_t k = 0; k < taken.size(); ++k) {
        AccuracyPoint point = taken[k];
        point.reference = referenceFor(point);
        r.points.push_back(point);
        const std::optional<double> error = point.error();
        if (!point.setPoint) {
            const QString where = QStringLiteral("plateau at %1 mmHg (no set point)").arg(point.module, 0, 'f', 1);
            r.values.push_back(error ? shown(QStringLiteral("error of the ") + where, *error, QStringLiteral("mmHg"))
                                     : shown(where, point.module, QStringLiteral("mmHg")));
            continue;
        }
        const QString where = setPointName(*point.setPoint, point.rising);
        if (!error) {
            missingReference << where;
            r.values.push_back(shown(QStringLiteral("module reading at ") + where, point.module,
                                     QStringLiteral("mmHg")));
            continue;
        }
        // Errors are kept per set point index so the hysteresis loop can pair rising and falling;
        // both top entries share a reference and give a hysteresis of 0 there.
        errorAt[*pointSetPoint[k]] = error;
        r.values.push_back(judged(QStringLiteral("error at ") + where, *error, QStringLiteral("mmHg"),
                                  -config.maxError, config.maxError));
    }

    // Hysteresis: each rising set point against the falling one of the same
    // pressure.
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (!sequence[i].rising || !errorAt[i])
            continue;
        for (std::size_t j = 0; j < sequence.size(); ++j) {
            if (!sequence[j].rising && sequence[j].mmHg == sequence[i].mmHg && errorAt[j]) {
                // Falling error minus rising error: a rising error of +1.0 and a falling one of
                // +2.5 give 1.5.
                r.values.push_back(shown(QStringLiteral("hysteresis at %1 mmHg").arg(QString::number(sequence[i].mmHg)),
                                         *errorAt[j] - *errorAt[i], QStringLiteral("mmHg")));
                break;
            }
        }
    }

    // Untaken set points are named in sequence order, which is the order they are expected in.
    QStringList missing;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (!setPointTaken[i])
            missing << setPointName(sequence[i].mmHg, sequence[i].rising);
    }
    QStringList incomplete;
    if (!started)
        incomplete << QStringLiteral("the calibration was not started");
    if (!missing.isEmpty())
        incomplete << QStringLiteral("%1 of %2 set points not held: %3")
                          .arg(missing.size())
                          .arg(sequence.size())
                          .arg(missing.join(QStringLiteral(", ")));
    if (!missingReference.isEmpty())
        incomplete << QStringLiteral("no reference reading for %1").arg(missingReference.join(QStringLiteral(", ")));
    settleVerdict(r, incomplete.join(QStringLiteral("; ")));
    return r;
}

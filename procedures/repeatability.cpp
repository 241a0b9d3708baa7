/*
 * Drives a fixed number of manual measurements and summarises them. commandDue() asks for the next
 * start once the previous measurement has ended and the interval has passed; commandSent() counts
 * starts and records aborts; frameReceived() closes a measurement on a status frame that is not
 * the answer to a recent query. Every closed measurement becomes one entry in `done`, with or
 * without a result, and result() computes the mean and sample SD of each figure over the entries
 * with a result only. The `running` flag, set and cleared by those three calls, keeps at most one
 * measurement open at a time.
 */
#include "repeatability.h"

#include <QStringList>

#include <cmath>

RepeatabilityAnalysis::RepeatabilityAnalysis(const RepeatabilitySettings &settings)
    : config(settings)
{
}

std::optional<NibpCommand> RepeatabilityAnalysis::commandDue(double now) const
{
    if (running || attempts >= config.count)
        return std::nullopt;
    // Wait out the interval after the last end: with interval 5 and the last end at 20.0 s, the
    // next start is due from 25.0 s on.
    if (lastEnd && now - *lastEnd < config.interval)
        return std::nullopt;
    return NibpCommand::StartManualMeasurement;
}

LiveEvents RepeatabilityAnalysis::commandSent(double t, NibpCommand command)
{
    switch (command) {
    case NibpCommand::StartManualMeasurement:
        // A start is counted when it is sent, not when the module answers, so started() and
        // finished() change at once. A start sent while one is open, or after the count is
        // reached, is ignored.
        if (!running && attempts < config.count) {
            running = true;
            ++attempts;
        }
        break;
    case NibpCommand::EndManualMeasurement:
    case NibpCommand::SystemReset:
        // An abort is kept as a run with hasResult false and errorCode 0, so it counts as a
        // measurement without a result in result().
        if (running) {
            running = false;
            lastEnd = t;
            RepeatabilityRun run;
            run.t = t;
            done.push_back(run);
        }
        break;
    case NibpCommand::QueryStatus:
    case NibpCommand::AdultMode:
    case NibpCommand::ChildMode:
        // These commands get a status frame back; remembering when they were sent lets
        // frameReceived() tell that answer from the end of a measurement.
        lastQuery = t;
        break;
    default:
        break;
    }
    return {};
}

LiveEvents RepeatabilityAnalysis::frameReceived(double t, const DecodedFrame &frame)
{
    if (frame.type != DecodedFrame::Status || !running)
        return {};
    // A status frame within answerWindow after such a command is taken as its answer: after a
    // query at 10.0 s, a status at 10.6 s is ignored and one at 11.2 s ends the measurement. A
    // frame timed before the query is never taken as its answer.
    if (lastQuery && t >= *lastQuery && t - *lastQuery <= answerWindow)
        return {};
    running = false;
    lastEnd = t;
    RepeatabilityRun run;
    run.t = t;
    run.errorCode = frame.errorCode;
    // A status with all three pressures 0 counts as no result even without an error code or
    // placeholder.
    run.hasResult = frame.errorCode == 0 && !frame.noResult
                    && (frame.systolic != 0 || frame.meanPressure != 0 || frame.diastolic != 0);
    if (run.hasResult) {
        run.systolic = frame.systolic;
        run.meanPressure = frame.meanPressure;
        run.diastolic = frame.diastolic;
        run.pulseRate = frame.pulseRate;
    }
    done.push_back(run);
    return {};
}

bool RepeatabilityAnalysis::finished() const
{
    return !running && attempts >= config.count;
}

StepResult RepeatabilityAnalysis::result(double now) const
{
    Q_UNUSED(now)
    StepResult r;
    r.procedure = name();
    r.runs = done;
    // Pointers into `done`, which this const method leaves unchanged, so they stay valid for the
    // loops below.
    std::vector<const RepeatabilityRun *> withResult;
    for (const RepeatabilityRun &run : done) {
        if (run.hasResult)
            withResult.push_back(&run);
    }
    const int n = int(withResult.size());
    r.values.push_back(shown(QStringLiteral("measurements with a result"), n, QString()));

    // Each figure names its field by a pointer to member, so one loop computes all four, each with
    // its own unit and limit.
    struct Figure
    {
        QString name;
        double RepeatabilityRun::*field;
        QString unit;
        double limit;
    };
    const Figure figures[] = {
        {QStringLiteral("systolic"), &RepeatabilityRun::systolic, QStringLiteral("mmHg"), config.maxSd},
        {QStringLiteral("mean pressure"), &RepeatabilityRun::meanPressure, QStringLiteral("mmHg"), config.maxSd},
        {QStringLiteral("diastolic"), &RepeatabilityRun::diastolic, QStringLiteral("mmHg"), config.maxSd},
        {QStringLiteral("pulse rate"), &RepeatabilityRun::pulseRate, QStringLiteral("bpm"), config.maxPulseSd},
    };
    if (n >= 2) {
        for (const Figure &f : figures) {
            double mean = 0;
            for (const RepeatabilityRun *run : withResult)
                mean += run->*f.field;
            mean /= n;
            double squares = 0;
            for (const RepeatabilityRun *run : withResult)
                squares += (run->*f.field - mean) * (run->*f.field - mean);
            r.values.push_back(shown(f.name + QStringLiteral(" mean"), mean, f.unit));
            // Sample SD with n - 1: systolic 120, 122 and 124 give mean 122, squares 8 and SD
            // sqrt(8 / 2) = 2.
            r.values.push_back(judged(f.name + QStringLiteral(" SD"), std::sqrt(squares / (n - 1)), f.unit,
                                      std::nullopt, f.limit));
        }
    }

    QStringList incomplete;
    if (!finished())
        incomplete << QStringLiteral("%1 of %2 measurements done").arg(done.size()).arg(config.count);
    // Aborted runs and those with an error code, a placeholder or no pressures all count here; a
    // measurement still open is in neither number.
    const int without = int(done.size()) - n;
    if (without > 0)
        incomplete << QStringLiteral("%1 of %2 measurements gave no result").arg(without).arg(done.size());
    if (n < 2)
        incomplete << QStringLiteral("an SD needs at least 2 results, there %1 %2")
                          .arg(n == 1 ? QStringLiteral("is") : QStringLiteral("are"))
                          .arg(n);
    settleVerdict(r, incomplete.join(QStringLiteral("; ")));
    return r;
}

/*
 * Measures a cuff leak rate from one leak test: commandDue asks for StartLeakTest until it is
 * sent, commandSent marks the start and takes a SystemReset as the end of the hold, and
 * frameReceived collects cuff pressure samples, tracking the peak and the sample where the hold
 * begins, until a status frame or a sudden drop ends the hold. result fits a least-squares line
 * over the samples from settlingTime after the hold start for at most fitTime, reports the negated
 * slope in mmHg per minute, and judges it against maxLeakRate only once finished.
 */
#include "leakrate.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

LeakRateAnalysis::LeakRateAnalysis(const LeakSettings &settings)
    : config(settings)
{
}

std::optional<NibpCommand> LeakRateAnalysis::commandDue(double now) const
{
    Q_UNUSED(now)
    if (!started)
        return NibpCommand::StartLeakTest;
    return std::nullopt;
}

LiveEvents LeakRateAnalysis::commandSent(double t, NibpCommand command)
{
    if (command == NibpCommand::StartLeakTest && !started) {
        started = true;
    } else if (command == NibpCommand::SystemReset && started && !holdEnded) {
        endHold(t);
    }
    return {};
}

void LeakRateAnalysis::endHold(double t)
{
    holdEnded = true;
    holdEnd = t;
}

LiveEvents LeakRateAnalysis::frameReceived(double t, const DecodedFrame &frame)
{
    if (!started || holdEnded)
        return {};
    // The status frame's error code is kept for the result, and the hold ends at the frame's time.
    if (frame.type == DecodedFrame::Status) {
        moduleError = frame.errorCode;
        endHold(t);
        return {};
    }
    if (frame.type != DecodedFrame::CuffPressure)
        return {};
    const double p = frame.cuffPressure;
    // A sample more than releaseDrop below the highest of the last releaseLookBack seconds ends
    // the hold, dated releaseLookBack earlier so the fit leaves out the fall; that sample is not
    // stored.
    if (holdStartIndex) {
        double highest = -1;
        for (auto it = samples.rbegin(); it != samples.rend() && it->t >= t - releaseLookBack; ++it)
            highest = std::max(highest, it->mmHg);
        if (highest >= 0 && p < highest - releaseDrop) {
            endHold(t - releaseLookBack);
            return {};
        }
    }
    samples.push_back({t, p});
    if (p > peak) {
        peak = p;
        // While pumping, each new peak moves the hold start forward; once the start lies within
        // holdStartBand of the peak, small rises no longer move it.
        if (!holdStartIndex || samples[*holdStartIndex].mmHg < peak - holdStartBand)
            holdStartIndex = samples.size() - 1;
    }
    return {};
}

bool LeakRateAnalysis::finished() const
{
    if (holdEnded)
        return true;
    if (!holdStartIndex)
        return false;
    // Without an ended hold, the step is done when the latest sample reaches settlingTime plus
    // fitTime after the hold start.
    const double fitEnd = samples[*holdStartIndex].t + config.settlingTime + config.fitTime;
    return !samples.empty() && samples.back().t >= fitEnd;
}

StepResult LeakRateAnalysis::result(double now) const
{
    StepResult r;
    r.procedure = name();
    if (moduleError)
        r.values.push_back(shown(QStringLiteral("module error code"), *moduleError, QString()));
    if (!started) {
        settleVerdict(r, QStringLiteral("the leak test was not started"));
        return r;
    }
    if (!holdStartIndex) {
        settleVerdict(r, QStringLiteral("no cuff pressure was received during the leak test"));
        return r;
    }

    if (peak < config.minimumHoldPressure) {
        settleVerdict(r, QStringLiteral("the cuff never reached %1 mmHg (highest %2 mmHg): no hold to fit")
                             .arg(config.minimumHoldPressure)
                             .arg(peak));
        // This reason replaces the one given to settleVerdict while samples are still coming in.
        if (!finished())
            r.reason = QStringLiteral("the module is still pumping up");
        return r;
    }
    const double holdStart = samples[*holdStartIndex].t;
    const double end = holdEnded ? holdEnd : now;
    const double from = holdStart + config.settlingTime;
    const double to = std::min(end, from + config.fitTime);
    std::vector<PressureSample> fitted;
    // All samples from the hold start to its end go to the plot, but only those in the window are
    // fitted. E.g. with the hold start at 10 s, settlingTime 5 s and fitTime 60 s, the fit covers
    // 15 to 75 s, or less if the hold ended sooner.
    for (std::size_t i = *holdStartIndex; i < samples.size() && samples[i].t <= end; ++i) {
        r.samples.push_back(samples[i]);
        if (samples[i].t >= from && samples[i].t <= to)
            fitted.push_back(samples[i]);
    }

    const double span = fitted.size() >= 2 ? fitted.back().t - fitted.front().t : 0;
    // The fit needs at least three samples spanning minimumFitTime.
    if (fitted.size() < 3 || span < config.minimumFitTime) {
        settleVerdict(r, QStringLiteral("the hold is too short to fit: %1 s after the settling time of %2 s "
                                        "(%3 samples), at least %4 s needed")
                             .arg(std::max(0.0, span), 0, 'f', 1)
                             .arg(config.settlingTime)
                             .arg(fitted.size())
                             .arg(config.minimumFitTime));
        // The reason is replaced only when settleVerdict left the verdict Incomplete.
        if (!finished() && r.verdict == Verdict::Incomplete)
            r.reason = QStringLiteral("the hold is still running");
        return r;
    }

    // Least squares with the times centred, so that large clock values lose
    // no precision.
    double tMean = 0, pMean = 0;
    for (const PressureSample &s : fitted) {
        tMean += s.t;
        pMean += s.mmHg;
    }
    tMean /= fitted.size();
    pMean /= fitted.size();
    double stt = 0, stp = 0;
    for (const PressureSample &s : fitted) {
        stt += (s.t - tMean) * (s.t - tMean);
        stp += (s.t - tMean) * (s.mmHg - pMean);
    }
    // slope = Σ(dt·dp)/Σ(dt²) over the centred values; the line's second term is its value at t =
    // 0.
    const double slope = stp / stt;
    r.line = FittedLine{slope, pMean - slope * tMean, fitted.front().t, fitted.back().t};

    // A leaking cuff falls, so the slope is negative and the rate positive, e.g. −0.05 mmHg/s
    // gives 3 mmHg/min.
    const double rate = -slope * 60;
    const bool done = finished();
    // Inserted first so the leak rate comes ahead of any module error code; until finished it
    // carries the limit but no judgement.
    if (done)
        r.values.insert(r.values.begin(), judged(QStringLiteral("leak rate"), rate, QStringLiteral("mmHg/min"),
                                                 std::nullopt, config.maxLeakRate));
    else
        r.values.insert(r.values.begin(), MeasuredValue{QStringLiteral("leak rate"), rate,
                                                        QStringLiteral("mmHg/min"), std::nullopt,
                                                        config.maxLeakRate, std::nullopt});
    r.values.push_back(shown(QStringLiteral("hold pressure"), pMean, QStringLiteral("mmHg")));
    r.values.push_back(shown(QStringLiteral("fitted time"), span, QStringLiteral("s")));
    // The empty reason applies only once finished.
    settleVerdict(r, done ? QString() : QStringLiteral("the hold is still running"));
    return r;
}

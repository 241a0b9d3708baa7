/*
 * Builds and judges the values that every step reports. judged() and shown() create one value
 * each, with or without limits and a verdict; each procedure's result() collects them in a
 * StepResult and then calls settleVerdict(), which derives the step's verdict and reason from the
 * values' verdicts and the procedure's incomplete reason.
 */
#include "stepresult.h"

#include <QStringList>

QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("pass");
    case Verdict::Fail:
        return QStringLiteral("fail");
    case Verdict::Incomplete:
        return QStringLiteral("incomplete");
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}

MeasuredValue judged(const QString &name, double value, const QString &unit,
                     std::optional<double> lowerLimit, std::optional<double> upperLimit)
{
    MeasuredValue v{name, value, unit, lowerLimit, upperLimit, Verdict::Pass};
    // Limits are inclusive: with the limits -3 and 3, a value of 3.0 passes and 3.1 fails.
    if ((lowerLimit && value < *lowerLimit) || (upperLimit && value > *upperLimit))
        v.verdict = Verdict::Fail;
    return v;
}

MeasuredValue shown(const QString &name, double value, const QString &unit)
{
    // No verdict, so settleVerdict() never counts this value as a failure.
    return MeasuredValue{name, value, unit, std::nullopt, std::nullopt, std::nullopt};
}

namespace {

QString limitText(const MeasuredValue &v)
{
    if (v.lowerLimit && v.upperLimit)
        return QStringLiteral("%1 to %2 %3").arg(*v.lowerLimit).arg(*v.upperLimit).arg(v.unit);
    if (v.upperLimit)
        return QStringLiteral("at most %1 %2").arg(*v.upperLimit).arg(v.unit);
    if (v.lowerLimit)
        return QStringLiteral("at least %1 %2").arg(*v.lowerLimit).arg(v.unit);
    return QString();
}

} // namespace

void settleVerdict(StepResult &result, const QString &incompleteReason)
{
    QStringList failures;
    for (const MeasuredValue &v : result.values) {
        if (v.verdict == Verdict::Fail)
            failures << QStringLiteral("%1 %2 %3 (limit %4)")
                            .arg(v.name)
                            .arg(v.value, 0, 'f', 1)
                            .arg(v.unit, limitText(v));
    }
    // A failure outranks an incomplete reason, which is kept after "also" so it is not lost.
    if (!failures.isEmpty()) {
        result.verdict = Verdict::Fail;
        result.reason = failures.join(QStringLiteral("; "));
        if (!incompleteReason.isEmpty())
            result.reason += QStringLiteral("; also ") + incompleteReason;
    } else if (!incompleteReason.isEmpty()) {
        result.verdict = Verdict::Incomplete;
        result.reason = incompleteReason;
    } else {
        result.verdict = Verdict::Pass;
        result.reason.clear();
    }
}

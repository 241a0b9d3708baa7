#include "measurementrecord.h"

QString outcomeName(MeasurementOutcome outcome)
{
    switch (outcome) {
    case MeasurementOutcome::Result: return QStringLiteral("result");
    case MeasurementOutcome::NoResult: return QStringLiteral("no result");
    case MeasurementOutcome::Error: return QStringLiteral("error");
    case MeasurementOutcome::AbortedByEnd: return QStringLiteral("aborted by end");
    case MeasurementOutcome::AbortedByReset: return QStringLiteral("aborted by reset");
    case MeasurementOutcome::AbortedByLineLoss: return QStringLiteral("aborted by line loss");
    case MeasurementOutcome::Timeout: return QStringLiteral("timeout");
    case MeasurementOutcome::AbortedByOperator: return QStringLiteral("aborted by operator");
    }
    return QString();
}

std::optional<MeasurementOutcome> outcomeFromName(const QString &name)
{
    for (MeasurementOutcome outcome : allOutcomes) {
        if (outcomeName(outcome) == name)
            return outcome;
    }
    return std::nullopt;
}

QString referenceProblem(const ReferencePressure &reference)
{
    if (reference.diastolic <= 0 || reference.systolic <= reference.diastolic
        || reference.systolic > ReferencePressure::maximum)
        return QStringLiteral("a reference needs 0 < diastolic < systolic <= %1 mmHg, not %2/%3")
            .arg(ReferencePressure::maximum)
            .arg(reference.systolic)
            .arg(reference.diastolic);
    return QString();
}

#include "accuracystats.h"

#include <cmath>

namespace {

// Differences of whole mmHg give a mean and SD that are exact only up to
// rounding; a figure on the limit itself passes.
constexpr double tolerance = 1e-9;

} // namespace

QString AgreementFigures::verdict() const
{
    if (!enough()) {
        return QStringLiteral("not enough pairs (n = %1, at least %2 needed)")
            .arg(n)
            .arg(minimumCount);
    }
    return pass ? QStringLiteral("pass") : QStringLiteral("fail");
}

AgreementFigures agreementFigures(const std::vector<double> &differences)
{
    AgreementFigures figures;
    figures.n = int(differences.size());
    if (!figures.enough())
        return figures;
    double sum = 0;
    for (double d : differences)
        sum += d;
    const double mean = sum / figures.n;
    double squares = 0;
    for (double d : differences)
        squares += (d - mean) * (d - mean);
    const double sd = std::sqrt(squares / (figures.n - 1));
    figures.meanDifference = mean;
    figures.sd = sd;
    figures.lowerLimit = mean - AgreementFigures::agreementFactor * sd;
    figures.upperLimit = mean + AgreementFigures::agreementFactor * sd;
    figures.pass = std::abs(mean) <= AgreementFigures::meanLimit + tolerance
        && sd <= AgreementFigures::sdLimit + tolerance;
    return figures;
}

AgreementFigures agreementFigures(const std::vector<PressurePair> &pairs)
{
    std::vector<double> differences;
    differences.reserve(pairs.size());
    for (const PressurePair &pair : pairs)
        differences.push_back(pair.module - pair.reference);
    return agreementFigures(differences);
}

bool isDetermination(const MeasurementRecord &record, bool includeVirtual)
{
    return (includeVirtual || !record.isVirtual) && record.outcome == MeasurementOutcome::Result && record.reference
        && referenceProblem(*record.reference).isEmpty();
}

AccuracyReport accuracyReport(const std::vector<MeasurementRecord> &records, bool includeVirtual)
{
    std::vector<double> systolic;
    std::vector<double> diastolic;
    for (const MeasurementRecord &record : records) {
        if (!isDetermination(record, includeVirtual))
            continue;
        systolic.push_back(record.systolic - record.reference->systolic);
        diastolic.push_back(record.diastolic - record.reference->diastolic);
    }
    return {agreementFigures(systolic), agreementFigures(diastolic)};
}

QString criterionOneScope(int pairedReadings)
{
    if (pairedReadings >= validationMinimumReadings)
        return QString();
    return QStringLiteral("criterion 1 figures over %1 readings; a validation needs at least %2 (%3 subjects)")
        .arg(pairedReadings)
        .arg(validationMinimumReadings)
        .arg(validationMinimumSubjects);
}

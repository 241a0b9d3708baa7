/*
 * Computes agreement figures from module-minus-reference pressure differences: the mean, SD and
 * limits over readings for criterion 1, and the SD of per-subject mean differences against a
 * mean-dependent limit for criterion 2. accuracyReport() picks the usable records and builds
 * systolic and diastolic differences, which it passes to agreementFigures() and subjectFigures().
 * Comparisons allow a small tolerance, so a figure exactly on a limit passes.
 */
#include "accuracystats.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Differences of whole mmHg give a mean and SD that are exact only up to
// rounding; a figure on the limit itself passes.
constexpr double tolerance = 1e-9;

} // namespace

QString AgreementFigures::verdict() const
{
    // Below the minimum count, the verdict gives the count found and the count needed, whatever
    // `pass` holds.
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
    // With too few differences, it returns with only n set and the other figures left as
    // constructed.
    if (!figures.enough())
        return figures;
    double sum = 0;
    for (double d : differences)
        sum += d;
    const double mean = sum / figures.n;
    double squares = 0;
    for (double d : differences)
        squares += (d - mean) * (d - mean);
    // Sample SD, dividing by n - 1: differences 2, -2, 4, 0 give mean 1, squares 20, and SD
    // sqrt(20/3) = 2.58.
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
    // Counts only Result outcomes that have a reference in which referenceProblem() finds nothing;
    // virtual records count only when asked for.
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
    std::vector<SubjectDifference> systolicBySubject;
    std::vector<SubjectDifference> diastolicBySubject;
    // This second pass adds the subject requirement, so a record with a blank subject counts
    // toward criterion 1 but not criterion 2, and the two can have different counts.
    for (const MeasurementRecord &record : records) {
        if (!isDetermination(record, includeVirtual) || record.subject.trimmed().isEmpty())
            continue;
        systolicBySubject.push_back({record.subject, double(record.systolic - record.reference->systolic)});
        diastolicBySubject.push_back({record.subject, double(record.diastolic - record.reference->diastolic)});
    }
    return {agreementFigures(systolic), agreementFigures(diastolic), subjectFigures(systolicBySubject),
            subjectFigures(diastolicBySubject)};
}

std::optional<double> criterionTwoSdLimit(double meanDifference)
{
    // At 0, 0.5, 1.0, ... 5.0 mmHg.
    static constexpr double limits[] = {6.95, 6.93, 6.87, 6.78, 6.65, 6.47, 6.25, 5.97, 5.64, 5.24, 4.79};
    const double magnitude = std::abs(meanDifference);
    // A mean beyond the mean limit has no SD limit at all.
    if (magnitude > AgreementFigures::meanLimit + tolerance)
        return std::nullopt;
    // Rounds the mean's magnitude up to the next half mmHg and uses that entry. 0.7 gives 1.4,
    // ceil 2, limit 6.87; exactly 0.5 gives 1 less the tolerance, ceil 1, limit 6.93. 0 reaches
    // index 0 through max, and min keeps the index within the eleven entries.
    const int step = std::min(10, int(std::ceil(magnitude * 2 - tolerance)));
    return limits[std::max(0, step)];
}

QString SubjectFigures::verdict() const
{
    if (!enough()) {
        return QStringLiteral("not enough subjects (n = %1, at least %2 needed)")
            .arg(subjects)
            .arg(minimumSubjects);
    }
    return pass ? QStringLiteral("pass") : QStringLiteral("fail");
}

SubjectFigures subjectFigures(const std::vector<SubjectDifference> &differences)
{
    SubjectFigures figures;
    std::map<QString, std::pair<double, int>> bySubject; // sum, count
    double sum = 0;
    for (const SubjectDifference &d : differences) {
        // Grouped by the exact subject string, and the map keeps subjects in sorted order.
        auto &entry = bySubject[d.subject];
        entry.first += d.difference;
        ++entry.second;
        sum += d.difference;
    }
    figures.subjects = int(bySubject.size());
    figures.readings = int(differences.size());
    if (!figures.enough())
        return figures;
    // The mean is taken over every reading, not over subjects. For example, A with 2 and 4 and B
    // with -1 give 5/3 = 1.67, while the subject means are 3 and -1, with a mean of 1 and an SD of
    // sqrt(8/1) = 2.83.
    figures.meanDifference = sum / figures.readings;
    std::vector<double> means;
    double meanOfMeans = 0;
    for (const auto &entry : bySubject) {
        means.push_back(entry.second.first / entry.second.second);
        meanOfMeans += means.back();
    }
    meanOfMeans /= double(means.size());
    double squares = 0;
    for (double m : means)
        squares += (m - meanOfMeans) * (m - meanOfMeans);
    figures.sdOfSubjectMeans = std::sqrt(squares / double(means.size() - 1));
    const auto limit = criterionTwoSdLimit(figures.meanDifference);
    // sdLimit reads 0 when the mean is out of range, and pass is then false.
    figures.sdLimit = limit.value_or(0);
    figures.pass = limit && figures.sdOfSubjectMeans <= *limit + tolerance;
    return figures;
}

QString criterionOneScope(int pairedReadings)
{
    // Empty when the readings reach the validation minimum; otherwise a note of how many were used
    // and how many are needed.
    if (pairedReadings >= validationMinimumReadings)
        return QString();
    return QStringLiteral("criterion 1 figures over %1 readings; a validation needs at least %2 (%3 subjects)")
        .arg(pairedReadings)
        .arg(validationMinimumReadings)
        .arg(validationMinimumSubjects);
}

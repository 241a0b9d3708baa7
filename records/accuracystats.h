#ifndef ACCURACYSTATS_H
#define ACCURACYSTATS_H

#include "measurementrecord.h"

#include <QString>

#include <optional>
#include <vector>

// Agreement of a module with a reference for one pressure (systolic or
// diastolic), as criterion 1 of ISO 81060-2 judges it: the differences are
// module - reference in mmHg; their mean and sample standard deviation
// (n - 1 in the denominator); the 95 % limits of agreement mean +- 1.96 SD.
// Passes when |mean| <= 5 mmHg and SD <= 8 mmHg.
struct AgreementFigures
{
    static constexpr double meanLimit = 5.0;     // mmHg
    static constexpr double sdLimit = 8.0;       // mmHg
    static constexpr double agreementFactor = 1.96;
    static constexpr int minimumCount = 2;

    int n = 0;
    double meanDifference = 0; // mmHg
    double sd = 0;             // mmHg
    double lowerLimit = 0;     // meanDifference - 1.96 sd
    double upperLimit = 0;     // meanDifference + 1.96 sd
    bool pass = false;

    // False when n < 2: no SD exists, the figures other than n are 0 and the
    // verdict is a fail.
    bool enough() const { return n >= minimumCount; }
    // "pass", "fail", or "not enough pairs (n = 1, at least 2 needed)".
    QString verdict() const;
};

// The figures of a list of differences (module - reference).
AgreementFigures agreementFigures(const std::vector<double> &differences);

// One determination: a module reading and its reference, mmHg.
struct PressurePair
{
    double module = 0;
    double reference = 0;
};

AgreementFigures agreementFigures(const std::vector<PressurePair> &pairs);

// Criterion 2 of ISO 81060-2 for one pressure: the mean of each subject's
// differences (module - reference), and the sample SD of these per-subject
// means, which must not exceed a limit that shrinks as the mean difference
// of all readings grows (6.95 mmHg at 0, 4.79 mmHg at +-5; beyond 5 no SD
// passes).
struct SubjectFigures
{
    static constexpr int minimumSubjects = 2;

    int subjects = 0;           // distinct subject ids
    int readings = 0;           // readings with a subject id
    double meanDifference = 0;  // of all those readings, mmHg
    double sdOfSubjectMeans = 0; // mmHg
    double sdLimit = 0;         // mmHg; 0 when |meanDifference| > 5
    bool pass = false;

    bool enough() const { return subjects >= minimumSubjects; }
    // "pass", "fail", or "not enough subjects (2 needed, 1 given)".
    QString verdict() const;
};

// The largest SD of the per-subject means criterion 2 allows at a mean
// difference of `meanDifference` mmHg: the table in 0.5 mmHg steps, read at
// the step at or above |meanDifference| (the stricter limit between two
// steps); nullopt beyond 5 mmHg.
std::optional<double> criterionTwoSdLimit(double meanDifference);

// One reading of a subject: its id and its difference (module - reference).
struct SubjectDifference
{
    QString subject;
    double difference = 0;
};

SubjectFigures subjectFigures(const std::vector<SubjectDifference> &differences);

// Criterion 1 for systolic and diastolic together, and criterion 2 over
// the determinations that carry a subject id (none: subjects == 0).
struct AccuracyReport
{
    AgreementFigures systolic;
    AgreementFigures diastolic;
    SubjectFigures systolicBySubject;
    SubjectFigures diastolicBySubject;
    // Criterion 1 only.
    bool pass() const { return systolic.pass && diastolic.pass; }
    bool hasSubjects() const { return systolicBySubject.subjects > 0; }
    bool criterionTwoPass() const { return systolicBySubject.pass && diastolicBySubject.pass; }
};

// Whether `record` is a determination the report counts: it has a result
// ("result" outcome) and a reference that can be a reading (a 0/0 or
// upside-down one, which a store may hold, is not), and it was
// measured on a real serial device unless `includeVirtual`.
bool isDetermination(const MeasurementRecord &record, bool includeVirtual = false);

// A validation (ISO 81060-2) needs at least 255 paired readings from 85
// subjects.
constexpr int validationMinimumReadings = 255;
constexpr int validationMinimumSubjects = 85;

// What criterion 1 figures over `pairedReadings` readings may claim: below
// the minimum, "criterion 1 figures over n readings; a validation needs at
// least 255 (85 subjects)"; from it on, an empty string.
QString criterionOneScope(int pairedReadings);

// The report over the determinations among `records`; others are left out.
AccuracyReport accuracyReport(const std::vector<MeasurementRecord> &records, bool includeVirtual = false);

#endif // ACCURACYSTATS_H

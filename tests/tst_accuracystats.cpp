// Criterion 1 figures on small tables worked out by hand.

#include "accuracystats.h"

#include <QtTest>

#include <cmath>

using Differences = std::vector<double>;
// Lets a std::vector<double> serve as a QTest data column.
Q_DECLARE_METATYPE(Differences)

class TestAccuracyStats : public QObject
{
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void tooFewPairs();
    void reportFromRecords();
    void criterionTwoLimit_data();
    void criterionTwoLimit();
    void criterionTwoBySubject();
    void criterionOneScopeBelowAValidation_data();
    void criterionOneScopeBelowAValidation();
};

void TestAccuracyStats::figures_data()
{
    QTest::addColumn<Differences>("differences");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("sd");
    QTest::addColumn<bool>("pass");
    // 2 -2 4 1 5: sum 10, mean 2; deviations 0 -4 2 -1 3, squares 30,
    // variance 30/4 = 7.5, SD 2.7386.
    QTest::newRow("within both limits") << Differences{2, -2, 4, 1, 5} << 2.0 << std::sqrt(7.5) << true;
    // 6 4 7 5 8: mean 6; squares 0+4+1+1+4 = 10, variance 2.5.
    QTest::newRow("mean too large") << Differences{6, 4, 7, 5, 8} << 6.0 << std::sqrt(2.5) << false;
    // Negating every value gives mean -6 with the same SD of sqrt(2.5).
    QTest::newRow("mean too negative") << Differences{-6, -4, -7, -5, -8} << -6.0 << std::sqrt(2.5) << false;
    // -10 10 -10 10: mean 0; squares 400, variance 400/3, SD 11.547.
    QTest::newRow("SD too large") << Differences{-10, 10, -10, 10} << 0.0 << std::sqrt(400.0 / 3) << false;
    // Mean exactly 5 with SD 0: the limit is inclusive, so this row passes.
    QTest::newRow("mean exactly 5 passes") << Differences{5, 5} << 5.0 << 0.0 << true;
    // -4 -6: mean -5, deviations ±1, variance 2/1 = 2, SD 1.414.
    QTest::newRow("mean exactly -5 passes") << Differences{-4, -6} << -5.0 << std::sqrt(2.0) << true;
    // 5 6: mean 5.5, deviations ±0.5, variance 0.5/1, and the mean is above 5.
    QTest::newRow("mean 5.5 fails") << Differences{5, 6} << 5.5 << std::sqrt(0.5) << false;
    // -8 0 8: mean 0, squares 128, variance 64, SD exactly 8.
    QTest::newRow("SD exactly 8 passes") << Differences{-8, 0, 8} << 0.0 << 8.0 << true;
    // -8 0 9: mean 1/3; squares 69.444 + 0.111 + 75.111 = 144.667, SD 8.505.
    QTest::newRow("SD just above 8 fails") << Differences{-8, 0, 9} << 1.0 / 3 << std::sqrt(434.0 / 6) << false;
}

// Checks each figure against the row, with the limits of agreement at mean ± 1.96 SD; for the
// first row that is 2 ± 1.96 × 2.7386, from -3.37 to 7.37.
void TestAccuracyStats::figures()
{
    QFETCH(Differences, differences);
    QFETCH(double, mean);
    QFETCH(double, sd);
    QFETCH(bool, pass);
    const AgreementFigures f = agreementFigures(differences);
    QCOMPARE(f.n, int(differences.size()));
    QVERIFY(f.enough());
    // The 1e-9 tolerance absorbs rounding in the sums of squares.
    QVERIFY(std::abs(f.meanDifference - mean) < 1e-9);
    QVERIFY(std::abs(f.sd - sd) < 1e-9);
    QVERIFY(std::abs(f.lowerLimit - (mean - 1.96 * sd)) < 1e-9);
    QVERIFY(std::abs(f.upperLimit - (mean + 1.96 * sd)) < 1e-9);
    QCOMPARE(f.pass, pass);
    QCOMPARE(f.verdict(), pass ? QStringLiteral("pass") : QStringLiteral("fail"));

    // The same as pairs: module - reference.
    std::vector<PressurePair> pairs;
    // Each difference d becomes module 120 + d against reference 120, so the pair form must give
    // the same mean and verdict.
    for (double d : differences)
        pairs.push_back({120 + d, 120});
    const AgreementFigures fromPairs = agreementFigures(pairs);
    QVERIFY(std::abs(fromPairs.meanDifference - mean) < 1e-9);
    QCOMPARE(fromPairs.pass, pass);
}

void TestAccuracyStats::tooFewPairs()
{
    // With zero or one difference the SD has no n - 1 ≥ 1 to divide by, so both cases are too few.
    for (const Differences &d : {Differences{}, Differences{1}}) {
        const AgreementFigures f = agreementFigures(d);
        QCOMPARE(f.n, int(d.size()));
        QVERIFY(!f.enough());
        QVERIFY(!f.pass);
        // For the empty case this reads "not enough pairs (n = 0, at least 2 needed)".
        QCOMPARE(f.verdict(), QStringLiteral("not enough pairs (n = %1, at least 2 needed)").arg(d.size()));
    }
}

// Only records with a result and reference values count.
void TestAccuracyStats::reportFromRecords()
{
    auto record = [](MeasurementOutcome outcome, int sys, int dia, std::optional<ReferencePressure> ref) {
        MeasurementRecord r;
        r.outcome = outcome;
        r.systolic = sys;
        r.diastolic = dia;
        r.reference = ref;
        return r;
    };
    // Of the eight records only the first three count. A missing reference, a non-Result outcome,
    // a 0/0 reference and one with systolic below diastolic are all left out.
    const std::vector<MeasurementRecord> records = {
        record(MeasurementOutcome::Result, 122, 86, ReferencePressure{120, 80}), // +2 +6
        record(MeasurementOutcome::Result, 118, 84, ReferencePressure{120, 80}), // -2 +4
        record(MeasurementOutcome::Result, 124, 87, ReferencePressure{120, 80}), // +4 +7
        record(MeasurementOutcome::Result, 200, 20, std::nullopt),               // no reference
        record(MeasurementOutcome::Error, 0, 0, ReferencePressure{120, 80}),     // no result
        record(MeasurementOutcome::AbortedByEnd, 0, 0, ReferencePressure{120, 80}),
        // References an older version could store: nothing entered, upside down.
        record(MeasurementOutcome::Result, 120, 80, ReferencePressure{0, 0}),
        record(MeasurementOutcome::Result, 120, 80, ReferencePressure{80, 120}),
    };
    const AccuracyReport report = accuracyReport(records);
    QCOMPARE(report.systolic.n, 3);
    QCOMPARE(report.diastolic.n, 3);
    // Systolic 2 -2 4: mean 4/3. Diastolic 6 4 7: mean 17/3 > 5.
    QVERIFY(std::abs(report.systolic.meanDifference - 4.0 / 3) < 1e-9);
    QVERIFY(std::abs(report.diastolic.meanDifference - 17.0 / 3) < 1e-9);
    QVERIFY(report.systolic.pass);
    QVERIFY(!report.diastolic.pass);
    // One failing pressure is enough to fail the whole report.
    QVERIFY(!report.pass());
}

void TestAccuracyStats::criterionTwoLimit_data()
{
    QTest::addColumn<double>("meanDifference");
    QTest::addColumn<double>("limit"); // < 0: none

    // The limit depends on the size of the mean difference and falls as it grows: 6.95 at 0.
    QTest::newRow("0") << 0.0 << 6.95;
    QTest::newRow("on a step, 0.5") << 0.5 << 6.93;
    QTest::newRow("negative, -2.0") << -2.0 << 6.65;
    // 0.3 lies between the steps at 0 and 0.5 and gets 6.93, the limit of the higher step.
    QTest::newRow("between steps takes the stricter, 0.3") << 0.3 << 6.93;
    // 4.6 lies between the steps at 4.5 and 5 and gets 4.79, the limit at 5.
    QTest::newRow("between steps, 4.6") << 4.6 << 4.79;
    QTest::newRow("4.5") << 4.5 << 5.24;
    QTest::newRow("5 on the limit") << 5.0 << 4.79;
    QTest::newRow("-5") << -5.0 << 4.79;
    // Past 5 there is no limit at all, which this table marks as -1.
    QTest::newRow("beyond 5") << 5.01 << -1.0;
}

void TestAccuracyStats::criterionTwoLimit()
{
    QFETCH(double, meanDifference);
    QFETCH(double, limit);
    const auto found = criterionTwoSdLimit(meanDifference);
    if (limit < 0) {
        QVERIFY(!found);
    } else {
        QVERIFY(found);
        // QCOMPARE on doubles compares fuzzily, so the table's 6.93 matches the literal.
        QCOMPARE(*found, limit);
    }
}

// Hand-worked: subjects a (-8, -8: mean -8), b (+8), c (0, 0, 0); all
// readings' mean -8/6 = -1.33 (limit at the 1.5 step: 6.78), means -8 8 0:
// SD 8 > 6.78, fail. Diastolic: a (0, 0), b (+1), c (-1, -1, -1): mean
// -2/6 (limit at the 0.5 step: 6.93), means 0 1 -1: SD 1, pass. A reading without a subject counts for
// criterion 1 only.
void TestAccuracyStats::criterionTwoBySubject()
{
    auto record = [](const char *subject, int sys, int dia) {
        MeasurementRecord r;
        r.outcome = MeasurementOutcome::Result;
        r.systolic = sys;
        r.diastolic = dia;
        r.reference = ReferencePressure{120, 80};
        r.subject = QLatin1String(subject);
        return r;
    };
    const std::vector<MeasurementRecord> records = {
        record("a", 112, 80), record("a", 112, 80), record("b", 128, 81), record("c", 120, 79),
        record("c", 120, 79), record("c", 120, 79), record("", 150, 50),
    };
    const AccuracyReport report = accuracyReport(records);
    // All seven readings count for criterion 1, the one without a subject included, while only six
    // belong to subjects.
    QCOMPARE(report.systolic.n, 7);
    QVERIFY(report.hasSubjects());
    QCOMPARE(report.systolicBySubject.subjects, 3);
    QCOMPARE(report.systolicBySubject.readings, 6);
    QVERIFY(std::abs(report.systolicBySubject.meanDifference + 8.0 / 6) < 1e-9);
    // The subject means -8, 8 and 0 have mean 0; their squares sum to 128, the variance is 128/2 =
    // 64 and the SD is 8.
    QVERIFY(std::abs(report.systolicBySubject.sdOfSubjectMeans - 8.0) < 1e-9);
    QCOMPARE(report.systolicBySubject.sdLimit, 6.78);
    QVERIFY(!report.systolicBySubject.pass);
    QVERIFY(std::abs(report.diastolicBySubject.meanDifference + 2.0 / 6) < 1e-9);
    // The diastolic subject means 0, 1 and -1 give squares summing to 2, variance 1 and SD 1,
    // below 6.93.
    QVERIFY(std::abs(report.diastolicBySubject.sdOfSubjectMeans - 1.0) < 1e-9);
    QCOMPARE(report.diastolicBySubject.sdLimit, 6.93);
    QVERIFY(report.diastolicBySubject.pass);
    QVERIFY(!report.criterionTwoPass());

    // Without subject ids there is no criterion 2, not a fail.
    const AccuracyReport none = accuracyReport({record("", 121, 81), record("", 122, 82)});
    QVERIFY(!none.hasSubjects());
    // Without subjects the verdict says so instead of reporting a fail.
    QCOMPARE(none.systolicBySubject.verdict(), QStringLiteral("not enough subjects (n = 0, at least 2 needed)"));
}

void TestAccuracyStats::criterionOneScopeBelowAValidation_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<QString>("scope");

    QTest::newRow("4") << 4 << "criterion 1 figures over 4 readings; a validation needs at least 255 (85 subjects)";
    QTest::newRow("254") << 254
                         << "criterion 1 figures over 254 readings; a validation needs at least 255 (85 subjects)";
    // 255 readings, 85 subjects at 3 readings each, is where the scope note disappears; 254 still
    // shows it.
    QTest::newRow("255") << 255 << QString();
}

void TestAccuracyStats::criterionOneScopeBelowAValidation()
{
    QFETCH(int, readings);
    QFETCH(QString, scope);
    QCOMPARE(criterionOneScope(readings), scope);
}

// No GUI is needed: the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestAccuracyStats)

#include "tst_accuracystats.moc"

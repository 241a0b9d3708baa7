/*
 * Turns measurement records, decoded module frames and accuracy reports into what the command-line
 * tool prints: text lines and tables, or JSON objects. Times are written in UTC with milliseconds,
 * and measure mode 0 reads as "adult". The text report and the JSON report read the same fields of
 * one AccuracyReport, and both take their overall verdict from reportPasses. Figures that need
 * enough readings are written only when enough() holds: as "-" in the tables, and left out or null
 * in JSON.
 */
#include "recordformat.h"
#include "recordjson.h"

#include <QJsonValue>
#include <QStringList>

namespace {

QString isoTime(const QDateTime &time)
{
    // Converting to UTC first makes times from any local zone read alike, with a "Z" suffix under
    // Qt's ISO format.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString modeName(int mode)
{
    // Only 0 is adult, so every other value (1, 2 or a stray -1) is written as "child".
    return mode == 0 ? QStringLiteral("adult") : QStringLiteral("child");
}

QString signedFigure(double value)
{
    // A sign is added only for non-negative values, because a negative number already carries its
    // minus: 1.5 gives "+1.50", -0.25 gives "-0.25" and 0 gives "+0.00".
    return QStringLiteral("%1%2").arg(value >= 0 ? QStringLiteral("+") : QString()).arg(value, 0, 'f', 2);
}

QJsonObject figuresJson(const AgreementFigures &figures)
{
    QJsonObject object{{"n", figures.n}, {"verdict", figures.verdict()}, {"pass", figures.pass}};
    // Without enough readings the object holds only n, verdict and pass, so readers must cope with
    // the four limit keys being absent.
    if (figures.enough()) {
        object.insert("mean_difference", figures.meanDifference);
        object.insert("sd", figures.sd);
        object.insert("lower_limit", figures.lowerLimit);
        object.insert("upper_limit", figures.upperLimit);
    }
    return object;
}

QJsonObject subjectJson(const SubjectFigures &figures)
{
    QJsonObject object{{"subjects", figures.subjects}, {"readings", figures.readings},
                       {"verdict", figures.verdict()}, {"pass", figures.pass}};
    if (figures.enough()) {
        object.insert("mean_difference", figures.meanDifference);
        object.insert("sd_of_subject_means", figures.sdOfSubjectMeans);
        // A limit of zero or below is written as JSON null, matching the dash the text table
        // prints for it.
        object.insert("sd_limit", figures.sdLimit > 0 ? QJsonValue(figures.sdLimit) : QJsonValue());
    }
    return object;
}

} // namespace

bool reportPasses(const AccuracyReport &report)
{
    // Criterion 2 counts only when the report has subjects; without them the verdict rests on
    // criterion 1 alone.
    return report.pass() && (!report.hasSubjects() || report.criterionTwoPass());
}

QJsonObject recordJson(const MeasurementRecord &record)
{
    // These inserts come after the shared fields, so a key of the same name set by
    // recordJsonFields is replaced by the value here.
    QJsonObject object = recordJsonFields(record);
    object.insert("id", record.id);
    object.insert("mode", modeName(record.measureMode));
    // A record without a reference still gets both keys, each set to null, so every object has the
    // same keys.
    object.insert("reference_systolic", record.reference ? QJsonValue(record.reference->systolic) : QJsonValue());
    object.insert("reference_diastolic", record.reference ? QJsonValue(record.reference->diastolic) : QJsonValue());
    // An empty subject id becomes null rather than an empty string.
    object.insert("subject", record.subject.isEmpty() ? QJsonValue() : QJsonValue(record.subject));
    return object;
}

QString frameLine(const DecodedFrame &frame, const QDateTime &time)
{
    QString text = isoTime(time) + QLatin1Char(' ');
    // The cuff and restart cases return at once; Status, and any type not listed, breaks out to
    // the status text below.
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        return text + QStringLiteral("cuff %1").arg(frame.cuffPressure);
    case DecodedFrame::CurveRestart:
        return text + QStringLiteral("curve restart");
    case DecodedFrame::Status:
        break;
    }
    text += QStringLiteral("status mode=%1 error=%2 ").arg(modeName(frame.measureMode)).arg(frame.errorCode);
    // A frame flagged as having no result drops the four pressures from the line, though frameJson
    // still writes them.
    if (frame.noResult)
        return text + QStringLiteral("no result");
    return text + QStringLiteral("systolic=%1 mean=%2 diastolic=%3 pulse=%4")
                      .arg(frame.systolic)
                      .arg(frame.meanPressure)
                      .arg(frame.diastolic)
                      .arg(frame.pulseRate);
}

QJsonObject frameJson(const DecodedFrame &frame, const QDateTime &time)
{
    // The time key is set first so every frame object carries it, whatever its type.
    QJsonObject object{{"time", isoTime(time)}};
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        object.insert("type", "cuff");
        object.insert("pressure", frame.cuffPressure);
        return object;
    case DecodedFrame::CurveRestart:
        object.insert("type", "curve restart");
        return object;
    case DecodedFrame::Status:
        break;
    }
    object.insert("type", "status");
    object.insert("mode", modeName(frame.measureMode));
    object.insert("error_code", frame.errorCode);
    // The pressures are written even when no_result is true, so readers should check that flag
    // before using them.
    object.insert("no_result", frame.noResult);
    object.insert("systolic", frame.systolic);
    object.insert("mean", frame.meanPressure);
    object.insert("diastolic", frame.diastolic);
    object.insert("pulse", frame.pulseRate);
    return object;
}

QString reportText(const AccuracyReport &report, int recordCount)
{
    QString text = QStringLiteral("Criterion 1 of ISO 81060-2 (difference = module - reference, mmHg), "
                                  "%1 measurement(s) with a result and a reference\n")
                       .arg(recordCount);
    // A negative width in arg() pads on the right (left-aligned), a positive one on the left; the
    // data rows use the same widths so the columns line up.
    text += QStringLiteral("%1 %2 %3 %4 %5 %6  %7\n")
                .arg(QStringLiteral("pressure"), -9)
                .arg(QStringLiteral("n"), 5)
                .arg(QStringLiteral("mean"), 8)
                .arg(QStringLiteral("SD"), 7)
                .arg(QStringLiteral("lower LoA"), 10)
                .arg(QStringLiteral("upper LoA"), 10)
                .arg(QStringLiteral("verdict"));
    // The lambda appends to text through its reference capture; a figure shows as "-" when
    // enough() is false, while n and the verdict are always printed.
    const auto row = [&](const char *name, const AgreementFigures &f) {
        const QString dash = QStringLiteral("-");
        text += QStringLiteral("%1 %2 %3 %4 %5 %6  %7\n")
                    .arg(QLatin1String(name), -9)
                    .arg(f.n, 5)
                    .arg(f.enough() ? signedFigure(f.meanDifference) : dash, 8)
                    .arg(f.enough() ? QString::number(f.sd, 'f', 2) : dash, 7)
                    .arg(f.enough() ? signedFigure(f.lowerLimit) : dash, 10)
                    .arg(f.enough() ? signedFigure(f.upperLimit) : dash, 10)
                    .arg(f.verdict());
    };
    row("systolic", report.systolic);
    row("diastolic", report.diastolic);
    text += QStringLiteral("Pass: |mean| <= %1 mmHg and SD <= %2 mmHg; limits of agreement mean +- %3 SD\n")
                .arg(AgreementFigures::meanLimit)
                .arg(AgreementFigures::sdLimit)
                .arg(AgreementFigures::agreementFactor);
    const QString scope = criterionOneScope(recordCount);
    // The scope line appears only when criterionOneScope has something to say for this count.
    if (!scope.isEmpty())
        text += scope + QLatin1Char('\n');
    if (report.hasSubjects()) {
        // The reading count comes from the systolic side only.
        text += QStringLiteral("Criterion 2 (SD of the per-subject mean differences), over the %1 reading(s) "
                               "with a subject id\n")
                    .arg(report.systolicBySubject.readings);
        text += QStringLiteral("%1 %2 %3 %4 %5  %6\n")
                    .arg(QStringLiteral("pressure"), -9)
                    .arg(QStringLiteral("subjects"), 8)
                    .arg(QStringLiteral("mean"), 8)
                    .arg(QStringLiteral("SD means"), 9)
                    .arg(QStringLiteral("limit"), 6)
                    .arg(QStringLiteral("verdict"));
        const auto row = [&](const char *name, const SubjectFigures &f) {
            const QString dash = QStringLiteral("-");
            text += QStringLiteral("%1 %2 %3 %4 %5  %6\n")
                        .arg(QLatin1String(name), -9)
                        .arg(f.subjects, 8)
                        .arg(f.enough() ? signedFigure(f.meanDifference) : dash, 8)
                        .arg(f.enough() ? QString::number(f.sdOfSubjectMeans, 'f', 2) : dash, 9)
                        .arg(f.enough() && f.sdLimit > 0 ? QString::number(f.sdLimit, 'f', 2) : dash, 6)
                        .arg(f.verdict());
        };
        row("systolic", report.systolicBySubject);
        row("diastolic", report.diastolicBySubject);
    }
    text += QStringLiteral("overall: %1\n").arg(reportPasses(report) ? QStringLiteral("pass") : QStringLiteral("fail"));
    return text;
}

QJsonObject reportJson(const AccuracyReport &report, int recordCount)
{
    // "pass" here is the same overall verdict as the text report's last line, criterion 2
    // included.
    QJsonObject object{{"measurements", recordCount},
                       {"systolic", figuresJson(report.systolic)},
                       {"diastolic", figuresJson(report.diastolic)},
                       {"pass", reportPasses(report)}};
    if (report.hasSubjects()) {
        // The criterion_2 object appears only when records carry subject ids; otherwise the key is
        // absent.
        object.insert("criterion_2", QJsonObject{{"systolic", subjectJson(report.systolicBySubject)},
                                                 {"diastolic", subjectJson(report.diastolicBySubject)},
                                                 {"pass", report.criterionTwoPass()}});
    }
    const QString scope = criterionOneScope(recordCount);
    // An empty scope becomes null, so the scope key is always present.
    object.insert("scope", scope.isEmpty() ? QJsonValue() : QJsonValue(scope));
    return object;
}

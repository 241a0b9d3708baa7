/*
 * Converts outcomes to and from their stored names and checks a reference reading and a subject id
 * before a record takes them. Each check returns the reason in words, or an empty string when the
 * value is acceptable. outcomeFromName searches allOutcomes through outcomeName, so a name is
 * recognised only for an enumerator listed in that array.
 */
#include "measurementrecord.h"

#include <QVector>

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
    case MeasurementOutcome::NoAnswer: return QStringLiteral("no answer");
    }
    // Reached only for a value outside the enumeration, such as one cast from an integer; no
    // outcome's name is empty, so outcomeFromName never maps this text back.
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
    // 120/80 passes; 80/120 fails the order test; 0/0 fails diastolic <= 0; 310/80 fails the
    // maximum of 300.
    if (reference.diastolic <= 0 || reference.systolic <= reference.diastolic
        || reference.systolic > ReferencePressure::maximum)
        return QStringLiteral("a reference needs 0 < diastolic < systolic <= %1 mmHg, not %2/%3")
            .arg(ReferencePressure::maximum)
            .arg(reference.systolic)
            .arg(reference.diastolic);
    return QString();
}

QString subjectProblem(const QString &subject)
{
    // Counted in code points, so a character outside the Basic Multilingual Plane (two UTF-16
    // units in a QString) counts once toward the limit.
    const QVector<uint> characters = subject.toUcs4();
    if (characters.size() > subjectMaximumLength)
        return QStringLiteral("a subject id has at most %1 characters, not %2")
            .arg(subjectMaximumLength)
            .arg(characters.size());
    for (const uint c : characters) {
        // The character is named in hex, upper case, padded to four digits: a tab, code 9, reads
        // U+0009.
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            return QStringLiteral("a subject id cannot hold a control character or a line break (U+%1)")
                .arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return QString();
}

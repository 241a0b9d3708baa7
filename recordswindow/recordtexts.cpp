/*
 * Gives the records window translatable text for a stored measurement outcome, for the verdicts on
 * agreement and subject figures, and for the scope note on criterion 1 figures. Each text goes
 * through tr() so it can be shown in the operator's language.
 */
#include "recordtexts.h"

QString RecordTexts::outcome(MeasurementOutcome outcome)
{
    // An outcome value not listed here falls through to the empty QString at the end.
    switch (outcome) {
    case MeasurementOutcome::Result: return tr("有结果");
    case MeasurementOutcome::NoResult: return tr("无结果");
    case MeasurementOutcome::Error: return tr("错误");
    case MeasurementOutcome::AbortedByEnd: return tr("因结束测量中止");
    case MeasurementOutcome::AbortedByReset: return tr("因系统复位中止");
    case MeasurementOutcome::AbortedByLineLoss: return tr("因断线中止");
    case MeasurementOutcome::Timeout: return tr("超时");
    case MeasurementOutcome::AbortedByOperator: return tr("因操作员中止");
    case MeasurementOutcome::NoAnswer: return tr("模块无应答");
    }
    return QString();
}

QString RecordTexts::verdict(const AgreementFigures &figures)
{
    // The order matters: no pairs at all gives "no data" rather than a fail, too few pairs gives
    // the count text, and only then is pass weighed. For example, n = 1 with a minimum of 2 gives
    // the shortfall text with 1 and 2.
    if (figures.n == 0)
        return tr("无数据");
    if (!figures.enough())
        return tr("配对不足（n = %1，至少需 %2 对）").arg(figures.n).arg(AgreementFigures::minimumCount);
    return figures.pass ? tr("通过") : tr("未通过");
}

QString RecordTexts::verdict(const SubjectFigures &figures)
{
    if (figures.subjects == 0)
        return tr("无数据");
    if (!figures.enough())
        return tr("受试者不足（%1 名，至少需 %2 名）").arg(figures.subjects).arg(SubjectFigures::minimumSubjects);
    return figures.pass ? tr("通过") : tr("未通过");
}

QString RecordTexts::criterionOneScope(int pairedReadings)
{
    // The leading :: calls the free criterionOneScope(), not this static member of the same name.
    // Its empty result, or a count of zero or less, gives an empty text.
    if (pairedReadings <= 0 || ::criterionOneScope(pairedReadings).isEmpty())
        return QString();
    return tr("准则 1 的数字只来自 %1 次读数；验证至少需要 %2 次（%3 名受试者）")
        .arg(pairedReadings)
        .arg(validationMinimumReadings)
        .arg(validationMinimumSubjects);
}

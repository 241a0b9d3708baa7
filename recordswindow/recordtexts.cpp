#include "recordtexts.h"

QString RecordTexts::outcome(MeasurementOutcome outcome)
{
    switch (outcome) {
    case MeasurementOutcome::Result: return tr("有结果");
    case MeasurementOutcome::NoResult: return tr("无结果");
    case MeasurementOutcome::Error: return tr("错误");
    case MeasurementOutcome::AbortedByEnd: return tr("因结束测量中止");
    case MeasurementOutcome::AbortedByReset: return tr("因系统复位中止");
    case MeasurementOutcome::AbortedByLineLoss: return tr("因断线中止");
    case MeasurementOutcome::Timeout: return tr("超时");
    }
    return QString();
}

QString RecordTexts::verdict(const AgreementFigures &figures)
{
    if (!figures.enough())
        return tr("配对不足（n = %1，至少需 %2 对）").arg(figures.n).arg(AgreementFigures::minimumCount);
    return figures.pass ? tr("通过") : tr("未通过");
}

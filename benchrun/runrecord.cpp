/*
 * Derives a run's overall verdict and its incomplete banner text from the steps and the abort
 * reason.
 */
#include "runrecord.h"

Verdict overallVerdict(const RunRecord &record)
{
    bool incomplete = record.aborted() || record.steps.empty();
    for (const StepRecord &step : record.steps) {
        // A failed step decides the verdict at once, even in an aborted run. A run with no steps
        // is incomplete.
        if (step.result.verdict == Verdict::Fail)
            return Verdict::Fail;
        incomplete |= step.result.verdict == Verdict::Incomplete;
    }
    return incomplete ? Verdict::Incomplete : Verdict::Pass;
}

QString RunRecord::incompleteText() const
{
    if (aborted())
        return incompleteReason;
    if (verdict == Verdict::Incomplete)
        return QStringLiteral("a step is incomplete");
    return QString();
}

#ifndef RECORDTEXTS_H
#define RECORDTEXTS_H

#include "accuracystats.h"
#include "measurementrecord.h"

#include <QCoreApplication>
#include <QString>

// The records window's words for what the store names in stable English
// ("result", "pass" ...): the database, the CSV export and nibp-cli keep
// those names; the window shows these, in the operator's language.
class RecordTexts
{
    Q_DECLARE_TR_FUNCTIONS(RecordTexts)

public:
    // "有结果", "因断线中止" ...
    static QString outcome(MeasurementOutcome outcome);
    // "通过", "未通过", or "配对不足（n = 1，至少需 2 对）".
    static QString verdict(const AgreementFigures &figures);
};

#endif // RECORDTEXTS_H

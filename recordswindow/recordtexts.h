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
    // "通过", "未通过", "配对不足（n = 1，至少需 2 对）", or "无数据" when no
    // determination is selected: nothing to judge is no fail.
    static QString verdict(const AgreementFigures &figures);
    // "通过", "未通过", "受试者不足（1 名，至少需 2 名）", or "无数据" when no
    // selected determination carries a subject id.
    static QString verdict(const SubjectFigures &figures);
    // What criterion 1 figures over `pairedReadings` readings may claim, as
    // criterionOneScope() says it: empty from 255 readings on, and with no
    // reading (no figures to label).
    static QString criterionOneScope(int pairedReadings);
};

#endif // RECORDTEXTS_H

#ifndef RECORDFORMAT_H
#define RECORDFORMAT_H

#include "accuracystats.h"
#include "measurementrecord.h"
#include "recordcsv.h"
#include "streamdecoder.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// How nibp-cli writes what it sees: records as CSV rows or JSON objects,
// decoded frames as lines, and the accuracy report as a table.

// The same fields as a JSON object; the reference values are null when
// there are none.
QJsonObject recordJson(const MeasurementRecord &record);

// A decoded frame as one line: the time (ISO 8601 UTC, milliseconds), then
// "cuff 123", "curve restart" or "status mode=adult error=0 systolic=120
// mean=93 diastolic=80 pulse=72" ("no result" in place of the results).
QString frameLine(const DecodedFrame &frame, const QDateTime &time);
QJsonObject frameJson(const DecodedFrame &frame, const QDateTime &time);

// The report's overall verdict: criterion 1, and criterion 2 when records
// carry subject ids.
bool reportPasses(const AccuracyReport &report);

// The criterion 1 table: one row per pressure with n, mean difference, SD,
// the limits of agreement and the verdict, what those figures may claim
// (fewer readings than a validation needs), the criterion 2 table where
// records carry a subject id, then the overall verdict.
QString reportText(const AccuracyReport &report, int recordCount);
QJsonObject reportJson(const AccuracyReport &report, int recordCount);

#endif // RECORDFORMAT_H

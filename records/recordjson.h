#ifndef RECORDJSON_H
#define RECORDJSON_H

#include "measurementrecord.h"

#include <QJsonObject>

// The fields every JSON form of a measurement record has (nibp-cli's output,
// the spool): "start" and "end" (ISO 8601, UTC, with milliseconds), "port",
// "module_id", "systolic", "mean", "diastolic", "pulse", "error_code",
// "outcome" (its name) and "virtual". Each form adds the rest its own way.
QJsonObject recordJsonFields(const MeasurementRecord &record);

#endif // RECORDJSON_H

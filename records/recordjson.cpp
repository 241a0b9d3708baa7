/*
 * Builds the JSON fields shared by every form of a record, with times in UTC.
 */
#include "recordjson.h"

namespace {

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QJsonObject recordJsonFields(const MeasurementRecord &record)
{
    // Unlike the CSV row, results are numbers whatever the outcome, so an aborted record shows 0;
    // the id, mode and reference are not among these fields.
    return QJsonObject{
        {"start", isoTime(record.start)},
        {"end", isoTime(record.end)},
        {"port", record.port},
        {"module_id", record.moduleId},
        {"systolic", record.systolic},
        {"mean", record.meanPressure},
        {"diastolic", record.diastolic},
        {"pulse", record.pulseRate},
        {"error_code", record.errorCode},
        {"outcome", outcomeName(record.outcome)},
        {"virtual", record.isVirtual},
    };
}

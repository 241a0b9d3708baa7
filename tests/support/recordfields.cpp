/*
 * Turns a MeasurementRecord into a list of "name: value" strings, so that QCOMPARE reports the
 * first differing field. The leftOut bits from RecordFieldsLeftOut drop the id, the times or the
 * samples.
 */
#include "recordfields.h"

namespace {

// Shows the time in UTC with milliseconds, plus whether its spec was UTC, so two equal instants
// with different specs still compare unequal.
QString timeField(const char *name, const QDateTime &time)
{
    const QString spec = time.timeSpec() == Qt::UTC ? QStringLiteral("UTC") : QStringLiteral("not UTC");
    return QStringLiteral("%1: %2 (%3)").arg(QLatin1String(name), time.toUTC().toString(Qt::ISODateWithMs), spec);
}

} // namespace

QStringList recordFields(const MeasurementRecord &r, int leftOut)
{
    QStringList fields;
    const auto field = [&fields](const char *name, const QString &value) {
        fields << QLatin1String(name) + QStringLiteral(": ") + value;
    };
    if (!(leftOut & WithoutId))
        field("id", QString::number(r.id));
    if (!(leftOut & WithoutTimes)) {
        fields << timeField("start", r.start);
        fields << timeField("end", r.end);
    }
    field("port", r.port);
    field("module id", r.moduleId);
    field("mode", QString::number(r.measureMode));
    field("systolic", QString::number(r.systolic));
    field("mean", QString::number(r.meanPressure));
    field("diastolic", QString::number(r.diastolic));
    field("pulse", QString::number(r.pulseRate));
    field("error code", QString::number(r.errorCode));
    field("outcome", outcomeName(r.outcome));
    // A reference of 120/80 appears as "120/80", and a missing one as "none".
    field("reference", r.reference ? QStringLiteral("%1/%2").arg(r.reference->systolic).arg(r.reference->diastolic)
                                   : QStringLiteral("none"));
    field("virtual", r.isVirtual ? QStringLiteral("yes") : QStringLiteral("no"));
    field("alarms", r.alarms);
    field("subject", r.subject);
    if (!(leftOut & WithoutSamples)) {
        field("samples", QString::number(r.samples.size()));
        // Seconds are printed with 17 significant digits, enough that doubles differing only in
        // their last bits still compare unequal.
        for (std::size_t i = 0; i < r.samples.size(); ++i)
            fields << QStringLiteral("sample %1: %2 s %3 mmHg")
                          .arg(i)
                          .arg(r.samples[i].seconds, 0, 'g', 17)
                          .arg(r.samples[i].pressure);
    }
    return fields;
}

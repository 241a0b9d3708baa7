/*
 * Stores the four safety limits in the application's QSettings and reads them back, each under its
 * own key. Reading falls back to the struct's default value by value, so one bad entry leaves the
 * other limits as stored. safetyLimitsProblem checks a set of limits and gives the first problem
 * in the operator's words.
 */
#include "safetylimits.h"

#include <QSettings>

namespace {

const char overpressureKey[] = "safety/overpressureMmHg";
const char inflationKey[] = "safety/inflationTimeS";
const char exhaustKey[] = "safety/exhaustTimeS";
const char answerKey[] = "safety/answerTimeS";

// A value is kept only when it converts to a double, is above `above` and is below 1e9; otherwise
// the fallback is used. A missing key fails the conversion. An overpressure stored as 10 is not
// above 15, so the default of 300 is used.
double positive(const QSettings &settings, const char *key, double fallback, double above = 0)
{
    bool ok = false;
    const double value = settings.value(QLatin1String(key)).toDouble(&ok);
    return ok && value > above && value < 1e9 ? value : fallback;
}

} // namespace

QString safetyLimitsProblem(const SafetyLimits &limits)
{
    // The conditions are negated so that a NaN, which fails every comparison, is reported too.
    // Only the first failing limit is reported.
    if (!(limits.overpressure > SafetyLimits::deflatedPressure && limits.overpressure < 1e6))
        return QStringLiteral("过压上限须高于 %1 mmHg").arg(SafetyLimits::deflatedPressure);
    if (!(limits.inflationTime > 0 && limits.inflationTime < 1e6))
        return QStringLiteral("充气时间上限须大于 0 s");
    if (!(limits.exhaustTime > 0 && limits.exhaustTime < 1e6))
        return QStringLiteral("排气时间上限须大于 0 s");
    if (!(limits.answerTime > 0 && limits.answerTime < 1e6))
        return QStringLiteral("应答时间上限须大于 0 s");
    return QString();
}

SafetyLimits safetyLimitsSetting()
{
    // A default-constructed QSettings uses the application's organization and application names.
    const QSettings settings;
    const SafetyLimits defaults;
    SafetyLimits limits;
    limits.overpressure = positive(settings, overpressureKey, defaults.overpressure, SafetyLimits::deflatedPressure);
    limits.inflationTime = positive(settings, inflationKey, defaults.inflationTime);
    limits.exhaustTime = positive(settings, exhaustKey, defaults.exhaustTime);
    limits.answerTime = positive(settings, answerKey, defaults.answerTime);
    return limits;
}

void setSafetyLimitsSetting(const SafetyLimits &limits)
{
    // All four values are written as given, with no check in this function.
    QSettings settings;
    settings.setValue(QLatin1String(overpressureKey), limits.overpressure);
    settings.setValue(QLatin1String(inflationKey), limits.inflationTime);
    settings.setValue(QLatin1String(exhaustKey), limits.exhaustTime);
    settings.setValue(QLatin1String(answerKey), limits.answerTime);
}

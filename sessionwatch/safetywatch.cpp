/*
 * Feeds each command, frame and clock tick to three cuff watches built from SafetyLimits:
 * overpressure, inflation time and rapid exhaust. Their events are merged in that order and
 * converted into SafetyAlarm values. The class keeps the latest cuff pressure so each alarm can
 * carry it. It also keeps two calibration flags that drop the inflation-time watch's events while
 * a calibration holds the cuff up. Each entry point turns microseconds into the seconds the
 * watches work in.
 */
#include "safetywatch.h"

#include "commandtexts.h"

namespace {

double seconds(qint64 micros)
{
    return double(micros) / 1e6;
}

// Only the limit field is taken from SafetyLimits; every other setting keeps the watch's own
// default.
OverpressureSettings overpressureSettings(const SafetyLimits &limits)
{
    OverpressureSettings s;
    s.maxPressure = limits.overpressure;
    return s;
}

InflationTimeSettings inflationSettings(const SafetyLimits &limits)
{
    InflationTimeSettings s;
    s.maxInflationTime = limits.inflationTime;
    return s;
}

RapidExhaustSettings exhaustSettings(const SafetyLimits &limits)
{
    RapidExhaustSettings s;
    s.maxExhaustTime = limits.exhaustTime;
    // Live, every cuff that is still inflated at the end is timed.
    s.minimumStartPressure = SafetyLimits::deflatedPressure;
    return s;
}

} // namespace

QString SafetyAlarm::text() const
{
    switch (kind) {
    case Overpressure:
        // For example, value 320.04 and limit 300 print as 320 and 300.
        return QStringLiteral("袖带压 %1 mmHg 超过上限 %2 mmHg").arg(figureText(value), figureText(limit));
    case InflationTooLong:
        return QStringLiteral("袖带压高于 %1 mmHg 已 %2 s，超过上限 %3 s")
            .arg(figureText(SafetyLimits::deflatedPressure), figureText(value), figureText(limit));
    // Here value is the seconds since the end or reset, and pressure is the latest sample at the
    // time the alarm was converted.
    case ExhaustTooSlow:
        return QStringLiteral("结束后 %1 s 袖带压仍为 %2 mmHg，未降至 %3 mmHg")
            .arg(figureText(value), figureText(pressure), figureText(SafetyLimits::deflatedPressure));
    }
    return QString();
}

// Each watch is given deflatedPressure as its second argument, the same threshold that the
// calibration hold and the alarm texts use.
SafetyWatch::SafetyWatch(const SafetyLimits &limits)
    : config(limits)
    , overpressure(overpressureSettings(limits), SafetyLimits::deflatedPressure)
    , inflation(inflationSettings(limits), SafetyLimits::deflatedPressure)
    , exhaust(exhaustSettings(limits), SafetyLimits::deflatedPressure)
{
    // Called before any event arrives, so no watch ever holds more than its latest inflation or
    // exhaust, which is what kept() counts.
    overpressure.keepLatestOnly();
    inflation.keepLatestOnly();
    exhaust.keepLatestOnly();
}

std::size_t SafetyWatch::kept() const
{
    return overpressure.inflations().size() + inflation.inflations().size() + exhaust.exhausts().size();
}

SafetyAlarms SafetyWatch::convert(const LiveEvents &events) const
{
    SafetyAlarms alarms;
    for (const LiveEvent &e : events) {
        SafetyAlarm alarm;
        switch (e.kind) {
        case LiveEvent::OverpressureCrossed: alarm.kind = SafetyAlarm::Overpressure; break;
        case LiveEvent::InflationTooLong: alarm.kind = SafetyAlarm::InflationTooLong; break;
        case LiveEvent::ExhaustTooSlow: alarm.kind = SafetyAlarm::ExhaustTooSlow; break;
        case LiveEvent::ReleaseTooSlow:
            // A cuff held up after an overpressure is the inflation-time
            // watch's to report; the overpressure was reported already.
            continue;
        }
        // Seconds are turned back into microseconds rounded to the nearest: 1.2345675 s becomes
        // 1234568 µs.
        alarm.micros = qint64(e.t * 1e6 + 0.5);
        alarm.value = e.value;
        alarm.limit = e.limit;
        // This is the SafetyWatch's own latest sample at conversion time, or 0 before any pressure
        // frame has arrived.
        alarm.pressure = pressure.value_or(0);
        alarms.push_back(alarm);
    }
    return alarms;
}

LiveEvents SafetyWatch::inflationEvents(const LiveEvents &events) const
{
    // The inflation watch is still fed during a hold, so its state follows the cuff; only its
    // events are dropped.
    return calibrationHold ? LiveEvents() : events;
}

SafetyAlarms SafetyWatch::commandSent(qint64 micros, NibpCommand command)
{
    const double t = seconds(micros);
    switch (command) {
    // A calibration start sets both flags. An end, a reset or another start clears only
    // inCalibration, and calibrationHold stays set until a deflated sample arrives. As a result, a
    // cuff still up after EndCalibration is not timed until it has been let down.
    case NibpCommand::StartCalibration: inCalibration = calibrationHold = true; break;
    case NibpCommand::EndCalibration:
    case NibpCommand::SystemReset:
    case NibpCommand::StartManualMeasurement:
    case NibpCommand::StartLeakTest: inCalibration = false; break;
    default: break;
    }
    LiveEvents events;
    // A start command would make the overpressure watch keep the trace of
    // its own step, which a live watch has no use for.
    if (command != NibpCommand::StartManualMeasurement)
        events = overpressure.commandSent(t, command);
    // The inflation and exhaust watches see every command, including the starts that the
    // overpressure watch skips.
    const LiveEvents i = inflationEvents(inflation.commandSent(t, command));
    const LiveEvents x = exhaust.commandSent(t, command);
    events.insert(events.end(), i.begin(), i.end());
    events.insert(events.end(), x.begin(), x.end());
    return convert(events);
}

SafetyAlarms SafetyWatch::frameReceived(qint64 micros, const DecodedFrame &frame)
{
    if (frame.type == DecodedFrame::CuffPressure) {
        // The pressure is stored before the watches run, so alarms raised by this frame carry this
        // frame's pressure.
        pressure = frame.cuffPressure;
        // During a calibration a low sample does not end the hold; for example, a calibration that
        // starts from an empty cuff stays untimed as it is pumped up.
        if (frame.cuffPressure < SafetyLimits::deflatedPressure && !inCalibration)
            calibrationHold = false;
    }
    const double t = seconds(micros);
    LiveEvents events = overpressure.frameReceived(t, frame);
    const LiveEvents i = inflationEvents(inflation.frameReceived(t, frame));
    const LiveEvents x = exhaust.frameReceived(t, frame);
    events.insert(events.end(), i.begin(), i.end());
    events.insert(events.end(), x.begin(), x.end());
    return convert(events);
}

SafetyAlarms SafetyWatch::timePassed(qint64 micros)
{
    const double t = seconds(micros);
    // The three watches are asked in the same order as for frames and commands, so the alarms come
    // out overpressure first, then inflation, then exhaust.
    LiveEvents events = overpressure.timePassed(t);
    const LiveEvents i = inflationEvents(inflation.timePassed(t));
    const LiveEvents x = exhaust.timePassed(t);
    events.insert(events.end(), i.begin(), i.end());
    events.insert(events.end(), x.begin(), x.end());
    return convert(events);
}

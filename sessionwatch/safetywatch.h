#ifndef SAFETYWATCH_H
#define SAFETYWATCH_H

// The safety watch on the cuff of whatever module is on an open port: too
// high a pressure, a cuff inflated too long, a cuff not let down in time
// after the end of a measurement or a reset. It is the procedures' live
// cuff watches (OverpressureWatch, InflationTimeWatch, RapidExhaustWatch)
// fed with everything that passes on the line, their events turned into
// alarms with the figures the operator needs. A calibration holds the cuff
// up on purpose, for as long as the operator needs: an inflation that a
// calibration began or held is not timed, until the cuff is let down (the
// overpressure still is watched, and the exhaust after its end). Times are
// microseconds on the caller's clock (the port session's); nothing inside
// reads a clock.

#include "cuffwatches.h"
#include "safetylimits.h"

#include <QString>

#include <optional>
#include <vector>

struct SafetyAlarm
{
    enum Kind {
        Overpressure,     // the cuff went above the pressure limit
        InflationTooLong, // the cuff stayed inflated longer than the limit
        ExhaustTooSlow,   // after an end or reset the cuff was not let down in time
    };
    Kind kind = Overpressure;
    qint64 micros = 0;   // when it was found
    double value = 0;    // mmHg for an overpressure, seconds for the times
    double limit = 0;    // same unit
    double pressure = 0; // mmHg: the latest cuff pressure then

    // In the operator's words, with the figures: "袖带压 320 mmHg 超过上限 300 mmHg".
    QString text() const;
};

using SafetyAlarms = std::vector<SafetyAlarm>;

class SafetyWatch
{
public:
    explicit SafetyWatch(const SafetyLimits &limits = SafetyLimits());

    // Each call returns the alarms its event raised, at most one of a kind
    // for each inflation or exhaust.
    SafetyAlarms commandSent(qint64 micros, NibpCommand command);
    SafetyAlarms frameReceived(qint64 micros, const DecodedFrame &frame);
    SafetyAlarms timePassed(qint64 micros);

    const SafetyLimits &limits() const { return config; }
    // mmHg, the latest cuff pressure sample.
    std::optional<double> lastPressure() const { return pressure; }
    // How many inflations and exhausts the watches hold: the latest of each
    // at most, however long the session.
    std::size_t kept() const;

private:
    SafetyAlarms convert(const LiveEvents &events) const;
    LiveEvents inflationEvents(const LiveEvents &events) const;

    SafetyLimits config;
    OverpressureWatch overpressure;
    InflationTimeWatch inflation;
    RapidExhaustWatch exhaust;
    std::optional<double> pressure;
    bool inCalibration = false;   // from its start to its end, a reset or another start
    bool calibrationHold = false; // the cuff is up for a calibration
};

#endif // SAFETYWATCH_H

#ifndef SAFETYLIMITS_H
#define SAFETYLIMITS_H

#include <optional>

#include <QString>

// The limits the live watches apply to every open port.
struct SafetyLimits
{
    double overpressure = 300; // mmHg: the highest cuff pressure allowed
    double inflationTime = 180; // s: the longest the cuff may stay above deflatedPressure
    double exhaustTime = 10;    // s: after an end or reset, the cuff is below deflatedPressure within this
    double answerTime = 2;      // s: a command that wants an answer gets a frame within this

    // mmHg: below this the cuff counts as deflated.
    static constexpr double deflatedPressure = 15;

    friend bool operator==(const SafetyLimits &a, const SafetyLimits &b)
    {
        return a.overpressure == b.overpressure && a.inflationTime == b.inflationTime
            && a.exhaustTime == b.exhaustTime && a.answerTime == b.answerTime;
    }
    friend bool operator!=(const SafetyLimits &a, const SafetyLimits &b) { return !(a == b); }
};

// Why `limits` cannot be used, in the operator's words; empty when they can:
// every limit positive, the pressure above deflatedPressure.
QString safetyLimitsProblem(const SafetyLimits &limits);

// The limits in the application's QSettings ("safety/overpressureMmHg",
// "safety/inflationTimeS", "safety/exhaustTimeS", "safety/answerTimeS");
// a missing or unusable value gives its default.
SafetyLimits safetyLimitsSetting();
void setSafetyLimitsSetting(const SafetyLimits &limits);

#endif // SAFETYLIMITS_H

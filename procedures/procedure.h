#ifndef PROCEDURE_H
#define PROCEDURE_H

#include "commandtable.h"
#include "stepresult.h"
#include "streamdecoder.h"

#include <optional>

// One bench-test step as a runner drives it: it is told every command sent
// and every frame received (and, for static accuracy, every reading of the
// reference meter), each with its time in seconds on the caller's clock, and
// is asked which command it wants sent next and what it has found. No port,
// no timer, no file: the same calls give the same result.
class Procedure
{
public:
    virtual ~Procedure() = default;

    // The procedure's name in a plan ("leak", "static-accuracy", ...).
    virtual QString name() const = 0;

    // The command the procedure wants sent at `now`, if any; the runner sends
    // it and then reports it with commandSent(). Asked again, it gives the
    // same answer until something changes.
    virtual std::optional<NibpCommand> commandDue(double now) const = 0;

    virtual LiveEvents commandSent(double t, NibpCommand command) = 0;
    virtual LiveEvents frameReceived(double t, const DecodedFrame &frame) = 0;
    // A reading of the reference meter (mmHg). Procedures that use none
    // ignore it.
    virtual void referenceReading(double t, double mmHg)
    {
        Q_UNUSED(t)
        Q_UNUSED(mmHg)
    }
    // Time passes without a frame: watches that judge a duration may find it
    // exceeded.
    virtual LiveEvents timePassed(double now)
    {
        Q_UNUSED(now)
        return {};
    }

    // Nothing more to do: the result is final.
    virtual bool finished() const = 0;
    // What was found up to `now`; before finished() it says what is missing.
    virtual StepResult result(double now) const = 0;
};

#endif // PROCEDURE_H

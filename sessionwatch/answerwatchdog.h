#ifndef ANSWERWATCHDOG_H
#define ANSWERWATCHDOG_H

// Notices a module that does not answer. A status query, a mode command or
// a reset wants a status frame; a start of a measurement, a leak test or a
// calibration wants the module to begin (a curve restart or a cuff pressure
// frame; a status frame, say with an error code, answers it too). One that
// gets no such frame within the limit is reported once. Any frame that
// arrives later says the module is there again. The end commands want no
// answer of their own. Times are microseconds on the caller's clock.

#include "commandtable.h"
#include "streamdecoder.h"

#include <QtGlobal>

#include <optional>
#include <vector>

class AnswerWatchdog
{
public:
    explicit AnswerWatchdog(qint64 limitMicros = 2000000);

    // True when `command` wants an answer.
    static bool wantsAnswer(NibpCommand command);

    void commandSent(qint64 micros, NibpCommand command);
    // True when this frame ends a silence reported before.
    bool frameReceived(qint64 micros, const DecodedFrame &frame);
    // The command whose answer is overdue at `micros`, reported once; the
    // oldest first when there are several.
    std::optional<NibpCommand> timePassed(qint64 micros);

    // A command went unanswered and no frame came since.
    bool silent() const { return unanswered.has_value(); }
    // The command reported last while silent().
    std::optional<NibpCommand> unansweredCommand() const { return unanswered; }
    qint64 limit() const { return limitMicros; }

private:
    struct Pending
    {
        NibpCommand command;
        qint64 sentAt;
    };

    qint64 limitMicros;
    std::vector<Pending> pending; // in the order sent
    std::optional<NibpCommand> unanswered;
};

#endif // ANSWERWATCHDOG_H

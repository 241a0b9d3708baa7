/*
 * Keeps a list of sent commands that still await a frame from the module. commandSent adds to the
 * list, frameReceived removes the entries that frame answers, and timePassed reports one overdue
 * entry per call. Reporting an entry sets the silent state, and the next frame of any kind clears
 * it. All times are microseconds on the caller's clock.
 */
#include "answerwatchdog.h"

#include <algorithm>

namespace {

// These commands are answered only by a status frame. Every other pending command is cleared by
// any frame.
bool wantsStatus(NibpCommand command)
{
    return command == NibpCommand::QueryStatus || command == NibpCommand::AdultMode
        || command == NibpCommand::ChildMode || command == NibpCommand::SystemReset;
}

} // namespace

AnswerWatchdog::AnswerWatchdog(qint64 limitMicros)
    : limitMicros(limitMicros)
{
}

bool AnswerWatchdog::wantsAnswer(NibpCommand command)
{
    switch (command) {
    case NibpCommand::QueryStatus:
    case NibpCommand::AdultMode:
    case NibpCommand::ChildMode:
    case NibpCommand::SystemReset:
    case NibpCommand::StartManualMeasurement:
    case NibpCommand::StartLeakTest:
    case NibpCommand::StartCalibration:
        return true;
    case NibpCommand::EndManualMeasurement:
    case NibpCommand::EndCalibration:
        return false;
    }
    // A command value outside the switch wants no answer.
    return false;
}

void AnswerWatchdog::commandSent(qint64 micros, NibpCommand command)
{
    if (!wantsAnswer(command))
        return;
    // The same command again waits on its first sending: the module owes
    // an answer since then.
    const bool waiting = std::any_of(pending.begin(), pending.end(),
                                     [command](const Pending &p) { return p.command == command; });
    // For example, QueryStatus sent at 0 s and again at 1.5 s keeps sentAt 0. With the 2 s limit
    // it is overdue after 2 s, not after 3.5 s.
    if (!waiting)
        pending.push_back({command, micros});
}

bool AnswerWatchdog::frameReceived(qint64 micros, const DecodedFrame &frame)
{
    Q_UNUSED(micros)
    const bool status = frame.type == DecodedFrame::Status;
    // A status frame clears every pending entry. Any other frame clears only the start commands
    // and leaves queries, mode commands and resets waiting.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [status](const Pending &p) { return status || !wantsStatus(p.command); }),
                  pending.end());
    const bool wasSilent = silent();
    // The silence ends on any frame, even one that answers nothing still pending.
    unanswered.reset();
    return wasSilent;
}

std::optional<NibpCommand> AnswerWatchdog::timePassed(qint64 micros)
{
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // The comparison is strict, so a command is not overdue at exactly the limit. The scan
        // runs in sending order, so the oldest overdue entry is found first. It is erased so that
        // it is reported only once, and the function returns at once, before the invalidated
        // iterator could be used.
        if (micros - it->sentAt > limitMicros) {
            const NibpCommand command = it->command;
            pending.erase(it);
            unanswered = command;
            return command;
        }
    }
    return std::nullopt;
}

#ifndef USERABORT_H
#define USERABORT_H

#include "quitsignals.h"

#include <csignal>
#include <functional>

// Ctrl-C and SIGTERM during a run are the user's abort: `onAbort` is called
// on the event loop (QuitSignals). A second one ends the program at once.
class UserAbort
{
public:
    explicit UserAbort(std::function<void()> onAbort)
        : quit(
            [onAbort](int signal) {
                caught = signal;
                onAbort();
            },
            {SIGINT, SIGTERM})
    {
    }

    // 130 after SIGINT, 143 after SIGTERM; 0 before any.
    static int exitCode() { return caught == 0 ? 0 : QuitSignals::exitCode(caught); }
    static const char *signalName() { return caught == SIGTERM ? "SIGTERM" : "SIGINT"; }

private:
    static inline int caught = 0;
    QuitSignals quit;
};

#endif // USERABORT_H

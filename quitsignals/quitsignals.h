#ifndef QUITSIGNALS_H
#define QUITSIGNALS_H

#include <QSocketNotifier>

#include <csignal>

#include <functional>
#include <initializer_list>
#include <memory>

// Signals that stop a program the orderly way (by default SIGTERM, SIGHUP
// and SIGINT): the handler only writes the signal's number to a pipe, and
// the event loop hands it to `onQuit`. A second signal ends the program at
// once (the default action), for a quit that hangs. A signal ignored when
// the program started stays ignored (nohup, a background job of a script).
// One at a time; made after the application object.
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void(int signal)> onQuit,
                         std::initializer_list<int> taken = {SIGTERM, SIGHUP, SIGINT});
    // Puts the default actions back for the signals it took.
    ~QuitSignals();
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // False when the pipe could not be made: the signals keep their
    // default actions.
    bool isActive() const { return notifier != nullptr; }

    // The exit status after `signal`: 128 + its number (143 after SIGTERM,
    // 129 after SIGHUP, 130 after SIGINT).
    static int exitCode(int signal);

    // The signals handled by default, unless ignored from the start.
    static const int handled[3];

private:
    static void handle(int signal);

    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

#endif // QUITSIGNALS_H

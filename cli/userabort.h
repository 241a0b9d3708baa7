#ifndef USERABORT_H
#define USERABORT_H

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

// Ctrl-C and SIGTERM during a run are the user's abort: the handler only
// writes to a pipe, and the event loop calls `onAbort`. A second one ends
// the program at once (the default action).
class UserAbort
{
public:
    explicit UserAbort(std::function<void()> onAbort)
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        writeFd = fds[1];
        notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, onAbort] {
            char byte;
            while (::read(fds[0], &byte, 1) > 0) {
            }
            notifier->setEnabled(false);
            onAbort();
        });
        struct sigaction action = {};
        action.sa_handler = &UserAbort::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    ~UserAbort()
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        writeFd = -1;
        notifier.reset();
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    UserAbort(const UserAbort &) = delete;
    UserAbort &operator=(const UserAbort &) = delete;

    // 130 after SIGINT, 143 after SIGTERM (128 + the signal), as a shell
    // reports a program the signal ended; 0 before any.
    static int exitCode() { return caught == 0 ? 0 : 128 + caught; }
    static const char *signalName() { return caught == SIGTERM ? "SIGTERM" : "SIGINT"; }

private:
    static void handle(int signal)
    {
        if (caught == 0)
            caught = signal;
        const char byte = 1;
        if (writeFd >= 0 && ::write(writeFd, &byte, 1) < 0) {
        }
    }
    static inline volatile int writeFd = -1;
    static inline volatile sig_atomic_t caught = 0;
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};


#endif // USERABORT_H

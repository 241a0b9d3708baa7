#include "quitsignals.h"

#include <QObject>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t writeFd = -1;
// Bit n: signal n goes to QuitSignals::handle().
volatile sig_atomic_t takenSignals = 0;

void restoreDefaults()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < 31; ++signal) {
        if (takenSignals & (1 << signal))
            ::sigaction(signal, &action, nullptr);
    }
    takenSignals = 0;
}

} // namespace

const int QuitSignals::handled[3] = {SIGTERM, SIGHUP, SIGINT};

QuitSignals::QuitSignals(std::function<void(int signal)> onQuit, std::initializer_list<int> taken)
{
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    writeFd = fds[1];
    notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, onQuit] {
        unsigned char signal = 0;
        if (::read(fds[0], &signal, 1) != 1)
            return;
        notifier->setEnabled(false);
        onQuit(signal);
    });
    struct sigaction action = {};
    action.sa_handler = &QuitSignals::handle;
    sigemptyset(&action.sa_mask);
    for (int signal : taken) {
        if (signal <= 0 || signal >= 31)
            continue;
        struct sigaction before = {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &action, nullptr) == 0)
            takenSignals = takenSignals | (1 << signal);
    }
}

QuitSignals::~QuitSignals()
{
    restoreDefaults();
    writeFd = -1;
    notifier.reset();
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

int QuitSignals::exitCode(int signal)
{
    // As a shell reports a program ended by the signal: a script that
    // started the program sees that it was stopped, not that it ended by
    // itself. (A systemd unit that wants this counted as a clean stop says
    // SuccessExitStatus=143.)
    return 128 + signal;
}

void QuitSignals::handle(int signal)
{
    const int saved = errno;
    // Once: any signal after this one has its default action.
    restoreDefaults();
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (writeFd >= 0 && ::write(writeFd, &byte, 1) < 0) {
    }
    errno = saved;
}

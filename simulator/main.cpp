// nibp-sim: a virtual NIBP module on a pseudo-terminal or a serial device,
// for trying out and testing the console without the hardware.

#include "simoptions.h"
#include "simrunner.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes one byte into [1]; the event loop watches [0] and quits when it
// becomes readable.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but write(2), one of the calls allowed there; the
// quitting itself happens in the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP end the event loop, through a socket pair.
bool quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // A write to a socket or pipe whose reader has gone then fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nibp-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NIBP_VERSION));

    const std::variant<SimOptions, QString> parsed = parseSimOptions(QCoreApplication::arguments());
    if (const QString *fault = std::get_if<QString>(&parsed)) {
        simSay(*fault);
        // Exit status 2 for every startup failure, the same as for bad options.
        return 2;
    }
    const SimOptions &options = std::get<SimOptions>(parsed);
    if (options.showHelp || options.showVersion) {
        const QString text = options.showHelp ? simHelpText() : QStringLiteral("nibp-sim %1\n").arg(NIBP_VERSION);
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    // Installed before the lines are opened, so a signal from here on ends the loop and lets
    // finish() run instead of killing the process.
    if (!quitOnSignals(app)) {
        simSay(QStringLiteral("cannot create the signal socket pair"));
        return 2;
    }

    SimRunner runner(options);
    QString error;
    if (!runner.open(&error)) {
        simSay(error);
        return 2;
    }
    // The module's line first; the reference meter's, if any, second.
    std::printf("%s\n", qPrintable(runner.modulePath()));
    if (!runner.referencePath().isEmpty())
        std::printf("%s\n", qPrintable(runner.referencePath()));
    // Flushed at once, as standard output into a pipe is fully buffered and a script waits for
    // these paths.
    std::fflush(stdout);

    runner.start();
    const int status = QCoreApplication::exec();
    runner.finish();
    return status;
}

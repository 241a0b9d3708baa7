// nibp-sim: a virtual NIBP module on a pseudo-terminal or a serial device,
// for trying out and testing the console without the hardware.

#include "capturereplay.h"
#include "frameshaper.h"
#include "moduleline.h"
#include "moduleprotocol.h"
#include "sendledger.h"
#include "virtualmodule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void say(const QString &line)
{
    std::fprintf(stderr, "nibp-sim: %s\n", qPrintable(line));
    std::fflush(stderr);
}

[[noreturn]] void fail(const QString &message)
{
    say(message);
    std::exit(2);
}

// Parses an integer option within [low, high], or exits with a message.
int intOption(const QCommandLineParser &parser, const QString &name, int low, int high)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high)
        fail(QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                 .arg(name).arg(low).arg(high).arg(parser.value(name)));
    return value;
}

const char helpText[] =
    "A virtual NIBP module: answers the console's nine command frames like a real\n"
    "module, with curve restart, cuff pressure and status frames.\n"
    "\n"
    "Without --device it creates a pseudo-terminal and prints the path to open\n"
    "(the slave, e.g. /dev/pts/5) as the first line on standard output; give it\n"
    "to the console with NIBP_EXTRA_PORTS=PATH. The console may close and reopen\n"
    "the port at any time; frames sent while it is closed are lost, as on a real\n"
    "line.\n"
    "\n"
    "Manual measurement: a curve restart frame, inflation at 20 mmHg/s to 170 mmHg\n"
    "(adult) or 140 mmHg (child), or systolic + 30 when that is higher; deflation\n"
    "in steps of 8 (adult) or 6 (child) mmHg, each held for two heartbeats, with\n"
    "pulses that are largest at the mean pressure; below the diastolic pressure the\n"
    "cuff is dumped, then a status frame reports the results. End manual\n"
    "measurement and system reset dump the cuff and report \"no result\"; reset\n"
    "also returns to adult mode and to the configured error code. Adult and child\n"
    "mode change the mode for the next measurement and answer with a status frame,\n"
    "as does the status query. The leak test pumps to 250 mmHg, holds for 10 s and\n"
    "reports error code 0, or 2 with --leak. Calibration reports the cuff pressure\n"
    "through static levels 0, 50 ... 250 mmHg (5 s each) until end calibration.\n"
    "Cuff pressure frames are sent only while the cuff is in use. Malformed command\n"
    "frames (bad start, end or sum byte, unknown body) are ignored and counted.\n"
    "\n"
    "If the console stops reading, frames are dropped once 1 MiB waits for it. If\n"
    "nibp-sim itself is held up (stopped with Ctrl-Z, say) for more than a second,\n"
    "or 200000 frame periods at high speeds, the module skips that time and goes\n"
    "on where it was (--verbose says so).\n"
    "\n"
    "At exit (SIGINT, SIGTERM) it prints on standard error what it sent, e.g.\n"
    "\"frames sent: 1627 (cuff pressure 1625, curve restart 1, status 1)\" (a frame\n"
    "counts as sent once the line took its last byte), \"cuff pressure frames since\n"
    "the last curve restart: 1625\", the frames dropped for each reason (no reader,\n"
    "console not reading, console closed the line with frames queued, still queued\n"
    "at exit) and \"malformed command frames: 0\".";

// Plays a capture file onto the line once the console has it open (a
// device: at once), then stays, quiet, until a signal ends the program.
int replaySession(ModuleLine &line, const QString &path, double speed)
{
    CaptureReplay replay(&line, path, speed);
    CommandFrameScanner scanner;
    say(QStringLiteral("replaying %1 at speed %2 on %3").arg(path).arg(speed).arg(line.peerPath()));
    QObject::connect(&line, &ModuleLine::received, [&](const QByteArray &bytes) {
        for (NibpCommand command : scanner.feed(bytes))
            say(QStringLiteral("command during the replay, ignored: %1").arg(QLatin1String(commandName(command))));
    });
    QObject::connect(&replay, &CaptureReplay::finished, [&] {
        say(QStringLiteral("replay finished: %1 chunks, %2 bytes sent; %3 chunks dropped (no reader)")
                .arg(replay.chunksPlayed())
                .arg(replay.bytesPlayed())
                .arg(replay.chunksDropped()));
    });
    QObject::connect(&line, &ModuleLine::peerChanged, [&](bool present) {
        if (present)
            replay.start();
    });
    if (line.hasPeer())
        replay.start();
    const int status = QCoreApplication::exec();
    line.close();
    say(QStringLiteral("malformed command frames: %1").arg(scanner.malformedCount()));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nibp-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NIBP_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(helpText));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"link", "Also make a symbolic link to the pseudo-terminal at <path>; it is removed at exit.", "path"},
        {"device", "Serve an existing serial device instead of a new pseudo-terminal.", "path"},
        {"baud", "Baud rate of --device (default 9600).", "rate", "9600"},
        {"rate", "Cuff pressure frames per second while the cuff is in use (1-1000, default 5: a whole "
                 "adult measurement, about 30 s, fits the console's 200-sample curve window). --rate 50 "
                 "shows the pulses of the waveform in detail.", "n", "5"},
        {"speed", "Run the module's clock <factor> times faster (or slower, below 1): every interval, "
                  "the frame rate included. 20 runs a measurement in under 2 s (default 1).", "factor", "1"},
        {"systolic", "Systolic pressure every measurement reports, mmHg (default: drawn for each one).", "mmHg"},
        {"mean", "Mean pressure reported, mmHg (default: diastolic + (systolic - diastolic) / 3).", "mmHg"},
        {"diastolic", "Diastolic pressure reported, mmHg (default: drawn).", "mmHg"},
        {"pulse", "Pulse rate reported, bpm (default: drawn).", "bpm"},
        {"seed", "Seed of the random source for drawn results, noise and cut points "
                 "(default: from the clock; --verbose shows it).", "n"},
        {"error-code", "Error code the module reports (0-99, default 0). Not 0: every measurement ends "
                       "with this code and \"no result\".", "n", "0"},
        {"leak", "The air path leaks: the leak test ends with error code 2."},
        {"noise", "Put 0 to <n> random noise bytes before each frame (default 0). Noise bytes are "
                  "printable ASCII, never 0x01-0x03, 0x0D or 0x0F, so they never complete or fake a "
                  "frame: the console is expected to skip them.", "n", "0"},
        {"split", "Cut writes at random points inside frames; the rest of a frame follows with the next write."},
        {"burst", "Send frames <n> at a time in one write (default 1).", "n", "1"},
        {"replay", "Instead of acting as a module, play the received (rx) rows of the capture file <file> "
                   "(a session the console recorded) at their recorded times, scaled by --speed, from "
                   "the moment the console opens the line. Commands received meanwhile are logged and "
                   "ignored. A malformed file is reported with its line; exit status 2.", "file"},
        {"verbose", "Log commands, finished procedures and the line's state on standard error."},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument \"%1\"; see --help").arg(parser.positionalArguments().first()));
    if (parser.isSet("device") && parser.isSet("link"))
        fail(QStringLiteral("--link makes a link to a pseudo-terminal; it cannot be used with --device"));

    VirtualModuleOptions options;
    options.framesPerSecond = intOption(parser, "rate", 1, 1000);
    if (parser.isSet("systolic"))
        options.systolic = quint16(intOption(parser, "systolic", 40, 260));
    if (parser.isSet("mean"))
        options.meanPressure = quint16(intOption(parser, "mean", 20, 250));
    if (parser.isSet("diastolic"))
        options.diastolic = quint16(intOption(parser, "diastolic", 10, 240));
    if (parser.isSet("pulse"))
        options.pulseRate = quint8(intOption(parser, "pulse", 20, 250));
    if (options.systolic && options.diastolic && *options.diastolic >= *options.systolic)
        fail(QStringLiteral("--diastolic must be below --systolic"));
    if (options.meanPressure && ((options.systolic && *options.meanPressure >= *options.systolic)
                                 || (options.diastolic && *options.meanPressure <= *options.diastolic)))
        fail(QStringLiteral("--mean must lie between --diastolic and --systolic"));
    options.errorCode = quint8(intOption(parser, "error-code", 0, 99));
    options.leak = parser.isSet("leak");
    quint32 seed = quint32(std::random_device{}());
    if (parser.isSet("seed")) {
        bool ok = false;
        seed = parser.value("seed").toUInt(&ok);
        if (!ok)
            fail(QStringLiteral("--seed takes a whole number from 0 to 4294967295"));
    }
    options.seed = seed;

    bool speedOk = false;
    const double speed = parser.value("speed").toDouble(&speedOk);
    if (!speedOk || !(speed >= 0.01 && speed <= 1000))
        fail(QStringLiteral("--speed takes a factor from 0.01 to 1000, not \"%1\"").arg(parser.value("speed")));

    // A stall of the process (stopped, a blocked event loop) longer than a
    // second, or than 200000 frame periods at high speeds, is skipped
    // instead of being made up for all at once: what is made up stays a
    // few megabytes whatever the pause.
    constexpr double stallBoundSeconds = 1.0;
    constexpr qint64 stallBoundFrames = 200000;
    options.maxCatchUpUs = std::min(qint64(stallBoundSeconds * speed * 1e6),
                                    stallBoundFrames * (1000000 / options.framesPerSecond));

    FrameShaperOptions shaping;
    shaping.noise = intOption(parser, "noise", 0, 1000);
    shaping.split = parser.isSet("split");
    shaping.burst = intOption(parser, "burst", 1, 1000);
    shaping.seed = seed ^ 0x5eed5eedu; // cuts and noise do not change the results drawn
    const bool verbose = parser.isSet("verbose");

    // Signals reach the event loop through a socket pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        fail(QStringLiteral("cannot create the signal socket pair"));
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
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
    std::signal(SIGPIPE, SIG_IGN);

    if (parser.isSet("replay")) {
        QString fault;
        if (!CaptureReplay::check(parser.value("replay"), &fault))
            fail(fault);
    }

    ModuleLine line;
    QString error;
    const bool opened = parser.isSet("device")
        ? line.openDevice(parser.value("device"), intOption(parser, "baud", 50, 4000000), &error)
        : line.openPseudoTerminal(parser.value("link"), &error);
    if (!opened)
        fail(error);
    std::printf("%s\n", qPrintable(line.peerPath()));
    std::fflush(stdout);

    if (parser.isSet("replay"))
        return replaySession(line, parser.value("replay"), speed);

    VirtualModule module(options);
    FrameShaper shaper(shaping);
    CommandFrameScanner scanner;
    SendLedger ledger;
    QObject::connect(&line, &ModuleLine::sent, [&](qint64 n) { ledger.sent(n); });
    QObject::connect(&line, &ModuleLine::discarded, [&](qint64 n) { ledger.discarded(n); });
    QElapsedTimer clock;
    clock.start();
    const auto moduleNow = [&] { return qint64(double(clock.nsecsElapsed()) * speed / 1000.0); };

    if (verbose) {
        say(QStringLiteral("serving %1%2, seed %3, %4 cuff pressure frames/s, speed %5")
                .arg(line.peerPath(),
                     line.linkPath().isEmpty() ? QString() : QStringLiteral(" (link %1)").arg(line.linkPath()))
                .arg(seed)
                .arg(options.framesPerSecond)
                .arg(speed));
    }

    // Frames go out only while the console has the line open and takes
    // what is written; otherwise the module runs on without building them.
    bool backlogged = false;
    const auto listening = [&] { return line.hasPeer() && !backlogged; };
    const auto dropReason = [&] {
        if (!line.hasPeer())
            return line.isDevice() ? SendLedger::Drop::LineDown : SendLedger::Drop::NoReader;
        return SendLedger::Drop::Backlog;
    };

    const auto writeChunk = [&](const ShapedChunk &chunk) {
        if (chunk.bytes.isEmpty())
            return;
        ledger.offered(chunk);
        switch (line.write(chunk.bytes)) {
        case ModuleLine::WriteResult::Queued:
            return;
        case ModuleLine::WriteResult::NoReader:
            ledger.refused(chunk, dropReason());
            return;
        case ModuleLine::WriteResult::Backlog:
            ledger.refused(chunk, SendLedger::Drop::Backlog);
            if (!backlogged && verbose)
                say(QStringLiteral("the console is not reading: frames are dropped until its line takes more"));
            backlogged = true;
            return;
        }
    };

    // Real time between two frames; a held-back burst or split frame is
    // sent after a little more than that.
    const double framePeriodMs = 1000.0 / options.framesPerSecond / speed;
    QTimer flushTimer;
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(int(std::clamp(framePeriodMs * shaping.burst + 30, 30.0, 2000.0)));
    QObject::connect(&flushTimer, &QTimer::timeout, [&] { writeChunk(shaper.flush()); });

    // While frames go out the module runs in steps of at most one frame
    // period; while no one takes them, in slower steps.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    const int sendingInterval = int(std::clamp(std::floor(framePeriodMs), 1.0, 20.0));
    const int idleInterval = std::max(sendingInterval, 50);

    // Runs the module up to now and sends what it produced.
    const auto pump = [&] {
        module.setFramesWanted(listening());
        module.advanceTo(moduleNow());
        ledger.dropped(module.takeUnwantedFrames(), dropReason());
        for (const QByteArray &frame : module.takeFrames()) {
            if (const std::optional<ShapedChunk> chunk = shaper.push(frame))
                writeChunk(*chunk);
        }
        if (shaper.holdsBytes())
            flushTimer.start();
        for (const QString &report : module.takeReports()) {
            if (verbose)
                say(report);
        }
        // Standby sends nothing unasked: no need to wake up then.
        const int interval = listening() ? sendingInterval : idleInterval;
        if (module.isIdle())
            tick.stop();
        else if (!tick.isActive() || tick.interval() != interval)
            tick.start(interval);
    };
    QObject::connect(&tick, &QTimer::timeout, pump);
    QObject::connect(&line, &ModuleLine::writable, [&] {
        if (verbose)
            say(QStringLiteral("the console reads again"));
        backlogged = false;
        pump();
    });

    QObject::connect(&line, &ModuleLine::received, [&](const QByteArray &bytes) {
        const quint64 malformedBefore = scanner.malformedCount();
        const std::vector<NibpCommand> commands = scanner.feed(bytes);
        if (verbose && scanner.malformedCount() != malformedBefore)
            say(QStringLiteral("malformed command frames: %1").arg(scanner.malformedCount()));
        for (NibpCommand command : commands) {
            module.advanceTo(moduleNow());
            if (verbose)
                say(QStringLiteral("command: %1").arg(QLatin1String(commandName(command))));
            module.handleCommand(command);
            pump();
        }
    });
    QObject::connect(&line, &ModuleLine::peerChanged, [&](bool present) {
        if (verbose)
            say(present ? QStringLiteral("the console opened the line") : QStringLiteral("the console closed the line"));
        backlogged = false;
        if (present)
            pump(); // back to full speed
    });

    const int status = app.exec();

    writeChunk(shaper.flush());
    ledger.finish();
    line.close();
    const SendLedger::Sent &sent = ledger.sentFrames();
    say(QStringLiteral("frames sent: %1 (cuff pressure %2, curve restart %3, status %4)")
            .arg(sent.total())
            .arg(sent.cuffPressure)
            .arg(sent.curveRestart)
            .arg(sent.status));
    say(QStringLiteral("cuff pressure frames since the last curve restart: %1").arg(sent.cuffSinceRestart));
    using Drop = SendLedger::Drop;
    if (line.isDevice())
        say(QStringLiteral("frames dropped while the device was closed: %1").arg(ledger.droppedFrames(Drop::LineDown)));
    else
        say(QStringLiteral("frames dropped while the line had no reader: %1").arg(ledger.droppedFrames(Drop::NoReader)));
    say(QStringLiteral("frames dropped while the console was not reading (line queue full): %1")
            .arg(ledger.droppedFrames(Drop::Backlog)));
    say(QStringLiteral("frames dropped from the line queue when the console closed the line: %1")
            .arg(ledger.droppedFrames(Drop::ClosedQueued)));
    say(QStringLiteral("frames still queued at exit, not sent: %1").arg(ledger.droppedFrames(Drop::UnsentAtExit)));
    say(QStringLiteral("noise bytes: %1").arg(shaper.noiseBytes()));
    say(QStringLiteral("malformed command frames: %1").arg(scanner.malformedCount()));
    return status;
}

/*
 * Serves the simulated module, or a capture replay, on a serial line from the Qt event loop and
 * reports on standard error. open() checks any replay file, then opens the module's line (a
 * pseudo-terminal or a device) and, if asked, a second pseudo-terminal for the reference meter.
 * start() wires the signals for either mode, and finish() runs after the loop to print the totals.
 * In module mode, pump() is the central step. It runs from the tick timer, after each command, and
 * when the console opens the line or reads again; it advances the module to the scaled clock,
 * passes frames through the shaper to the line, and records what was sent and dropped in the
 * ledger. The backlogged flag decides whether the module builds frames at all and which tick
 * interval applies: a write that meets a full queue sets it, and a writable or peer change clears
 * it.
 */
#include "simrunner.h"

#include "capturereplay.h"
#include "moduleline.h"
#include "referencemeter.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

void simSay(const QString &line)
{
    std::fprintf(stderr, "nibp-sim: %s\n", qPrintable(line));
    std::fflush(stderr);
}

SimRunner::SimRunner(const SimOptions &opts, QObject *parent)
    : QObject(parent)
    , options(opts)
    , line(new ModuleLine(this))
    , module(opts.module)
    , shaper(opts.shaping)
    , flushTimer(new QTimer(this))
    , tick(new QTimer(this))
{
}

SimRunner::~SimRunner() = default;

bool SimRunner::open(QString *error)
{
    // The replay file is checked before any line is opened, so a bad file fails without creating a
    // pseudo-terminal.
    if (!options.replay.isEmpty() && !CaptureReplay::check(options.replay, options.speed, error))
        return false;
    // An empty device option means a pseudo-terminal, with the optional link; otherwise the named
    // device is opened at the given baud.
    const bool opened = options.device.isEmpty() ? line->openPseudoTerminal(options.link, error)
                                                 : line->openDevice(options.device, options.baud, error);
    if (!opened)
        return false;
    if (options.referencePort) {
        meterLine = new ModuleLine(this);
        // The meter's pseudo-terminal gets no link, and its error is prefixed so the user can tell
        // which line failed.
        if (!meterLine->openPseudoTerminal(QString(), error)) {
            *error = QStringLiteral("reference port: %1").arg(*error);
            return false;
        }
    }
    return true;
}

QString SimRunner::modulePath() const
{
    return line->peerPath();
}

QString SimRunner::referencePath() const
{
    return meterLine ? meterLine->peerPath() : QString();
}

void SimRunner::start()
{
    if (options.replay.isEmpty())
        startModule();
    else
        startReplay();
}

// Plays the capture file onto the line once the console has it open (a
// device: at once), then stays, quiet, until the program is ended.
void SimRunner::startReplay()
{
    replay = new CaptureReplay(line, options.replay, options.speed, this);
    simSay(QStringLiteral("replaying %1 at speed %2 on %3").arg(options.replay).arg(options.speed).arg(line->peerPath()));
    // During a replay, commands are still scanned so they can be named, but they never reach the
    // module.
    connect(line, &ModuleLine::received, this, [this](const QByteArray &bytes) {
        for (NibpCommand command : scanner.feed(bytes))
            simSay(QStringLiteral("command during the replay, ignored: %1").arg(QLatin1String(commandName(command))));
    });
    connect(replay, &CaptureReplay::heldUpChanged, this, [this](bool held) {
        if (options.verbose)
            simSay(held ? QStringLiteral("the console is not reading: the replay waits for it")
                        : QStringLiteral("the console reads again: the replay goes on"));
    });
    connect(replay, &CaptureReplay::finished, this, [this] {
        simSay(QStringLiteral("replay finished: %1 chunks, %2 bytes played; %3 chunks dropped (%4); "
                              "held up %5 times by a console not reading")
                   .arg(replay->chunksPlayed())
                   .arg(replay->bytesPlayed())
                   .arg(replay->chunksDropped())
                   .arg(line->isDevice() ? QStringLiteral("device closed") : QStringLiteral("no reader"))
                   .arg(replay->holdUps()));
    });
    // The replay begins when the console opens the line; a device already has its peer, so the
    // hasPeer() check below starts it at once.
    connect(line, &ModuleLine::peerChanged, replay, [this](bool present) {
        if (present)
            replay->start();
    });
    if (line->hasPeer())
        replay->start();
}

void SimRunner::startModule()
{
    connect(line, &ModuleLine::sent, this, [this](qint64 n) { ledger.sent(n); });
    connect(line, &ModuleLine::discarded, this, [this](qint64 n) { ledger.discarded(n); });
    // Module time counts from here, so time zero is when start() is called.
    clock.start();

    if (options.verbose) {
        simSay(QStringLiteral("serving %1%2, seed %3, %4 cuff pressure frames/s, speed %5")
                   .arg(line->peerPath(),
                        line->linkPath().isEmpty() ? QString() : QStringLiteral(" (link %1)").arg(line->linkPath()))
                   .arg(options.module.seed)
                   .arg(options.module.framesPerSecond)
                   .arg(options.speed));
        if (meterLine)
            simSay(QStringLiteral("reference meter on %1").arg(meterLine->peerPath()));
    }

    // Real time between two frames; a held-back burst or split frame is
    // sent after a little more than that.
    const double framePeriodMs = 1000.0 / options.module.framesPerSecond / options.speed;
    flushTimer->setSingleShot(true);
    // For example, a 10 ms frame period with a burst of 4 gives 4 × 10 + 30 = 70 ms, kept within
    // 30 to 2000 ms.
    flushTimer->setInterval(int(std::clamp(framePeriodMs * options.shaping.burst + 30, 30.0, 2000.0)));
    connect(flushTimer, &QTimer::timeout, this, [this] { writeChunk(shaper.flush()); });

    // While frames go out the module runs in steps of at most one frame
    // period; while no one takes them, in slower steps. The reference
    // meter wakes it at least as often as it reads.
    tick->setTimerType(Qt::PreciseTimer);
    // At 100 frames/s and speed 1 this is 10 ms; at 10 frames/s the 100 ms period is clamped to
    // 20. Because this is never above 20, idleInterval starts at 50.
    sendingInterval = int(std::clamp(std::floor(framePeriodMs), 1.0, 20.0));
    idleInterval = std::max(sendingInterval, 50);
    if (meterLine) {
        const double readingPeriodMs = 1000.0 / referenceReadingsPerSecond / options.speed;
        // With a meter, the idle step shrinks to the meter's reading period, floored and kept
        // within 1 to 50 ms, so no reading is late.
        idleInterval = std::min(idleInterval, int(std::clamp(std::floor(readingPeriodMs), 1.0, 50.0)));
    }
    connect(tick, &QTimer::timeout, this, &SimRunner::pump);

    connect(line, &ModuleLine::writable, this, [this] {
        if (options.verbose)
            simSay(QStringLiteral("the console reads again"));
        backlogged = false;
        // Pumping at once resumes frames without waiting for the slower idle tick.
        pump();
    });
    connect(line, &ModuleLine::received, this, &SimRunner::commandBytes);
    connect(line, &ModuleLine::peerChanged, this, [this](bool present) {
        if (options.verbose)
            simSay(present ? QStringLiteral("the console opened the line") : QStringLiteral("the console closed the line"));
        backlogged = false;
        if (present)
            pump(); // back to full speed
    });
    // Without a meter, the first pump, and so the tick, waits for a command, a peer change or a
    // writable signal.
    if (meterLine)
        pump(); // the meter reads from the start
}

qint64 SimRunner::moduleNow() const
{
    // nsecsElapsed × speed / 1000 gives module microseconds; for example, 2 s of real time at
    // speed 1.5 gives 3,000,000 µs.
    return qint64(double(clock.nsecsElapsed()) * options.speed / 1000.0);
}

// Frames go out only while the console has the line open and takes what is
// written; otherwise the module runs on without building them.
bool SimRunner::listening() const
{
    return line->hasPeer() && !backlogged;
}

SendLedger::Drop SimRunner::dropReason() const
{
    // A closed device counts as LineDown and a pseudo-terminal with no reader as NoReader; a
    // present peer that refused the write counts as Backlog.
    if (!line->hasPeer())
        return line->isDevice() ? SendLedger::Drop::LineDown : SendLedger::Drop::NoReader;
    return SendLedger::Drop::Backlog;
}

void SimRunner::writeChunk(const ShapedChunk &chunk)
{
    // An empty flush is neither offered nor counted.
    if (chunk.bytes.isEmpty())
        return;
    // The chunk is offered to the ledger before the write, so a refusal below is booked against a
    // chunk the ledger already knows.
    ledger.offered(chunk);
    switch (line->write(chunk.bytes)) {
    case ModuleLine::WriteResult::Queued:
        return;
    case ModuleLine::WriteResult::NoReader:
        ledger.refused(chunk, dropReason());
        return;
    case ModuleLine::WriteResult::Backlog:
        ledger.refused(chunk, SendLedger::Drop::Backlog);
        // The message is printed only on the change into backlog, not for every refused chunk.
        if (!backlogged && options.verbose)
            simSay(QStringLiteral("the console is not reading: frames are dropped until its line takes more"));
        backlogged = true;
        return;
    }
}

// Runs the module up to now and sends what it produced.
void SimRunner::pump()
{
    // This is set before advanceTo so that, while no one listens, frames are only counted; the
    // count is then charged to the current drop reason.
    module.setFramesWanted(listening());
    module.advanceTo(moduleNow());
    ledger.dropped(module.takeUnwantedFrames(), dropReason());
    for (const QByteArray &frame : module.takeFrames()) {
        // The shaper may keep a frame back; it yields a chunk only when one is ready to write.
        if (const std::optional<ShapedChunk> chunk = shaper.push(frame))
            writeChunk(*chunk);
    }
    // Bytes still held are written later by flushTimer through shaper.flush().
    if (shaper.holdsBytes())
        flushTimer->start();
    sendReference();
    for (const QString &report : module.takeReports()) {
        if (options.verbose)
            simSay(report);
    }
    // Standby sends nothing unasked: no need to wake up then, unless the
    // reference meter is to read.
    const int interval = listening() ? sendingInterval : idleInterval;
    // The timer is restarted only when it is stopped or its interval changes, since restarting on
    // every pump would reset its countdown.
    if (module.isIdle() && !meterLine)
        tick->stop();
    else if (!tick->isActive() || tick->interval() != interval)
        tick->start(interval);
}

void SimRunner::sendReference()
{
    for (const VirtualModule::ReferenceSample &sample : module.takeReferenceSamples()) {
        // Samples are taken even without a meter so they do not pile up in the module; they are
        // simply discarded.
        if (!meterLine)
            continue;
        // A refused reference line is counted as dropped and not retried.
        if (meterLine->write(referenceLine(sample.pressure)) == ModuleLine::WriteResult::Queued)
            ++referenceLinesQueued;
        else
            ++referenceLinesDropped;
    }
}

void SimRunner::commandBytes(const QByteArray &bytes)
{
    // Comparing the counts reports only pumps that brought new malformed frames; the message shows
    // the running total.
    const quint64 malformedBefore = scanner.malformedCount();
    const std::vector<NibpCommand> commands = scanner.feed(bytes);
    if (options.verbose && scanner.malformedCount() != malformedBefore)
        simSay(QStringLiteral("malformed command frames: %1").arg(scanner.malformedCount()));
    for (NibpCommand command : commands) {
        // Each command takes effect at the current module time, and pumping after each one sends
        // its frames before the next command is handled.
        module.advanceTo(moduleNow());
        if (options.verbose)
            simSay(QStringLiteral("command: %1").arg(QLatin1String(commandName(command))));
        module.handleCommand(command);
        pump();
    }
}

void SimRunner::finish()
{
    // A replay uses neither the shaper nor the ledger, so only the line is closed and the command
    // scan is reported.
    if (replay) {
        line->close();
        simSay(QStringLiteral("malformed command frames: %1").arg(scanner.malformedCount()));
        return;
    }
    // Held-back bytes are written before the ledger finishes and the line closes, so they appear
    // in the counts.
    writeChunk(shaper.flush());
    ledger.finish();
    line->close();
    if (meterLine)
        meterLine->close();
    const SendLedger::Sent &sent = ledger.sentFrames();
    simSay(QStringLiteral("frames sent: %1 (cuff pressure %2, curve restart %3, status %4)")
               .arg(sent.total())
               .arg(sent.cuffPressure)
               .arg(sent.curveRestart)
               .arg(sent.status));
    simSay(QStringLiteral("cuff pressure frames since the last curve restart: %1").arg(sent.cuffSinceRestart));
    using Drop = SendLedger::Drop;
    // Only the drop reason this kind of line can produce is printed.
    if (line->isDevice())
        simSay(QStringLiteral("frames dropped while the device was closed: %1").arg(ledger.droppedFrames(Drop::LineDown)));
    else
        simSay(QStringLiteral("frames dropped while the line had no reader: %1").arg(ledger.droppedFrames(Drop::NoReader)));
    simSay(QStringLiteral("frames dropped while the console was not reading (line queue full): %1")
               .arg(ledger.droppedFrames(Drop::Backlog)));
    simSay(QStringLiteral("frames dropped from the line queue when the console closed the line: %1")
               .arg(ledger.droppedFrames(Drop::ClosedQueued)));
    simSay(QStringLiteral("frames still queued at exit, not sent: %1").arg(ledger.droppedFrames(Drop::UnsentAtExit)));
    simSay(QStringLiteral("noise bytes: %1").arg(shaper.noiseBytes()));
    simSay(QStringLiteral("malformed command frames: %1").arg(scanner.malformedCount()));
    if (meterLine) {
        simSay(QStringLiteral("reference lines queued: %1, dropped (no reader or not reading): %2")
                   .arg(referenceLinesQueued)
                   .arg(referenceLinesDropped));
    }
}

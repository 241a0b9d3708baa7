/*
 * Plays a module on a pseudo-terminal's master side for tests. A 50 ms timer drains the bytes
 * written to it and picks out whole command frames. handle() records each command and switches the
 * mode; tick() then works out the cuff pressure for that mode and writes one cuff frame. handle()
 * and tick() share the mode, the mode clock and the cuff value, and setLevel restarts the level
 * clock that heldFor reads.
 */
#include "fakebenchmodule.h"

#include "testframes.h"

#include <algorithm>
#include <cmath>

FakeBenchModule::FakeBenchModule(PtyPair &line, PtyPair *meter, QObject *parent)
    : QObject(parent), pty(line), meterLine(meter)
{
    // At one tick per 50 ms, the meter line, written on every second tick, gets a reading every
    // 100 ms.
    timer.setInterval(50);
    connect(&timer, &QTimer::timeout, this, &FakeBenchModule::tick);
    timer.start();
}

bool FakeBenchModule::hasReceived(NibpCommand command) const
{
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

void FakeBenchModule::setLevel(double mmHg)
{
    trueLevel = mmHg;
    levelClock.start();
}

void FakeBenchModule::send(const QByteArray &bytes)
{
    if (!silent)
        pty.writeMaster(bytes);
}

void FakeBenchModule::handle(NibpCommand command)
{
    commands.push_back(command);
    // Nothing is heard while the cuff goes down, as with a real module.
    if (silent || mode == Mode::Dumping)
        return;
    switch (command) {
    case NibpCommand::StartLeakTest:
        mode = Mode::Leak;
        modeClock.start();
        break;
    case NibpCommand::StartCalibration:
        mode = Mode::Calibration;
        // Restarts the level clock at the current level, so heldFor counts from the start of
        // calibration.
        setLevel(trueLevel);
        break;
    case NibpCommand::StartManualMeasurement:
        mode = Mode::Measuring;
        modeClock.start();
        send(restartFrame());
        break;
    case NibpCommand::EndCalibration:
        mode = Mode::Idle;
        break;
    case NibpCommand::EndManualMeasurement:
    case NibpCommand::SystemReset:
        if (mode == Mode::Measuring || mode == Mode::Leak) {
            mode = Mode::Dumping;
            // A dump from a measurement or leak test ends with a no-result status once the cuff is
            // down; ending from idle says nothing.
            statusAfterDump = true;
        }
        else
            mode = Mode::Idle;
        break;
    default:
        break;
    }
}

void FakeBenchModule::tick()
{
    pending += pty.readMaster();
    // Command frames: 7 bytes from 0x88; anything else is skipped.
    for (;;) {
        // Bytes before a frame start are dropped; a partial frame stays in pending for the next
        // tick.
        const int start = pending.indexOf(char(commandFrameStart));
        if (start < 0) {
            pending.clear();
            break;
        }
        pending.remove(0, start);
        if (pending.size() < int(commandFrameSize))
            break;
        const QByteArray frame = pending.left(int(commandFrameSize));
        pending.remove(0, int(commandFrameSize));
        // A full frame matching no command is consumed and ignored.
        for (NibpCommand command : allCommands) {
            if (commandFrameBytes(command) == frame)
                handle(command);
        }
    }
    ++ticks;
    const double t = modeClock.isValid() ? modeClock.elapsed() / 1000.0 : 0;
    switch (mode) {
    case Mode::Idle:
        return;
    case Mode::Leak: {
        const double ramp = 0.5;
        if (t < ramp) {
            // With leakRate 6 (0.1 mmHg/s), at t = 2.5 s the hold is 2 s old and the cuff reads
            // 250 - 0.2 = 249.8.
            cuff = 250 * t / ramp;
        } else if (t < ramp + leakHold) {
            cuff = 250 - leakRate / 60 * (t - ramp);
        } else {
            send(cuffFrame(int(std::lround(cuff))));
            send(statusFrame("M0,E00,S---,---,---,P---,.."));
            mode = Mode::Dumping;
            statusAfterDump = false;
            return;
        }
        break;
    }
    case Mode::Calibration:
        cuff = trueLevel + offset;
        if (meterLine && ticks % 2 == 0)
            meterLine->writeMaster(QString::fromLatin1(meterFormat).arg(trueLevel / meterUnit, 0, 'f', 3).toUtf8());
        break;
    case Mode::Measuring:
        // With the default peak of 160 the ramp reaches it at 0.8 s and holds.
        cuff = std::min(peak, 200 * t);
        break;
    case Mode::Dumping:
        // From 160 the cuff goes to 60, then to 0 on the next tick, which sends the last frames
        // and goes idle.
        cuff = std::max(0.0, cuff - 100);
        if (cuff <= 0) {
            send(cuffFrame(0));
            if (statusAfterDump) // "no result", as after an end or a reset
                send(statusFrame("M0,E00,S---,---,---,P---,.."));
            mode = Mode::Idle;
            return;
        }
        break;
    }
    send(cuffFrame(int(std::lround(std::clamp(cuff, 0.0, 999.0)))));
}

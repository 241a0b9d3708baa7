#ifndef FAKEBENCHMODULE_H
#define FAKEBENCHMODULE_H

#include "commandtable.h"
#include "ptypair.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

// A scripted module on the master side of a pseudo-terminal, for the bench
// runner's tests: it reads the command frames the runner writes and answers
// with cuff pressure frames every 50 ms, as the script says. A leak test
// ramps to 250 mmHg, holds losing `leakRate` mmHg/min for `leakHold`
// seconds, then sends a status frame and lets the cuff down. Calibration
// holds the level the test sets (setLevel) plus `offset`, until end
// calibration. A manual measurement inflates at 200 mmHg/s to `peak` and
// holds there until it is ended, then dumps the cuff (100 mmHg a frame),
// deaf to commands until it is down, and says "no result" in a status frame.
// With `silent` it answers nothing. A reference meter line, when given, gets the true level
// ("%1 mmHg", or in the unit of meterFormat) every 100 ms while calibrating.
class FakeBenchModule : public QObject
{
    Q_OBJECT

public:
    explicit FakeBenchModule(PtyPair &line, PtyPair *meter = nullptr, QObject *parent = nullptr);

    double leakRate = 0;  // mmHg/min
    double leakHold = 4;  // s
    double offset = 0;    // mmHg the module reads above the true level
    double peak = 160;    // mmHg
    bool silent = false;
    QByteArray meterFormat = "%1 mmHg\r\n"; // %1: the true level in the meter's unit, three decimals
    double meterUnit = 1;                   // mmHg per unit of the meter (7.50062 for kPa)

    void setLevel(double mmHg);
    double level() const { return trueLevel; }
    // Seconds the current level has been held while calibrating.
    double heldFor() const { return levelClock.isValid() ? levelClock.elapsed() / 1000.0 : 0; }
    bool calibrating() const { return mode == Mode::Calibration; }
    // The commands received so far, in order.
    const std::vector<NibpCommand> &received() const { return commands; }
    bool hasReceived(NibpCommand command) const;
    // Stops answering and sending.
    void stop() { timer.stop(); }

private:
    enum class Mode { Idle, Leak, Calibration, Measuring, Dumping };
    void tick();
    void handle(NibpCommand command);
    void send(const QByteArray &bytes);

    PtyPair &pty;
    PtyPair *meterLine;
    QTimer timer;
    QByteArray pending;
    Mode mode = Mode::Idle;
    QElapsedTimer modeClock;
    QElapsedTimer levelClock;
    double trueLevel = 0;
    double cuff = 0;
    int ticks = 0;
    bool statusAfterDump = false;
    std::vector<NibpCommand> commands;
};

#endif // FAKEBENCHMODULE_H

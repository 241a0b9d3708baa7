#ifndef SESSIONPHASE_H
#define SESSIONPHASE_H

// What the module on an open port is doing, as the commands and frames
// show it, in a few words for the status bar: idle, measuring (for how
// long, up to which pressure), the measurement's end (its results or how it
// ended), the leak test and its verdict (the module's answer, and the leak
// rate when the hold was long enough to fit), the calibration (the plateau
// the cuff holds), and a lost line (with the last cuff pressure read before
// the loss). Times are microseconds on the caller's clock.
//
// A measurement starts with a start command or, from any phase but a leak
// test or calibration, with a curve restart frame; it ends with a status
// frame that is not the answer to a status query or mode command sent
// within MeasurementCycle::answerWindow before it, with an end command or a
// reset (aborted), or with no answer to its start. A leak test and a
// calibration end the same way.

#include "commandtable.h"
#include "leakrate.h"
#include "streamdecoder.h"

#include <QString>

#include <deque>
#include <memory>
#include <optional>

class SessionPhase
{
public:
    enum class Phase {
        Offline,          // no port open
        Idle,             // 空闲
        Measuring,        // 测量中
        MeasurementEnded, // 测量结束
        LeakTesting,      // 漏气检测中
        LeakEnded,        // 漏气检测 通过 / 未通过
        Calibrating,      // 校准中
        CalibrationEnded, // 校准结束
        Disconnected,     // 连接已断开
    };
    // How the last measurement, leak test or calibration ended.
    enum class Ending { Status, AbortedByEnd, AbortedByReset, NoAnswer };

    // A calibration plateau: the cuff within plateauBand for plateauTime.
    static constexpr double plateauBand = 2;        // mmHg, highest - lowest
    static constexpr qint64 plateauMicros = 2000000;

    SessionPhase();
    ~SessionPhase();

    void opened();
    // The port closed: on purpose (Offline) or with the line lost (Disconnected).
    void closed(bool lineLost);
    void commandSent(qint64 micros, NibpCommand command);
    void frameReceived(qint64 micros, const DecodedFrame &frame);
    // The module did not answer `command` (see AnswerWatchdog).
    void noAnswer(qint64 micros, NibpCommand command);

    Phase phase() const { return current; }
    // The command that ends what the module is running now, for a host that
    // leaves it (quitting): end manual measurement for a measurement, a
    // reset for the leak test (it has no end command of its own), end
    // calibration for calibration; nothing when it runs none of them.
    std::optional<NibpCommand> stopCommand() const;
    // The phase in a few words at `micros`: "测量中 12 s · 最高 165 mmHg".
    // Empty while Offline.
    QString text(qint64 micros) const;
    // While Disconnected, the last cuff pressure read before the loss:
    // "断开前最后读数 100 mmHg"; else empty.
    QString lastReadingText() const;

    // Of the last leak test that ended with the module's status frame.
    bool leakPassed() const { return ending == Ending::Status && endFrame.errorCode == 0; }
    // mmHg/min, when its hold was long enough to fit.
    std::optional<double> leakRate() const { return rate; }

private:
    void begin(Phase phase, qint64 micros);
    void end(qint64 micros, Ending how, std::optional<NibpCommand> command = std::nullopt);
    bool isAnswer(qint64 micros) const;
    std::optional<double> plateau() const;

    Phase current = Phase::Offline;
    qint64 startedAt = 0;
    double peak = 0;
    std::optional<double> pressure; // mmHg, the latest sample
    std::optional<qint64> lastQuery;
    Ending ending = Ending::Status;
    std::optional<NibpCommand> endingCommand; // the command that aborted it or went unanswered
    DecodedFrame endFrame;
    std::unique_ptr<LeakRateAnalysis> leak;
    std::optional<double> rate;
    std::deque<std::pair<qint64, double>> recent; // calibration: the samples of the last plateauMicros
};

#endif // SESSIONPHASE_H

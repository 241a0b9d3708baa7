/*
 * Follows what the module on a port is doing, from the commands sent and the frames received,
 * through a Phase state machine. A start command or a curve restart calls begin, which resets the
 * figures for the new activity. A status frame, an end command, a reset or noAnswer calls end,
 * which records how the activity ended and moves to the matching ended phase. opened must come
 * first, because commandSent and frameReceived ignore Offline and Disconnected. A leak test feeds
 * a LeakRateAnalysis with the same traffic, and its leak rate is kept when the test ends. A
 * calibration keeps a window of recent samples from which the plateau is judged, and text renders
 * all of this for the status bar.
 */
#include "sessionphase.h"

#include "commandtexts.h"
#include "cuffwatches.h"
#include "nibpclass.h"

#include <algorithm>

namespace {

double seconds(qint64 micros)
{
    return double(micros) / 1e6;
}

// These are the three running phases. The ended phases and Idle are not running, so a leak test or
// a calibration can start from them.
bool startsActivity(SessionPhase::Phase phase)
{
    return phase == SessionPhase::Phase::Measuring || phase == SessionPhase::Phase::LeakTesting
        || phase == SessionPhase::Phase::Calibrating;
}

QString errorText(int code)
{
    const QString text = NibpClass::errorCodeText(quint8(code));
    // A code that errorCodeText does not know gives a null string, and only the number is shown.
    return text.isNull() ? QStringLiteral("错误代码 %1").arg(code) : QStringLiteral("错误 %1 %2").arg(code).arg(text);
}

} // namespace

SessionPhase::SessionPhase() = default;
SessionPhase::~SessionPhase() = default;

void SessionPhase::opened()
{
    // ending and endFrame are left as they were. text reads them only in an ended phase, and only
    // end() enters one.
    current = Phase::Idle;
    pressure.reset();
    lastQuery.reset();
    leak.reset();
    rate.reset();
    recent.clear();
}

void SessionPhase::closed(bool lineLost)
{
    // The last pressure is kept so lastReadingText can show it. The leak rate is kept too; only
    // the running analysis is dropped.
    current = lineLost ? Phase::Disconnected : Phase::Offline;
    leak.reset();
    recent.clear();
}

void SessionPhase::begin(Phase phase, qint64 micros)
{
    current = phase;
    startedAt = micros;
    peak = 0;
    recent.clear();
    rate.reset();
    if (phase == Phase::LeakTesting) {
        // The new analysis is told of the start here. commandSent feeds the analysis before its
        // switch, when no analysis exists yet, so the start reaches it exactly once.
        leak = std::make_unique<LeakRateAnalysis>();
        leak->commandSent(seconds(micros), NibpCommand::StartLeakTest);
    } else {
        leak.reset();
    }
}

void SessionPhase::end(qint64 micros, Ending how, std::optional<NibpCommand> command)
{
    ending = how;
    endingCommand = command;
    switch (current) {
    case Phase::Measuring: current = Phase::MeasurementEnded; break;
    case Phase::LeakTesting: {
        current = Phase::LeakEnded;
        if (leak) {
            const StepResult r = leak->result(seconds(micros));
            for (const MeasuredValue &v : r.values) {
                // The rate is taken from the value named "leak rate". If there is none, rate stays
                // empty as begin left it, and with several the last one wins.
                if (v.name == QLatin1String("leak rate"))
                    rate = v.value;
            }
        }
        leak.reset();
        break;
    }
    case Phase::Calibrating: current = Phase::CalibrationEnded; break;
    default: break;
    }
}

bool SessionPhase::isAnswer(qint64 micros) const
{
    // A status frame counts as the answer only within answerWindow seconds after the last query or
    // mode command. The micros >= check keeps a frame stamped before the query from matching.
    return lastQuery && micros >= *lastQuery && seconds(micros - *lastQuery) <= MeasurementCycle::answerWindow;
}

void SessionPhase::commandSent(qint64 micros, NibpCommand command)
{
    if (current == Phase::Offline || current == Phase::Disconnected)
        return;
    // The analysis gets the command before the switch, so a reset that ends the leak test reaches
    // it before end() takes its result.
    if (leak)
        leak->commandSent(seconds(micros), command);
    switch (command) {
    case NibpCommand::StartManualMeasurement:
        // A repeated start during a measurement keeps its timer and peak. From any other phase, a
        // running leak test or calibration included, a measurement begins afresh, and begin drops
        // the leak analysis.
        if (current != Phase::Measuring)
            begin(Phase::Measuring, micros);
        break;
    case NibpCommand::StartLeakTest:
        if (!startsActivity(current))
            begin(Phase::LeakTesting, micros);
        break;
    case NibpCommand::StartCalibration:
        if (!startsActivity(current))
            begin(Phase::Calibrating, micros);
        break;
    case NibpCommand::EndManualMeasurement:
        if (current == Phase::Measuring)
            end(micros, Ending::AbortedByEnd, command);
        break;
    case NibpCommand::SystemReset:
        if (startsActivity(current))
            end(micros, Ending::AbortedByReset, command);
        else
            current = Phase::Idle;
        break;
    case NibpCommand::QueryStatus:
    case NibpCommand::AdultMode:
    case NibpCommand::ChildMode:
        // Only these three commands set the time that isAnswer tests.
        lastQuery = micros;
        break;
    case NibpCommand::EndCalibration:
        // The module answers with a status frame once the cuff is empty.
        break;
    }
}

void SessionPhase::frameReceived(qint64 micros, const DecodedFrame &frame)
{
    if (current == Phase::Offline || current == Phase::Disconnected)
        return;
    if (leak)
        leak->frameReceived(seconds(micros), frame);
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        pressure = frame.cuffPressure;
        // The peak is tracked in every phase, but begin resets it, so the measuring text shows the
        // peak since the start.
        peak = std::max(peak, double(frame.cuffPressure));
        if (current == Phase::Calibrating) {
            recent.emplace_back(micros, double(frame.cuffPressure));
            // The oldest sample is dropped while the second-oldest is already plateauMicros old,
            // so the window still spans at least plateauMicros. With samples at 0, 1, 2 and 3 s,
            // the 0 s sample goes and 1 to 3 s stay, spanning 2 s.
            while (recent.size() > 1 && micros - recent[1].first >= plateauMicros)
                recent.pop_front();
        }
        break;
    case DecodedFrame::CurveRestart:
        // A curve restart begins a measurement from any phase that is not running.
        if (!startsActivity(current))
            begin(Phase::Measuring, micros);
        break;
    case DecodedFrame::Status:
        if (isAnswer(micros)) {
            // The answer is used up, so a later status frame can end an activity.
            lastQuery.reset();
            break;
        }
        if (startsActivity(current)) {
            // The frame is kept so that text and leakPassed can read its results and error code.
            endFrame = frame;
            end(micros, Ending::Status);
        }
        break;
    }
}

void SessionPhase::noAnswer(qint64 micros, NibpCommand command)
{
    // Only an unanswered start that matches the running phase ends it; an unanswered query, mode
    // command or reset changes nothing.
    const bool started = (command == NibpCommand::StartManualMeasurement && current == Phase::Measuring)
        || (command == NibpCommand::StartLeakTest && current == Phase::LeakTesting)
        || (command == NibpCommand::StartCalibration && current == Phase::Calibrating);
    if (started)
        end(micros, Ending::NoAnswer, command);
}

std::optional<NibpCommand> SessionPhase::stopCommand() const
{
    switch (current) {
    case Phase::Measuring: return NibpCommand::EndManualMeasurement;
    case Phase::LeakTesting: return NibpCommand::SystemReset;
    case Phase::Calibrating: return NibpCommand::EndCalibration;
    default: return std::nullopt;
    }
}

std::optional<double> SessionPhase::plateau() const
{
    // A plateau needs at least two samples spanning plateauMicros, all within plateauBand. The
    // result is their mean: 100, 101 and 101.5 span 1.5 mmHg, which is within 2, so the mean is
    // 100.83.
    if (recent.size() < 2 || recent.back().first - recent.front().first < plateauMicros)
        return std::nullopt;
    double low = recent.front().second, high = low, sum = 0;
    for (const auto &s : recent) {
        low = std::min(low, s.second);
        high = std::max(high, s.second);
        sum += s.second;
    }
    if (high - low > plateauBand)
        return std::nullopt;
    return sum / double(recent.size());
}

QString SessionPhase::text(qint64 micros) const
{
    const auto endingText = [this]() -> QString {
        switch (ending) {
        case Ending::Status: return QString();
        case Ending::AbortedByEnd:
        case Ending::AbortedByReset:
            // These endings come from commandSent, which always passes the command, so
            // endingCommand holds a value here.
            return QStringLiteral("已中止（%1）").arg(commandButtonText(*endingCommand));
        case Ending::NoAnswer: return QStringLiteral("模块无应答");
        }
        return QString();
    };
    switch (current) {
    case Phase::Offline: return QString();
    case Phase::Idle: return QStringLiteral("空闲");
    case Phase::Measuring:
        return QStringLiteral("测量中 %1 s · 最高 %2 mmHg")
            .arg(std::max<qint64>(0, (micros - startedAt) / 1000000))
            .arg(figureText(peak));
    case Phase::MeasurementEnded: {
        if (ending != Ending::Status)
            return QStringLiteral("测量结束 %1").arg(endingText());
        if (endFrame.errorCode != 0)
            return QStringLiteral("测量结束 %1").arg(errorText(endFrame.errorCode));
        // There is no result when the frame says so, or when all three pressures are zero.
        if (endFrame.noResult || (endFrame.systolic == 0 && endFrame.meanPressure == 0 && endFrame.diastolic == 0))
            return QStringLiteral("测量结束 无结果");
        return QStringLiteral("测量结束 %1/%2/%3 mmHg · 脉率 %4")
            .arg(endFrame.systolic)
            .arg(endFrame.meanPressure)
            .arg(endFrame.diastolic)
            .arg(endFrame.pulseRate);
    }
    case Phase::LeakTesting:
        return QStringLiteral("漏气检测中 %1 s · %2 mmHg")
            .arg(std::max<qint64>(0, (micros - startedAt) / 1000000))
            .arg(figureText(pressure.value_or(0)));
    case Phase::LeakEnded: {
        if (ending != Ending::Status)
            return QStringLiteral("漏气检测 %1").arg(endingText());
        QString text = endFrame.errorCode == 0 ? QStringLiteral("漏气检测 通过")
                                               : QStringLiteral("漏气检测 未通过（%1）").arg(errorText(endFrame.errorCode));
        if (rate)
            text += QStringLiteral(" · %1 mmHg/min").arg(*rate, 0, 'f', 1);
        return text;
    }
    case Phase::Calibrating: {
        if (const auto level = plateau())
            return QStringLiteral("校准中 平台 %1 mmHg").arg(figureText(*level));
        return pressure ? QStringLiteral("校准中 %1 mmHg").arg(figureText(*pressure)) : QStringLiteral("校准中");
    }
    case Phase::CalibrationEnded:
        if (ending != Ending::Status)
            return QStringLiteral("校准结束 %1").arg(endingText());
        return endFrame.errorCode == 0 ? QStringLiteral("校准结束")
                                       : QStringLiteral("校准结束 %1").arg(errorText(endFrame.errorCode));
    case Phase::Disconnected: return QStringLiteral("连接已断开");
    }
    return QString();
}

QString SessionPhase::lastReadingText() const
{
    // Text is given only while Disconnected and only once a pressure has been read.
    if (current != Phase::Disconnected || !pressure)
        return QString();
    return QStringLiteral("断开前最后读数 %1 mmHg").arg(figureText(*pressure));
}

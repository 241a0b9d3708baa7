#include "moduleprotocol.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char terminator[] = {0x0F, 0x0D};

// Writes `value` as `Width` ASCII digits at frame[Offset..Offset+Width-1].
// The caller clamps `value` to fit; the bounds are checked at compile time,
// so no call can write past the frame.
template <std::size_t Offset, std::size_t Width, std::size_t Size>
void putDigits(std::array<char, Size> &frame, unsigned value)
{
    static_assert(Width > 0 && Offset + Width <= Size, "digits lie inside the frame");
    for (std::size_t i = Width; i-- > 0;) {
        frame[Offset + i] = char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

quint8 commandFrameSum(const quint8 *frame)
{
    return quint8(frame[1] + frame[2] + frame[3]);
}

CommandFrameFault checkCommandFrame(const quint8 *frame, NibpCommand *command)
{
    if (frame[0] != commandFrameStart)
        return CommandFrameFault::BadStart;
    if (frame[6] != commandFrameEnd)
        return CommandFrameFault::BadEnd;
    if (frame[5] != commandFrameSum(frame))
        return CommandFrameFault::BadSum;
    for (const CommandEntry &known : commandTable) {
        if (std::memcmp(known.frame.data(), frame, known.frame.size()) == 0) {
            if (command)
                *command = known.command;
            return CommandFrameFault::None;
        }
    }
    return CommandFrameFault::UnknownBody;
}

std::optional<NibpCommand> parseCommandFrame(const quint8 *frame)
{
    NibpCommand command;
    if (checkCommandFrame(frame, &command) != CommandFrameFault::None)
        return std::nullopt;
    return command;
}

std::vector<NibpCommand> CommandFrameScanner::feed(const char *data, qsizetype size)
{
    std::vector<NibpCommand> commands;
    pending.append(data, int(size));
    const auto *bytes = reinterpret_cast<const quint8 *>(pending.constData());
    const qsizetype length = pending.size();
    qsizetype at = 0;
    while (at < length) {
        if (bytes[at] != commandFrameStart) {
            if (!discarding) {
                ++malformed;
                discarding = true;
            }
            ++at;
            continue;
        }
        if (length - at < qsizetype(commandFrameSize))
            break; // wait for the rest of this candidate
        NibpCommand command;
        if (checkCommandFrame(bytes + at, &command) == CommandFrameFault::None) {
            commands.push_back(command);
            discarding = false;
            at += qsizetype(commandFrameSize);
        } else {
            ++malformed;
            discarding = true;
            ++at;
        }
    }
    pending.remove(0, int(at));
    return commands;
}

QByteArray buildCuffPressureFrame(quint16 mmHg)
{
    std::array<char, cuffPressureFrameSize> frame = {char(cuffPressureFrameType), '0', '0', '0',
                                                    terminator[0], terminator[1]};
    putDigits<1, 3>(frame, std::min<unsigned>(mmHg, maxFrameValue));
    return QByteArray(frame.data(), int(frame.size()));
}

QByteArray buildCurveRestartFrame()
{
    QByteArray frame(int(curveRestartFrameSize), '0');
    frame[0] = char(curveRestartFrameType);
    frame[4] = terminator[0];
    frame[5] = terminator[1];
    return frame;
}

QByteArray buildStatusFrame(const ModuleStatus &status)
{
    // Offset:         1         2
    //       0123456789012345678901234567
    const char text[] = " M0,E00,S---,---,---,P---,..  ";
    static_assert(sizeof text - 1 == statusFrameSize, "a status frame is 30 bytes");
    std::array<char, statusFrameSize> f;
    std::memcpy(f.data(), text, f.size());
    f[0] = char(statusFrameType);
    f[2] = status.measureMode == 0 ? '0' : '1';
    putDigits<5, 2>(f, std::min<unsigned>(status.errorCode, 99));
    if (status.results) {
        const ModuleResults &r = *status.results;
        putDigits<9, 3>(f, std::min<unsigned>(r.systolic, maxFrameValue));
        putDigits<13, 3>(f, std::min<unsigned>(r.meanPressure, maxFrameValue));
        putDigits<17, 3>(f, std::min<unsigned>(r.diastolic, maxFrameValue));
        putDigits<22, 3>(f, r.pulseRate);
    }
    f[28] = terminator[0];
    f[29] = terminator[1];
    return QByteArray(f.data(), int(f.size()));
}

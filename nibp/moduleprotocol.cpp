/*
 * Implements the module's side of the protocol on fixed-size byte arrays. Incoming command frames
 * are first checked by position (start, end, sum) and then matched byte for byte against the
 * command table; the scanner buffers partial input across calls and resynchronises on each 0x88.
 * Outgoing frames are filled into std::array buffers and copied into a QByteArray. Status frames
 * start from a template text whose field positions are checked at compile time against
 * framelayout.h.
 */
#include "moduleprotocol.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Writes `value` as `Width` ASCII digits at frame[Offset..Offset+Width-1].
// The caller clamps `value` to fit; the bounds are checked at compile time,
// so no call can write past the frame.
template <qsizetype Offset, qsizetype Width, std::size_t Size>
void putDigits(std::array<char, Size> &frame, unsigned value)
{
    static_assert(Width > 0 && Offset > 0 && std::size_t(Offset + Width) <= Size - frameTerminatorSize,
                  "digits lie between the type byte and the terminator");
    // Digits are written from the last position backward: 72 with Width 3 gives '2', then '7',
    // then '0', so "072". A value with more digits than Width keeps only its low ones.
    for (qsizetype i = Width; i-- > 0;) {
        frame[std::size_t(Offset + i)] = char('0' + value % 10);
        value /= 10;
    }
}

template <std::size_t Size>
void putTerminator(std::array<char, Size> &frame)
{
    frame[Size - 2] = char(frameTerminatorFirst);
    frame[Size - 1] = char(frameTerminatorSecond);
}

// A status frame with "no result", type byte and terminator still blank.
// The filler is printable, so the frame holds 0x0F 0x0D only as its
// terminator.
//                                            1         2
//                                  012345678901234567890123456789
constexpr char statusFrameText[] = " M0,E00,S---,---,---,P---,..  ";
// sizeof counts the string's closing NUL, hence the minus one.
static_assert(sizeof statusFrameText - 1 == statusFrameSize, "the text is one status frame long");

// Each field stands after its letter or comma and its digits are where the
// text has them, so the text and the layout cannot drift apart.
constexpr bool fieldAt(qsizetype offset, char before, qsizetype width, char digit)
{
    // A field passes when the byte before it is its letter or comma, each of its `width` bytes is
    // `digit`, and a comma follows. For the mode field at offset 2 that is 'M' at 1, '0' at 2 and
    // ',' at 3.
    if (statusFrameText[offset - 1] != before)
        return false;
    for (qsizetype i = 0; i < width; ++i)
        if (statusFrameText[offset + i] != digit)
            return false;
    return statusFrameText[offset + width] == ',';
}
static_assert(fieldAt(statusModeOffset, 'M', 1, '0'), "mode digit after 'M'");
static_assert(fieldAt(statusErrorOffset, 'E', statusErrorDigits, '0'), "error code after 'E'");
static_assert(fieldAt(statusSystolicOffset, 'S', frameValueDigits, statusNoResultMark), "systolic after 'S'");
static_assert(fieldAt(statusMeanOffset, ',', frameValueDigits, statusNoResultMark), "mean pressure");
static_assert(fieldAt(statusDiastolicOffset, ',', frameValueDigits, statusNoResultMark), "diastolic pressure");
static_assert(fieldAt(statusPulseRateOffset, 'P', frameValueDigits, statusNoResultMark), "pulse rate after 'P'");

} // namespace

quint8 commandFrameSum(const quint8 *frame)
{
    // The sum wraps in quint8 and byte 4 is left out: StartCalibration's F0 + C8 + 00 = 0x1B8
    // keeps 0xB8.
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
    // Left unset on purpose; it is read only when the check returns None, which is when it has
    // been set.
    NibpCommand command;
    if (checkCommandFrame(frame, &command) != CommandFrameFault::None)
        return std::nullopt;
    return command;
}

std::vector<NibpCommand> CommandFrameScanner::feed(const char *data, qsizetype size)
{
    std::vector<NibpCommand> commands;
    // `pending` still holds the unfinished candidate from the previous call, so a frame split
    // across chunks is joined here.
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
        // The short candidate stays in `pending`, starting with 0x88, for the next call.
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
            // Moving on by one byte lets a 0x88 inside the failed seven be tried: 88 88 01 00 00
            // 00 01 99 fails at 0 (byte 6 is 01), then yields StartManualMeasurement at 1.
            ++at;
        }
    }
    // Only the bytes consumed are removed; what is left is either nothing or a short candidate.
    pending.remove(0, int(at));
    return commands;
}

QByteArray buildCuffPressureFrame(quint16 mmHg)
{
    std::array<char, cuffPressureFrameSize> frame;
    frame[0] = char(cuffPressureFrameType);
    putDigits<cuffPressureOffset, frameValueDigits>(frame, std::min<unsigned>(mmHg, maxFrameValue));
    putTerminator(frame);
    return QByteArray(frame.data(), int(frame.size()));
}

QByteArray buildCurveRestartFrame()
{
    std::array<char, curveRestartFrameSize> frame;
    // The three filler bytes become "000"; the type byte and terminator overwrite the rest.
    frame.fill('0');
    frame[0] = char(curveRestartFrameType);
    putTerminator(frame);
    return QByteArray(frame.data(), int(frame.size()));
}

QByteArray buildStatusFrame(const ModuleStatus &status)
{
    std::array<char, statusFrameSize> f;
    // The template brings the letters, commas, "-" marks and printable filler; the type byte and
    // terminator are written over its blanks.
    std::memcpy(f.data(), statusFrameText, f.size());
    f[0] = char(statusFrameType);
    f[statusModeOffset] = status.measureMode == 0 ? '0' : '1';
    putDigits<statusErrorOffset, statusErrorDigits>(f, std::min<unsigned>(status.errorCode, 99));
    // Without results the "-" marks from the template stay in every result digit.
    if (status.results) {
        const ModuleResults &r = *status.results;
        putDigits<statusSystolicOffset, frameValueDigits>(f, std::min<unsigned>(r.systolic, maxFrameValue));
        putDigits<statusMeanOffset, frameValueDigits>(f, std::min<unsigned>(r.meanPressure, maxFrameValue));
        putDigits<statusDiastolicOffset, frameValueDigits>(f, std::min<unsigned>(r.diastolic, maxFrameValue));
        // No clamp here: a quint8 is at most 255, which always fits in three digits.
        putDigits<statusPulseRateOffset, frameValueDigits>(f, r.pulseRate);
    }
    putTerminator(f);
    return QByteArray(f.data(), int(f.size()));
}

#include "streamdecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

// The short frames (cuff pressure, curve restart) share their reach.
constexpr qsizetype shortFrameReach = cuffPressureFrameReach;

// A field at `offset` of a frame, for `k` at the frame's 0x0F.
template <qsizetype Reach>
inline const quint8 *field(const quint8 *k, qsizetype offset)
{
    return k - Reach + offset;
}

constexpr std::array<qint8, 256> makeDigitTable()
{
    std::array<qint8, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = -1;
    for (int i = 0; i < 10; ++i)
        table['0' + i] = qint8(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = qint8(10 + i);
        table['a' + i] = qint8(10 + i);
    }
    return table;
}

// The values of hexDigitValue(), which the decoder reads directly.
constexpr std::array<qint8, 256> digitTable = makeDigitTable();

// Low 8 bits of the digit value: a non-digit counts as 255.
inline unsigned digit(const quint8 *p)
{
    return quint8(digitTable[*p]);
}

inline unsigned threeDigits(const quint8 *p)
{
    return 100 * digit(p) + 10 * digit(p + 1) + digit(p + 2);
}

static_assert(frameValueDigits == 3 && statusErrorDigits == 2, "the digit readers' widths");

// k points at the 0x0F of a status frame's terminator. Inlined into each
// feed, as a call of its own would cost status frames a tenth of their speed.
Q_ALWAYS_INLINE void decodeStatus(const quint8 *k, DecodedFrame &frame)
{
    const auto at = [k](qsizetype offset) { return field<statusFrameReach>(k, offset); };
    frame.type = DecodedFrame::Status;
    frame.measureMode = digit(at(statusModeOffset)) == 0 ? 0 : 1;
    frame.errorCode = quint8(10 * digit(at(statusErrorOffset)) + digit(at(statusErrorOffset + 1)));
    frame.noResult = at(statusSystolicOffset)[0] == statusNoResultMark
        || at(statusSystolicOffset)[1] == statusNoResultMark;
    if (frame.noResult)
        return;
    frame.systolic = quint16(threeDigits(at(statusSystolicOffset)));
    frame.meanPressure = quint16(threeDigits(at(statusMeanOffset)));
    frame.diastolic = quint16(threeDigits(at(statusDiastolicOffset)));
    frame.pulseRate = quint8(threeDigits(at(statusPulseRateOffset)));
}

// Decodes the frame whose terminator's 0x0F is at `hit`, k bytes after the
// buffer's first byte (as if every frame decoded so far were cut already).
// `hit` reaches back statusFrameReach bytes wherever k allows it. Returns
// false for a terminator of no known frame.
inline bool decodeFrame(const quint8 *hit, qsizetype k, DecodedFrame &frame)
{
    if (k >= shortFrameReach && hit[-shortFrameReach] == cuffPressureFrameType) {
        frame.type = DecodedFrame::CuffPressure;
        frame.cuffPressure = quint16(threeDigits(field<cuffPressureFrameReach>(hit, cuffPressureOffset)));
    } else if (k >= shortFrameReach && hit[-shortFrameReach] == curveRestartFrameType) {
        frame.type = DecodedFrame::CurveRestart;
    } else if (k >= statusFrameReach && hit[-statusFrameReach] == statusFrameType) {
        decodeStatus(hit, frame);
    } else {
        return false;
    }
    return true;
}

} // namespace

int hexDigitValue(quint8 byte)
{
    return digitTable[byte];
}

const quint8 *StreamDecoder::gatherReach(const quint8 *incoming, qsizetype oldLength, qsizetype q,
                                         std::array<quint8, heldBytes> &window) const
{
    // window[j] is the byte at buffer index q - statusFrameReach + j. Indices
    // before the buffer's start stay zero; they are never looked at, since
    // k bounds every reach.
    window.fill(0);
    const qsizetype windowStart = q - statusFrameReach;
    const qsizetype heldStart = oldLength - heldCount;
    const qsizetype from = std::max(windowStart, heldStart);
    const qsizetype heldEnd = std::min(oldLength, q + 1);
    std::memcpy(window.data() + (from - windowStart), receiveBuffer.data() + (from - heldStart),
                std::size_t(heldEnd - from));
    if (q >= oldLength)
        std::memcpy(window.data() + (oldLength - windowStart), incoming, std::size_t(q + 1 - oldLength));
    return window.data() + statusFrameReach;
}

template <typename Give>
void StreamDecoder::withBytes(const quint8 *newBytes, qsizetype oldLength, qsizetype from, qsizetype to,
                              Give give) const
{
    const auto *incoming = reinterpret_cast<const char *>(newBytes);
    if (from >= oldLength) {
        give(incoming + (from - oldLength), to - from);
        return;
    }
    const char *held = receiveBuffer.data() + (from - (oldLength - heldCount));
    if (to <= oldLength) {
        give(held, to - from);
        return;
    }
    std::string joined;
    joined.reserve(std::size_t(to - from));
    joined.append(held, std::size_t(oldLength - from));
    joined.append(incoming, std::size_t(to - oldLength));
    give(joined.data(), qsizetype(joined.size()));
}

template <typename Out>
void StreamDecoder::handSkipped(Out &out, const quint8 *incoming, qsizetype oldLength, qsizetype to) const
{
    if (to <= out.handed)
        return;
    withBytes(incoming, oldLength, out.handed, to,
              [&](const char *bytes, qsizetype count) { out.skipped(bytes, count); });
    out.handed = to;
}

template <typename Out>
FeedResult StreamDecoder::feedInto(const char *data, qsizetype size, Out &out)
{
    FeedResult result;
    size = std::max<qsizetype>(size, 0);
    const qsizetype oldLength = bufferLength;
    const qsizetype n = oldLength + size;
    result.bufferLength = n;
    fedCount += quint64(size);
    const auto *incoming = reinterpret_cast<const quint8 *>(data);
    // The handing state lives in `out` alone, so that the frame-list feed
    // is the same code as if there were no handing at all.
    if constexpr (Out::handsBytes)
        out.handed = oldLength - pendingBytes(); // bytes before it were handed out already

    if (n > maxBufferSize) {
        // Nothing decodable in ten million bytes: drop them all and go on
        // with what arrives next.
        if constexpr (Out::handsBytes)
            handSkipped(out, incoming, oldLength, n);
        heldCount = 0;
        bufferLength = 0;
        scanPosition = 0;
        leadsWithFrameEnd = false;
        result.overflow = true;
        return result;
    }

    if (size == 0)
        return result; // nothing new: nothing to scan, nothing to keep (data may be null)

    // Buffer indices once the new bytes are appended: [0, oldLength -
    // heldCount) are only counted, then come the held bytes, then the new
    // ones, [oldLength, n). Every 0x0F before oldLength - 1 was judged by an
    // earlier call and would be judged the same (a frame only reaches back,
    // and nothing was cut since), so the scan resumes at
    // max(scanPosition, oldLength - 1); a 0x0F at n - 1 waits for its
    // successor. A reach that starts before oldLength is read through
    // gatherReach(). A decoded frame moves `base` to its 0x0D: the buffer is
    // [base, n) at the end.
    qsizetype p = std::max(scanPosition, oldLength - 1); // next index to search for a 0x0F
    qsizetype base = 0; // first byte as if every frame decoded so far were cut already
    qsizetype last = p > scanPosition ? p - 1 : p; // last examined byte that begins no terminator
    const qsizetype lastExaminable = n - 1; // a 0x0F here waits for its successor

    // Judges the terminator at q (its 0x0D seen): decodes the frame it
    // ends, or skips it.
    std::array<quint8, heldBytes> window;
    const auto judge = [&](qsizetype q, const quint8 *hit) {
        // A frame that may begin in the held bytes is read from a window.
        if (q - statusFrameReach < oldLength)
            hit = gatherReach(incoming, oldLength, q, window);
        DecodedFrame frame;
        if (!decodeFrame(hit, q - base, frame))
            return; // a terminator of no known frame: skipped, `last` stays
        if constexpr (Out::handsBytes) {
            const qsizetype end = q + frameTerminatorSize;
            const qsizetype start = end - frameLength(frame.type);
            handSkipped(out, incoming, oldLength, start);
            withBytes(incoming, oldLength, start, end, [&](const char *bytes, qsizetype count) {
                out.frame(frame, bytes, count);
            });
            out.handed = end;
        } else {
            out.frame(frame);
        }
        ++decodedCount;
        decodedFrameBytes += quint64(frameLength(frame.type));
        // The frame and everything before it are consumed; its 0x0D is the
        // first byte from here on.
        base = q + 1;
        last = q + 1;
    };

    if (p < lastExaminable) {
        if (p == oldLength - 1) {
            // The old last byte, now with its successor.
            p = oldLength;
            if (quint8(receiveBuffer[std::size_t(heldCount - 1)]) != frameTerminatorFirst || incoming[0] != frameTerminatorSecond)
                last = oldLength - 1;
            else
                judge(oldLength - 1, nullptr);
        }
        // The new bytes, scanned where they are.
        while (p < lastExaminable) {
            const quint8 *from = incoming + (p - oldLength);
            const auto *hit = static_cast<const quint8 *>(
                std::memchr(from, frameTerminatorFirst, std::size_t(lastExaminable - p)));
            if (!hit) {
                last = lastExaminable - 1;
                break;
            }
            const qsizetype q = p + (hit - from);
            if (q > p)
                last = q - 1;
            p = q + 1;
            if (hit[1] != frameTerminatorSecond) {
                last = q;
                continue;
            }
            judge(q, hit);
        }
        scanPosition = last - base;
    }

    if constexpr (Out::handsBytes) {
        // What is not pending now is final; the held bytes it may start in
        // are still there.
        const qsizetype lengthAfter = n - base;
        const bool leads = base > 0 || leadsWithFrameEnd;
        handSkipped(out, incoming, oldLength, n - std::min<qsizetype>(lengthAfter - (leads ? 1 : 0), heldBytes));
    }

    // Keep the buffer's last bytes: from the new bytes, and from the held
    // ones when the new bytes are fewer.
    bufferLength = n - base;
    if (base > 0)
        leadsWithFrameEnd = true;
    const qsizetype keep = std::min(bufferLength, heldBytes);
    if (keep > size) {
        const qsizetype fromHeld = keep - size;
        std::memmove(receiveBuffer.data(), receiveBuffer.data() + (heldCount - fromHeld), std::size_t(fromHeld));
        std::memcpy(receiveBuffer.data() + fromHeld, data, std::size_t(size));
    } else if (keep == heldBytes) {
        // The usual case, with a fixed size the compiler copies inline.
        std::memcpy(receiveBuffer.data(), data + (size - heldBytes), std::size_t(heldBytes));
    } else {
        std::memcpy(receiveBuffer.data(), data + (size - keep), std::size_t(keep));
    }
    heldCount = keep;
    return result;
}

namespace {

// Where feed() puts what it finds: the frames alone, or everything to a
// sink. Only the calls that handsBytes selects are made.
struct FrameList
{
    static constexpr bool handsBytes = false;
    std::vector<DecodedFrame> &frames;
    void frame(const DecodedFrame &f) { frames.push_back(f); }
};

struct SinkOutput
{
    static constexpr bool handsBytes = true;
    FrameSink &sink;
    qsizetype handed = 0; // buffer index: the bytes before it were handed out
    void frame(const DecodedFrame &f, const char *bytes, qsizetype size) { sink.frameDecoded(f, bytes, size); }
    void skipped(const char *bytes, qsizetype size) { sink.bytesSkipped(bytes, size); }
};

} // namespace

FeedResult StreamDecoder::feed(const char *data, qsizetype size, std::vector<DecodedFrame> &frames)
{
    FrameList out{frames};
    return feedInto(data, size, out);
}

FeedResult StreamDecoder::feed(const char *data, qsizetype size, FrameSink &sink)
{
    SinkOutput out{sink};
    return feedInto(data, size, out);
}

void StreamDecoder::finish(FrameSink &sink)
{
    const qsizetype pending = pendingBytes();
    if (pending > 0)
        sink.bytesSkipped(receiveBuffer.data() + (heldCount - pending), pending);
    finish();
}

void StreamDecoder::finish()
{
    heldCount = 0;
    bufferLength = 0;
    scanPosition = 0;
    leadsWithFrameEnd = false;
}

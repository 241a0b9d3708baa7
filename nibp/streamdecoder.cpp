#include "streamdecoder.h"

#include "nibpclass.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr quint8 terminatorFirst = 0x0F;
constexpr quint8 terminatorSecond = 0x0D;
constexpr quint8 typeCuffPressure = 0x01;
constexpr quint8 typeCurveRestart = 0x02;
constexpr quint8 typeStatus = 0x03;
constexpr char noResultMark = '-';

// Distance from a frame's type byte to its terminator's 0x0F.
constexpr qsizetype shortFrameReach = 4;
constexpr qsizetype statusFrameReach = 28;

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

// k points at the 0x0F of a status frame's terminator.
void decodeStatus(const quint8 *k, DecodedFrame &frame)
{
    frame.type = DecodedFrame::Status;
    frame.measureMode = digit(k - 26) == 0 ? 0 : 1;
    frame.errorCode = quint8(10 * digit(k - 23) + digit(k - 22));
    frame.noResult = k[-19] == noResultMark || k[-18] == noResultMark;
    if (frame.noResult)
        return;
    frame.systolic = quint16(threeDigits(k - 19));
    frame.meanPressure = quint16(threeDigits(k - 15));
    frame.diastolic = quint16(threeDigits(k - 11));
    frame.pulseRate = quint8(threeDigits(k - 6));
}

} // namespace

int hexDigitValue(quint8 byte)
{
    return digitTable[byte];
}

void applyFrame(const DecodedFrame &frame, NibpClass &record)
{
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        record.cuffPressure = frame.cuffPressure;
        break;
    case DecodedFrame::CurveRestart:
        break;
    case DecodedFrame::Status:
        record.measureMode = frame.measureMode;
        record.errorCode = frame.errorCode;
        record.systolic = frame.systolic;
        record.meanPressure = frame.meanPressure;
        record.diastolic = frame.diastolic;
        record.pulseRate = frame.pulseRate;
        break;
    }
}

// Where a scan over the buffer with the new bytes appended stands, in
// buffer indices.
struct StreamDecoder::Scan
{
    qsizetype p;    // next index to search for a 0x0F
    qsizetype base; // first byte as if every frame decoded so far were cut already
    qsizetype last; // last examined byte that does not begin a terminator
};

// Judges the terminator whose 0x0F is at buffer index q (q >= oldLength - 1,
// its 0x0D at q + 1 already seen): decodes the frame it ends, or skips it.
// Bytes at oldLength and after are `incoming`; those before are the held
// ones, which reach back far enough for any frame ending at q.
void StreamDecoder::judgeTerminator(const quint8 *incoming, qsizetype oldLength, qsizetype q, Scan &scan,
                                    std::vector<DecodedFrame> &frames) const
{
    const qsizetype k = q - scan.base;
    const quint8 *hit;
    std::array<quint8, statusFrameReach + 1> window{};
    if (q - statusFrameReach >= oldLength) {
        hit = incoming + (q - oldLength);
    } else {
        // The frame may begin in the held bytes: gather its reach, window[j]
        // being the byte at index q - statusFrameReach + j. Indices before
        // the buffer's start stay zero and are never looked at (k bounds
        // every reach).
        const qsizetype windowStart = q - statusFrameReach;
        const qsizetype heldStart = oldLength - heldCount;
        const qsizetype from = std::max(windowStart, heldStart);
        const qsizetype heldEnd = std::min(oldLength, q + 1);
        std::memcpy(window.data() + (from - windowStart), receiveBuffer.data() + (from - heldStart),
                    std::size_t(heldEnd - from));
        if (q >= oldLength)
            std::memcpy(window.data() + (oldLength - windowStart), incoming, std::size_t(q + 1 - oldLength));
        hit = window.data() + statusFrameReach;
    }

    DecodedFrame frame;
    if (k >= shortFrameReach && hit[-shortFrameReach] == typeCuffPressure) {
        frame.type = DecodedFrame::CuffPressure;
        frame.cuffPressure = quint16(threeDigits(hit - 3));
    } else if (k >= shortFrameReach && hit[-shortFrameReach] == typeCurveRestart) {
        frame.type = DecodedFrame::CurveRestart;
    } else if (k >= statusFrameReach && hit[-statusFrameReach] == typeStatus) {
        decodeStatus(hit, frame);
    } else {
        return; // a terminator of no known frame: skipped, `last` stays
    }
    frames.push_back(frame);
    // The frame and everything before it are consumed; its 0x0D is the
    // first byte from here on.
    scan.base = q + 1;
    scan.last = q + 1;
}

FeedResult StreamDecoder::feed(const char *data, qsizetype size, std::vector<DecodedFrame> &frames)
{
    FeedResult result;
    size = std::max<qsizetype>(size, 0);
    const qsizetype oldLength = bufferLength;
    const qsizetype n = oldLength + size;
    result.bufferLength = n;

    if (n > maxBufferSize) {
        // Nothing decodable in ten million bytes: drop them all and go on
        // with what arrives next.
        heldCount = 0;
        bufferLength = 0;
        scanPosition = 0;
        result.overflow = true;
        return result;
    }

    const auto *incoming = reinterpret_cast<const quint8 *>(data);
    // Every 0x0F before the old buffer's last byte was judged, with its
    // successor, by an earlier call, and would be judged the same again: a
    // frame only reaches back, and nothing was cut since. So the scan
    // starts at the old last byte at the earliest (reaching back from
    // there at most heldBytes - 1 bytes, all held), in the state an
    // earlier start would have reached there.
    Scan scan;
    scan.p = std::max(scanPosition, oldLength - 1);
    scan.base = 0;
    scan.last = scan.p > scanPosition ? scan.p - 1 : scan.p;
    const qsizetype lastExaminable = n - 1; // a 0x0F here waits for its successor

    if (scan.p < lastExaminable) {
        if (scan.p == oldLength - 1) {
            // The old last byte, now with its successor.
            const quint8 held = quint8(receiveBuffer[std::size_t(heldCount - 1)]);
            scan.p = oldLength;
            if (held != terminatorFirst)
                scan.last = oldLength - 1;
            else if (incoming[0] != terminatorSecond)
                scan.last = oldLength - 1;
            else
                judgeTerminator(incoming, oldLength, oldLength - 1, scan, frames);
        }
        // The new bytes, scanned where they are.
        while (scan.p < lastExaminable) {
            const quint8 *from = incoming + (scan.p - oldLength);
            const auto *hit = static_cast<const quint8 *>(
                std::memchr(from, terminatorFirst, std::size_t(lastExaminable - scan.p)));
            if (!hit) {
                scan.last = lastExaminable - 1;
                break;
            }
            const qsizetype q = scan.p + (hit - from);
            if (q > scan.p)
                scan.last = q - 1;
            scan.p = q + 1;
            if (hit[1] != terminatorSecond) {
                scan.last = q;
                continue;
            }
            judgeTerminator(incoming, oldLength, q, scan, frames);
        }
        scanPosition = scan.last - scan.base;
    }

    // Keep the buffer's last bytes: from the new bytes, and from the held
    // ones when the new bytes are fewer.
    bufferLength = n - scan.base;
    const qsizetype keep = std::min(bufferLength, heldBytes);
    if (keep > size) {
        const qsizetype fromHeld = keep - size;
        std::memmove(receiveBuffer.data(), receiveBuffer.data() + (heldCount - fromHeld), std::size_t(fromHeld));
        std::memcpy(receiveBuffer.data() + fromHeld, data, std::size_t(size));
    } else {
        std::memcpy(receiveBuffer.data(), data + (size - keep), std::size_t(keep));
    }
    heldCount = keep;
    return result;
}

#include "streamdecoder.h"

#include "nibpclass.h"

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

FeedResult StreamDecoder::feed(const char *data, qsizetype size, std::vector<DecodedFrame> &frames)
{
    FeedResult result;
    if (size > 0)
        receiveBuffer.append(data, int(size));
    const qsizetype n = receiveBuffer.size();
    result.bufferLength = n;

    if (n > maxBufferSize) {
        // Nothing decodable in ten million bytes: drop them all and go on
        // with what arrives next.
        receiveBuffer.clear();
        receiveBuffer.squeeze();
        scanPosition = 0;
        result.overflow = true;
        return result;
    }
    if (scanPosition >= n - 1)
        return result;

    const auto *bytes = reinterpret_cast<const quint8 *>(receiveBuffer.constData());
    const quint8 *const lastExaminable = bytes + n - 1; // a 0x0F here waits for its successor
    // First byte still held as if every decoded frame had already been cut:
    // a type byte must not lie before it.
    const quint8 *base = bytes;
    const quint8 *p = bytes + scanPosition;
    // The last examined byte that does not begin a terminator; the next call
    // resumes there.
    const quint8 *last = p;

    while (p < lastExaminable) {
        const auto *hit = static_cast<const quint8 *>(
            std::memchr(p, terminatorFirst, std::size_t(lastExaminable - p)));
        if (!hit) {
            last = lastExaminable - 1;
            break;
        }
        if (hit > p)
            last = hit - 1;
        p = hit + 1;
        if (*p != terminatorSecond) {
            last = hit;
            continue;
        }
        const qsizetype k = hit - base;
        DecodedFrame frame;
        if (k >= shortFrameReach && hit[-shortFrameReach] == typeCuffPressure) {
            frame.type = DecodedFrame::CuffPressure;
            frame.cuffPressure = quint16(threeDigits(hit - 3));
        } else if (k >= shortFrameReach && hit[-shortFrameReach] == typeCurveRestart) {
            frame.type = DecodedFrame::CurveRestart;
        } else if (k >= statusFrameReach && hit[-statusFrameReach] == typeStatus) {
            decodeStatus(hit, frame);
        } else {
            continue; // a terminator of no known frame: skipped, `last` stays
        }
        frames.push_back(frame);
        // The frame and everything before it are consumed; its 0x0D is the
        // first byte held from here on.
        base = p;
        last = p;
    }

    const qsizetype consumed = base - bytes;
    scanPosition = last - base;
    if (consumed > 0)
        receiveBuffer.remove(0, int(consumed));
    return result;
}

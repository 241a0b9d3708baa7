// Fuzzes StreamDecoder::feed with arbitrary bytes split into arbitrary reads.
//
// Input layout: a sequence of chunks, each one length byte L followed by up
// to L stream bytes (L = 0 is an empty read). The decoder gets the chunks
// one feed() each. Checked after every call: the buffer is at most
// maxBufferSize bytes long, at most heldBytes of it are kept, and the scan
// position lies within it. At the end the frames decoded must be exactly
// those a straightforward one-pass reading of the whole stream finds (so
// splitting never changes what is decoded, and every cuff value is the one
// its three digits spell), the buffer must be exactly the bytes after the
// last decoded frame's 0x0F, and the bytes kept must be its last ones.
// The line counters: after every call each byte fed is in a decoded frame,
// pending or skipped, and the skipped count never goes down; at the end
// the skipped bytes are the stream's length less the bytes of the frames
// one pass finds and less the pending bytes, which are the buffer's last
// ones without the last frame's 0x0D, at most heldBytes.
//
// A second decoder gets the same chunks through the feed that hands a sink
// the bytes. After every call it must be in the first one's state, with the
// same frames, and the bytes handed (frames and skipped spans, in the order
// handed) must be the stream less the pending bytes, each frame's bytes
// being its type byte to its 0x0D that alone decode to the same frame. After
// finish() the bytes handed are the whole stream.

#include "chunkedinput.h"
#include "streamdecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

unsigned digitOf(std::uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    return 255;
}

unsigned threeDigitsAt(const std::string &s, std::size_t i)
{
    return 100 * digitOf(std::uint8_t(s[i])) + 10 * digitOf(std::uint8_t(s[i + 1]))
        + digitOf(std::uint8_t(s[i + 2]));
}

// The frames of `s` read in one pass: a terminator 0x0F 0x0D at k is a cuff
// frame when 0x01 stands at k-4, a restart when 0x02 stands there, else a
// status frame when 0x03 stands at k-28; the type byte must not lie before
// the 0x0D of the previous decoded frame. `*heldFrom` is that 0x0D's index
// (0 when nothing was decoded).
std::vector<DecodedFrame> oneByOne(const std::string &s, std::size_t *heldFrom)
{
    std::vector<DecodedFrame> out;
    std::size_t base = 0;
    for (std::size_t k = 0; k + 1 < s.size(); ++k) {
        if (std::uint8_t(s[k]) != 0x0F || std::uint8_t(s[k + 1]) != 0x0D)
            continue;
        DecodedFrame f;
        if (k >= base + 4 && s[k - 4] == 0x01) {
            f.type = DecodedFrame::CuffPressure;
            f.cuffPressure = std::uint16_t(threeDigitsAt(s, k - 3));
        } else if (k >= base + 4 && s[k - 4] == 0x02) {
            f.type = DecodedFrame::CurveRestart;
        } else if (k >= base + 28 && s[k - 28] == 0x03) {
            f.type = DecodedFrame::Status;
            f.measureMode = digitOf(std::uint8_t(s[k - 26])) == 0 ? 0 : 1;
            f.errorCode = std::uint8_t(10 * digitOf(std::uint8_t(s[k - 23]))
                                       + digitOf(std::uint8_t(s[k - 22])));
            f.noResult = s[k - 19] == '-' || s[k - 18] == '-';
            if (!f.noResult) {
                f.systolic = std::uint16_t(threeDigitsAt(s, k - 19));
                f.meanPressure = std::uint16_t(threeDigitsAt(s, k - 15));
                f.diastolic = std::uint16_t(threeDigitsAt(s, k - 11));
                f.pulseRate = std::uint8_t(threeDigitsAt(s, k - 6));
            }
        } else {
            continue;
        }
        out.push_back(f);
        base = k + 1;
    }
    *heldFrom = base;
    return out;
}

bool same(const DecodedFrame &a, const DecodedFrame &b)
{
    return a.type == b.type && a.cuffPressure == b.cuffPressure && a.measureMode == b.measureMode
        && a.errorCode == b.errorCode && a.noResult == b.noResult && a.systolic == b.systolic
        && a.meanPressure == b.meanPressure && a.diastolic == b.diastolic
        && a.pulseRate == b.pulseRate;
}

// Everything a decoder hands, as it hands it.
struct Handed : FrameSink
{
    std::string bytes;
    std::vector<DecodedFrame> frames;
    std::uint64_t skipped = 0;

    void frameDecoded(const DecodedFrame &frame, const char *data, qsizetype size) override
    {
        if (size != frameLength(frame.type) || std::uint8_t(data[0]) != std::uint8_t(frame.type)
            || std::uint8_t(data[size - 2]) != 0x0F || std::uint8_t(data[size - 1]) != 0x0D)
            fail("frame handed with bytes that are not its type byte to its 0x0D");
        StreamDecoder alone;
        std::vector<DecodedFrame> decoded;
        alone.feed(data, size, decoded);
        if (decoded.size() != 1 || !same(decoded[0], frame))
            fail("a frame's bytes alone do not decode to that frame");
        bytes.append(data, std::size_t(size));
        frames.push_back(frame);
    }
    void bytesSkipped(const char *data, qsizetype size) override
    {
        if (size <= 0)
            fail("empty skipped span");
        bytes.append(data, std::size_t(size));
        skipped += std::uint64_t(size);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    StreamDecoder handing;
    Handed handed;
    std::string stream;
    std::uint64_t frameBytes = 0;
    std::uint64_t skipped = 0;
    forEachChunk(data, size, [&](const char *chunk, std::size_t take) {
        const std::size_t before = frames.size();
        const FeedResult result = decoder.feed(chunk, qsizetype(take), frames);
        stream.append(chunk, take);
        if (decoder.length() > StreamDecoder::maxBufferSize)
            fail("buffer longer than its cap after a call");
        if (decoder.buffer().size() > StreamDecoder::heldBytes)
            fail("more bytes kept than a frame can reach");
        if (decoder.position() < 0 || decoder.position() > decoder.length())
            fail("scan position outside the buffer");
        if (result.overflow)
            fail("overflow reported below the cap");
        if (result.bufferLength < decoder.length())
            fail("reported length shorter than what is held");
        for (std::size_t i = before; i < frames.size(); ++i)
            if (frames[i].type != DecodedFrame::CuffPressure && frames[i].type != DecodedFrame::CurveRestart
                && frames[i].type != DecodedFrame::Status)
                fail("frame of unknown type");
        for (std::size_t i = before; i < frames.size(); ++i)
            frameBytes += std::uint64_t(frameLength(frames[i].type));
        if (decoder.bytesFed() != stream.size())
            fail("bytes fed miscounted");
        if (decoder.framesDecoded() != frames.size())
            fail("frames decoded miscounted");
        if (decoder.pendingBytes() < 0 || decoder.pendingBytes() > StreamDecoder::heldBytes)
            fail("more bytes pending than a frame can reach");
        if (decoder.skippedBytes() < skipped)
            fail("the skipped count went down");
        skipped = decoder.skippedBytes();
        if (frameBytes + skipped + std::uint64_t(decoder.pendingBytes()) != stream.size())
            fail("a byte fed is not counted exactly once");

        const std::size_t handedBefore = handed.bytes.size();
        const FeedResult handingResult = handing.feed(chunk, qsizetype(take), handed);
        if (handingResult.bufferLength != result.bufferLength || handingResult.overflow != result.overflow
            || handing.length() != decoder.length() || handing.position() != decoder.position()
            || handing.buffer() != decoder.buffer() || handing.skippedBytes() != decoder.skippedBytes())
            fail("the handing feed left another state than the frame-list feed");
        if (handed.frames.size() != frames.size())
            fail("the handing feed decoded other frames");
        for (std::size_t i = before; i < frames.size(); ++i)
            if (!same(handed.frames[i], frames[i]))
                fail("the handing feed decoded other frames");
        if (handed.skipped != handing.skippedBytes())
            fail("skipped bytes handed differ from the skipped count");
        if (handed.bytes.size() != stream.size() - std::size_t(handing.pendingBytes()))
            fail("bytes handed are not the stream less the pending bytes");
        if (std::memcmp(handed.bytes.data() + handedBefore, stream.data() + handedBefore,
                        handed.bytes.size() - handedBefore) != 0)
            fail("bytes handed differ from the bytes fed");
    });

    const std::size_t handedBefore = handed.bytes.size();
    handing.finish(handed);
    if (handed.bytes.size() != stream.size()
        || std::memcmp(handed.bytes.data() + handedBefore, stream.data() + handedBefore,
                       stream.size() - handedBefore) != 0)
        fail("after finish() the bytes handed are not the whole stream");
    if (handing.pendingBytes() != 0 || handing.length() != 0 || handed.skipped != handing.skippedBytes())
        fail("finish() left bytes pending");

    std::size_t heldFrom = 0;
    const std::vector<DecodedFrame> expected = oneByOne(stream, &heldFrom);
    if (frames.size() != expected.size())
        fail("split reads decoded a different number of frames than one pass");
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!same(frames[i], expected[i]))
            fail("a decoded frame differs from what its bytes spell");
    const qsizetype length = qsizetype(stream.size() - heldFrom);
    const QByteArray &held = decoder.buffer();
    const std::size_t keep = std::size_t(std::min(length, StreamDecoder::heldBytes));
    if (decoder.length() != length)
        fail("the buffer length is not the bytes after the last decoded frame's 0x0F");
    if (std::size_t(held.size()) != keep
        || std::memcmp(held.constData(), stream.data() + stream.size() - keep, keep) != 0)
        fail("the bytes kept are not the buffer's last bytes");
    std::uint64_t expectedFrameBytes = 0;
    for (const DecodedFrame &f : expected)
        expectedFrameBytes += std::uint64_t(frameLength(f.type));
    const qsizetype pending = std::min(length - (expected.empty() ? 0 : 1), StreamDecoder::heldBytes);
    if (decoder.pendingBytes() != pending)
        fail("pending bytes are not the buffer's last bytes after the last frame");
    if (decoder.skippedBytes() != stream.size() - expectedFrameBytes - std::uint64_t(pending))
        fail("skipped bytes are not the stream less its frames and the pending bytes");
    return 0;
}

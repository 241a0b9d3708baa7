#ifndef STREAMDECODER_H
#define STREAMDECODER_H

#include "framelayout.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

// Value of one digit position of a received frame: '0'-'9' give 0-9,
// 'A'-'F' and 'a'-'f' give 10-15, any other byte gives -1. Values are
// built from the low 8 bits of this result, so a non-digit counts as 255.
int hexDigitValue(quint8 byte);

// One frame found in the received stream.
struct DecodedFrame
{
    enum Type : quint8 {
        CuffPressure = cuffPressureFrameType, // 0x01: one cuff pressure sample
        CurveRestart = curveRestartFrameType, // 0x02: restart the live curve at key 0
        Status = statusFrameType,             // 0x03: status and results
    };

    Type type = CuffPressure;
    quint16 cuffPressure = 0; // CuffPressure: mmHg
    // Status only:
    quint8 measureMode = 0;   // 0 adult, 1 child
    quint8 errorCode = 0;
    bool noResult = false;    // "-" placeholder: the four results read 0
    quint16 systolic = 0;     // mmHg
    quint16 meanPressure = 0; // mmHg
    quint16 diastolic = 0;    // mmHg
    quint8 pulseRate = 0;     // bpm
};

// Bytes a frame of this type takes in the stream, from its type byte to its
// terminator's 0x0D.
constexpr qsizetype frameLength(DecodedFrame::Type type)
{
    switch (type) {
    case DecodedFrame::CuffPressure:
        return cuffPressureFrameSize;
    case DecodedFrame::CurveRestart:
        return curveRestartFrameSize;
    case DecodedFrame::Status:
        break;
    }
    return statusFrameSize;
}

// Receives from StreamDecoder every byte fed, each once, in stream order, as
// soon as it is final: the bytes of each decoded frame, and the bytes that
// belong to no frame. Concatenated, they are the stream less the decoder's
// pending bytes (none after finish()). The pointers are valid during the
// call only.
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    // A decoded frame and its frameLength(frame.type) bytes, from its type
    // byte to its 0x0D, whole even when they arrived over several feeds.
    virtual void frameDecoded(const DecodedFrame &frame, const char *bytes, qsizetype size) = 0;
    // `size` > 0 bytes that no later byte can make part of a frame. The
    // skipped bytes one call settles between two frames (or before the
    // first, or after the last) come as one span.
    virtual void bytesSkipped(const char *bytes, qsizetype size) = 0;
};

// A FrameSink made of two callables, for a caller that needs no class of
// its own: FrameSinkOf sink{[&](const DecodedFrame &, const char *, qsizetype) {...},
//                           [&](const char *, qsizetype) {...}};
template <typename OnFrame, typename OnSkipped>
class FrameSinkOf : public FrameSink
{
public:
    FrameSinkOf(OnFrame onFrame, OnSkipped onSkipped)
        : onFrame(std::move(onFrame)), onSkipped(std::move(onSkipped))
    {
    }
    void frameDecoded(const DecodedFrame &frame, const char *bytes, qsizetype size) override
    {
        onFrame(frame, bytes, size);
    }
    void bytesSkipped(const char *bytes, qsizetype size) override { onSkipped(bytes, size); }

private:
    OnFrame onFrame;
    OnSkipped onSkipped;
};

// What one feed() call did.
struct FeedResult
{
    qsizetype bufferLength = 0; // buffer length after appending, before any cut
    bool overflow = false;      // the buffer exceeded maxBufferSize and was emptied
};

// Splits the module's byte stream into frames.
//
// A frame is recognised only by its terminator 0x0F 0x0D and by the raw type
// byte at its reach (framelayout.h) before the terminator's 0x0F at index k:
// 0x01 at k-4 (cuff pressure, three digits at k-3..k-1), else 0x02 at k-4
// (curve restart), else 0x03 at k-28 (status and results). A terminator that
// matches none of these, or whose type byte would lie before the first
// byte of the buffer, is skipped and its bytes stay. Values are ASCII hex
// digits; a non-digit counts as 255 and is never rejected.
//
// The receive buffer is the stream since the last cut. feed() appends the
// bytes and decodes every complete frame, in stream order. It then cuts,
// once, everything up to and including the last decoded frame's 0x0F, so
// that frame's 0x0D stays as the buffer's first byte; bytes of an
// unfinished frame stay, and the scan resumes where it stopped, so each
// byte is examined about once however the stream is split.
//
// The buffer is never longer than maxBufferSize after a call: a feed that
// makes it longer empties it without decoding anything.
//
// No frame reaches further back than 28 bytes before its terminator, so of
// the buffer only its last heldBytes bytes are kept in memory; the rest is
// counted in length(). New bytes are scanned where the caller holds them
// and only their last heldBytes are copied, so a long run of bytes without
// a terminator costs one scan, not a copy, and never more memory.
class StreamDecoder
{
public:
    static constexpr qsizetype maxBufferSize = 10000000;
    // The most a terminator's 0x0F can need: itself and the 28 bytes before it.
    static constexpr qsizetype heldBytes = longestFrameReach + 1;

    // Appends `size` bytes and appends the frames found to `frames` (which
    // is not cleared).
    FeedResult feed(const char *data, qsizetype size, std::vector<DecodedFrame> &frames);
    FeedResult feed(const QByteArray &bytes, std::vector<DecodedFrame> &frames)
    {
        return feed(bytes.constData(), bytes.size(), frames);
    }
    // The same decoding, handing `sink` the frames with their bytes and the
    // bytes skipped, in stream order (see FrameSink). The bytes of a frame
    // or span that began in an earlier feed are copied together from the
    // held bytes and `data`; all others are handed where `data` holds them.
    FeedResult feed(const char *data, qsizetype size, FrameSink &sink);
    FeedResult feed(const QByteArray &bytes, FrameSink &sink)
    {
        return feed(bytes.constData(), bytes.size(), sink);
    }

    // The stream ended: its pending bytes can complete no frame any more and
    // are skipped (handed to `sink`, if given), and the decoder starts again
    // on an empty buffer. The counters go on.
    void finish(FrameSink &sink);
    void finish();

    // Length of the receive buffer.
    qsizetype length() const { return bufferLength; }
    // The last min(length(), heldBytes) bytes of the receive buffer: the
    // whole buffer when it is that short.
    QByteArray buffer() const { return QByteArray(receiveBuffer.data(), int(heldCount)); }
    // Index in the buffer at which the next search for a terminator starts.
    qsizetype position() const { return scanPosition; }

    // Line counters since construction. Every byte fed is in exactly one
    // of three places: in a decoded frame (frameLength() of its type), still
    // pending, or skipped. Pending are the buffer's last bytes (at most
    // heldBytes, without the 0x0D of a frame already decoded) that the
    // next bytes may still complete into a frame; a byte further back
    // belongs to no frame and is skipped for good, as are the bytes an
    // overflow drops. So skippedBytes() only grows, and is the same however
    // the stream was split into feeds.
    quint64 framesDecoded() const { return decodedCount; }
    quint64 bytesFed() const { return fedCount; }
    qsizetype pendingBytes() const
    {
        return std::min<qsizetype>(bufferLength - (leadsWithFrameEnd ? 1 : 0), heldBytes);
    }
    quint64 skippedBytes() const { return fedCount - decodedFrameBytes - quint64(pendingBytes()); }

private:
    template <typename Out>
    FeedResult feedInto(const char *data, qsizetype size, Out &out);
    // Hands `give` the buffer's bytes [from, to), buffer indices of a feed
    // that found the buffer oldLength bytes long and got `incoming`, as one
    // piece. `from` is not before the held bytes.
    template <typename Give>
    void withBytes(const quint8 *incoming, qsizetype oldLength, qsizetype from, qsizetype to,
                   Give give) const;
    // Hands out as skipped the bytes from out.handed up to `to`.
    template <typename Out>
    void handSkipped(Out &out, const quint8 *incoming, qsizetype oldLength, qsizetype to) const;

    // The statusFrameReach bytes before the 0x0F at buffer index q (q >=
    // oldLength - 1) and that 0x0F, gathered from the held and the new
    // bytes into `window`; returns where the 0x0F stands in it.
    const quint8 *gatherReach(const quint8 *incoming, qsizetype oldLength, qsizetype q,
                              std::array<quint8, heldBytes> &window) const;

    std::array<char, heldBytes> receiveBuffer{}; // the buffer's last heldCount bytes
    qsizetype heldCount = 0;
    qsizetype bufferLength = 0;
    qsizetype scanPosition = 0;
    bool leadsWithFrameEnd = false; // the buffer's first byte is a decoded frame's 0x0D
    quint64 fedCount = 0;
    quint64 decodedCount = 0;
    quint64 decodedFrameBytes = 0;
};

#endif // STREAMDECODER_H

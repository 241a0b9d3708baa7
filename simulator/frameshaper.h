#ifndef FRAMESHAPER_H
#define FRAMESHAPER_H

// How the virtual module's frames are cut into writes on the line: as they
// come, or with faults that a real line and adapter produce, for testing
// the console's receive path. Plain code; the caller does the writing and
// the timing.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <random>
#include <vector>

struct FrameShaperOptions
{
    // Up to this many noise bytes (uniformly 0..noise) before each frame.
    // Noise bytes are printable ASCII (0x20..0x7E): never a type byte
    // 0x01..0x03 and never 0x0F or 0x0D, so noise can neither complete nor
    // fake a frame, and every frame after it still decodes.
    int noise = 0;
    // Cut each write at a random point inside its last frame; the rest of
    // that frame goes out with the next write.
    bool split = false;
    // Frames gathered into one write.
    int burst = 1;
    quint32 seed = 1;
};

// One write for the line, and the frames whose last byte it carries.
struct ShapedChunk
{
    QByteArray bytes;
    std::vector<quint8> completedTypes; // type byte of each frame it completes, in order
    std::vector<qsizetype> completedEnds; // where each of them ends: offset in bytes just past its last byte
};

class FrameShaper
{
public:
    explicit FrameShaper(const FrameShaperOptions &options = FrameShaperOptions());

    // Queues one frame (noise is put before it) and returns what is to be
    // written now: nothing while a burst is filling, else one chunk.
    std::optional<ShapedChunk> push(const QByteArray &frame);
    // Everything held back (a burst not yet full, the tail of a split
    // frame) as one chunk, empty when nothing is held. Call it when no
    // frame has come for a while, so the last frames are not kept back.
    ShapedChunk flush();
    bool holdsBytes() const { return !pending.isEmpty(); }
    quint64 noiseBytes() const { return noiseCount; }

private:
    ShapedChunk take(qsizetype size);

    struct FrameEnd
    {
        qint64 end; // stream offset just past the frame's last byte
        quint8 type;
    };

    FrameShaperOptions options;
    std::mt19937 random;
    QByteArray pending;          // bytes not handed out yet
    qint64 pendingStart = 0;     // stream offset of pending[0]
    std::vector<FrameEnd> ends;  // frames whose end is still pending
    int framesInBurst = 0;
    qsizetype lastUnitStart = 0; // where the last frame's noise begins in pending
    quint64 noiseCount = 0;
};

#endif // FRAMESHAPER_H

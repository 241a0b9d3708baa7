/*
 * Queues each frame, with random printable noise in front, and hands the queue out in chunks: push
 * waits for a full burst and may cut inside its last frame, then take slices off the front and
 * lists the frames whose last byte the slice carries, matched through the stream offsets kept in
 * ends.
 */
#include "frameshaper.h"

#include <algorithm>

FrameShaper::FrameShaper(const FrameShaperOptions &opts)
    : options(opts)
    , random(opts.seed)
{
    options.noise = std::max(0, options.noise);
    options.burst = std::max(1, options.burst);
}

std::optional<ShapedChunk> FrameShaper::push(const QByteArray &frame)
{
    // Set before the noise is added, so a split can also cut inside this frame's noise.
    lastUnitStart = pending.size();
    if (options.noise > 0) {
        const int count = std::uniform_int_distribution<int>(0, options.noise)(random);
        std::uniform_int_distribution<int> printable(0x20, 0x7E);
        for (int i = 0; i < count; ++i)
            pending.append(char(printable(random)));
        noiseCount += quint64(count);
    }
    pending.append(frame);
    if (!frame.isEmpty())
        ends.push_back({pendingStart + pending.size(), quint8(frame.at(0))});

    if (++framesInBurst < options.burst)
        return std::nullopt;
    framesInBurst = 0;

    qsizetype size = pending.size();
    if (options.split && size - lastUnitStart > 1) {
        // Somewhere inside the last frame (with its noise), never empty on
        // either side of the cut within that frame.
        size = std::uniform_int_distribution<qsizetype>(lastUnitStart + 1, size - 1)(random);
    }
    return take(size);
}

ShapedChunk FrameShaper::flush()
{
    framesInBurst = 0;
    return take(pending.size());
}

ShapedChunk FrameShaper::take(qsizetype size)
{
    ShapedChunk chunk;
    chunk.bytes = pending.left(int(size));
    pending.remove(0, int(size));
    pendingStart += size;
    lastUnitStart = 0;
    auto done = ends.begin();
    while (done != ends.end() && done->end <= pendingStart) {
        chunk.completedTypes.push_back(done->type);
        // Offset within this chunk: with pendingStart at 16 after taking 6 bytes, a frame ending
        // at stream offset 14 ends at 14 - 10 = 4.
        chunk.completedEnds.push_back(qsizetype(done->end - (pendingStart - size)));
        ++done;
    }
    ends.erase(ends.begin(), done);
    return chunk;
}

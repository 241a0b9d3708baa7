#ifndef SENDLEDGER_H
#define SENDLEDGER_H

// What became of each frame the virtual module produced: sent (the line's
// system end took its last byte) or dropped, and why. Plain code: the line
// reports, in order, how many of the bytes it queued it sent or discarded.

#include "frameshaper.h"

#include <QtGlobal>

#include <array>
#include <deque>

class SendLedger
{
public:
    enum class Drop {
        NoReader,     // no console had the pseudo-terminal open
        LineDown,     // the serial device was closed (failed, being reopened)
        Backlog,      // the console was not reading: the line's queue was full
        ClosedQueued, // queued, then the console closed the line before taking them
        UnsentAtExit, // still queued when nibp-sim stopped
    };
    static constexpr int dropKinds = 5;

    struct Sent
    {
        quint64 cuffPressure = 0;
        quint64 curveRestart = 0;
        quint64 status = 0;
        quint64 cuffSinceRestart = 0; // cuff pressure frames since the last curve restart sent
        quint64 total() const { return cuffPressure + curveRestart + status; }
    };

    // `chunk` is handed to the line: its frames wait for their bytes to be
    // sent. Called before the write, as the line may send at once.
    void offered(const ShapedChunk &chunk);
    // The line did not take the chunk offered last: its frames are dropped.
    void refused(const ShapedChunk &chunk, Drop why);
    // Frames that were never handed to the line, for the same reason.
    void dropped(quint64 frames, Drop why);
    // The next `bytes` of the queue went out, or were thrown away.
    void sent(qint64 bytes);
    void discarded(qint64 bytes);
    // Everything still queued counts as never sent.
    void finish();

    const Sent &sentFrames() const { return sentCounts; }
    quint64 droppedFrames(Drop why) const { return dropCounts[std::size_t(why)]; }
    // Frames waiting in the line's queue.
    std::size_t queuedFrames() const { return waiting.size(); }

private:
    void settle(qint64 bytes, bool wentOut);
    void countSent(quint8 type);

    struct Waiting
    {
        qint64 end; // queue offset just past the frame's last byte
        quint8 type;
    };
    std::deque<Waiting> waiting;
    qint64 queuedBytes = 0;  // offset past the last byte queued
    qint64 settledBytes = 0; // offset past the last byte sent or discarded
    Sent sentCounts;
    std::array<quint64, dropKinds> dropCounts{};
};

#endif // SENDLEDGER_H

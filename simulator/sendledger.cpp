/*
 * Keeps, for each frame offered to the line, the queue offset just past its last byte; sent() and
 * discarded() advance settledBytes in the order the line reports, and each frame whose end that
 * offset reaches is counted as sent or as dropped with ClosedQueued.
 */
#include "sendledger.h"

#include "moduleprotocol.h"

#include <algorithm>

void SendLedger::offered(const ShapedChunk &chunk)
{
    for (std::size_t i = 0; i < chunk.completedTypes.size(); ++i)
        waiting.push_back({queuedBytes + chunk.completedEnds[i], chunk.completedTypes[i]});
    queuedBytes += chunk.bytes.size();
}

void SendLedger::refused(const ShapedChunk &chunk, Drop why)
{
    const std::size_t frames = std::min(waiting.size(), chunk.completedTypes.size());
    // The refused chunk was offered last, so its frames are the newest ones, at the back of
    // waiting.
    waiting.erase(waiting.end() - std::ptrdiff_t(frames), waiting.end());
    queuedBytes = std::max(settledBytes, queuedBytes - qint64(chunk.bytes.size()));
    dropped(frames, why);
}

void SendLedger::dropped(quint64 frames, Drop why)
{
    dropCounts[std::size_t(why)] += frames;
}

void SendLedger::sent(qint64 bytes)
{
    settle(bytes, true);
}

void SendLedger::discarded(qint64 bytes)
{
    settle(bytes, false);
}

void SendLedger::finish()
{
    dropped(waiting.size(), Drop::UnsentAtExit);
    waiting.clear();
    settledBytes = queuedBytes;
}

// A frame is sent when its last byte is: one cut short by a discard is not.
void SendLedger::settle(qint64 bytes, bool wentOut)
{
    // Clamped to what was queued: with 100 settled, 120 queued and 30 reported, settledBytes
    // becomes 120, not 130.
    settledBytes = std::min(queuedBytes, settledBytes + std::max<qint64>(0, bytes));
    while (!waiting.empty() && waiting.front().end <= settledBytes) {
        if (wentOut)
            countSent(waiting.front().type);
        else
            dropped(1, Drop::ClosedQueued);
        waiting.pop_front();
    }
}

void SendLedger::countSent(quint8 type)
{
    switch (type) {
    case cuffPressureFrameType:
        ++sentCounts.cuffPressure;
        ++sentCounts.cuffSinceRestart;
        break;
    case curveRestartFrameType:
        ++sentCounts.curveRestart;
        sentCounts.cuffSinceRestart = 0;
        break;
    case statusFrameType:
        ++sentCounts.status;
        break;
    default:
        break;
    }
}

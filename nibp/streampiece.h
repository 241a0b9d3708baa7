#ifndef STREAMPIECE_H
#define STREAMPIECE_H

// Kept apart from streamdecoder.h: a sink defined where the decoder is
// compiled lets the compiler guess it at every handing call, which slows
// the handing feed for every other sink.

#include "streamdecoder.h"

#include <QByteArray>

#include <vector>

// A span of the received stream as the decoder settled it: a decoded frame
// and its bytes, or bytes that belong to no frame.
struct StreamPiece
{
    QByteArray bytes;
    bool isFrame = false;
    DecodedFrame frame; // isFrame only
};

// A FrameSink that keeps what it is handed: each piece with a copy of its
// bytes, and the frames alone (in the same order) beside them.
class StreamPieceSink : public FrameSink
{
public:
    StreamPieceSink(std::vector<StreamPiece> &pieces, std::vector<DecodedFrame> &frames)
        : pieces(pieces), frames(frames)
    {
    }
    void frameDecoded(const DecodedFrame &frame, const char *bytes, qsizetype size) override;
    void bytesSkipped(const char *bytes, qsizetype size) override;

private:
    std::vector<StreamPiece> &pieces;
    std::vector<DecodedFrame> &frames;
};

#endif // STREAMPIECE_H

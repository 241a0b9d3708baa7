/*
 * Keeps each handed span as a piece with a copy of its bytes, and each frame also in a separate
 * list, in order.
 */
#include "streampiece.h"

void StreamPieceSink::frameDecoded(const DecodedFrame &frame, const char *bytes, qsizetype size)
{
    frames.push_back(frame);
    pieces.push_back(StreamPiece{QByteArray(bytes, int(size)), true, frame});
}

void StreamPieceSink::bytesSkipped(const char *bytes, qsizetype size)
{
    pieces.push_back(StreamPiece{QByteArray(bytes, int(size)), false, DecodedFrame()});
}

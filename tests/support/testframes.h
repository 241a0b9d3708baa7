#ifndef TESTFRAMES_H
#define TESTFRAMES_H

// Frames as bytes for tests and benchmarks. The receive frames are written
// out byte by byte, independent of the virtual module's frame builders, so
// that a digit position can hold any byte.

#include "commandtable.h"

#include <QByteArray>

// The 7 bytes of a command frame, as the host writes them.
QByteArray commandFrameBytes(NibpCommand command);

// 0x01, three digit bytes (any bytes: "1A5", " 12"), 0x0F 0x0D.
QByteArray cuffFrame(const char *digits);
// 0x01, `mmHg` (0..999) as three decimal digits, 0x0F 0x0D.
QByteArray cuffFrame(int mmHg);
// 0x02, three bytes that are not examined, 0x0F 0x0D.
QByteArray restartFrame(const char *filler = "---");
// The 30-byte status frame: 0x03, `body` (offsets 1..27, 27 bytes), 0x0F 0x0D.
QByteArray statusFrame(const char *body);

#endif // TESTFRAMES_H

#ifndef TRAFFICMEANING_H
#define TRAFFICMEANING_H

// The traffic of a session as the operator reads it: the received stream
// cut into the module's frames (and the bytes that belong to none), the
// written chunks as command frames, each with what it means.

#include "capturefile.h"
#include "nibpclass.h"
#include "streamdecoder.h"
#include "streampiece.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct TrafficRow
{
    enum Kind : quint8 {
        Frame,        // rx: a frame of the module; `frame` says what it carries
        Skipped,      // rx: bytes that belong to no frame
        Command,      // tx: one of the nine command frames; `command` says which
        UnknownWrite, // tx: bytes that are no command frame
        Alarm,        // no bytes: a safety alarm the console raised; `note` says which
        SessionStart, // a port session began: `note` names its port and line
    };

    qint64 micros = 0; // time of the chunk that completed the row
    CaptureDirection direction = CaptureDirection::Rx;
    Kind kind = Frame;
    QByteArray bytes;
    DecodedFrame frame;
    NibpCommand command = NibpCommand::StartManualMeasurement;
    // When the row's session began, ms since the epoch (0: not known):
    // `micros` counts from there.
    qint64 sessionStart = 0;
    QString note; // SessionStart: "/dev/pts/3 · 9600 8N1"; Alarm: its text

    // "袖带压 120 mmHg", "曲线重启", "状态：..." , the command's name,
    // "跳过的字节 ..." and so on; for a session's start
    // "—— /dev/pts/3 · 9600 8N1 · 2026-12-13 14:02:11 ——" (local time).
    QString meaning() const;
    // The wall-clock time of the row, "2026-12-13 14:02:11.042" (local
    // time); empty when the session's start is not known.
    QString wallClockText() const;
};

// What a received frame means: "袖带压 120 mmHg", "曲线重启", or the status
// frame's fields.
QString frameMeaning(const DecodedFrame &frame);

// The rows of a session's traffic. Received bytes come as the session's
// decoder cut them (PortSession::streamCut): each piece is a row, a frame
// whole even when its bytes came in several chunks. Written bytes come as
// the chunks written.
class TrafficSplitter
{
public:
    // Appends a row for each piece, stamped `micros`, to `rows`.
    static void received(qint64 micros, const std::vector<StreamPiece> &pieces, std::vector<TrafficRow> &rows);
    // Appends the row of one written chunk: a command frame, or bytes that
    // are none.
    static void sent(qint64 micros, const QByteArray &bytes, std::vector<TrafficRow> &rows);
};

#endif // TRAFFICMEANING_H

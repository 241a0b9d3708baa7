#ifndef TRAFFICMEANING_H
#define TRAFFICMEANING_H

// The traffic of a session as the operator reads it: the received stream
// cut into the module's frames (and the bytes that belong to none), the
// written chunks as command frames, each with what it means.

#include "capturefile.h"
#include "nibpclass.h"
#include "streamdecoder.h"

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
    };

    qint64 micros = 0; // time of the chunk that completed the row
    CaptureDirection direction = CaptureDirection::Rx;
    Kind kind = Frame;
    QByteArray bytes;
    DecodedFrame frame;
    NibpCommand command = NibpCommand::StartManualMeasurement;
    QString note; // Alarm: its text

    // "袖带压 120 mmHg", "曲线重启", "状态：..." , the command's name,
    // "跳过的字节 ..." and so on.
    QString meaning() const;
};

// What a received frame means: "袖带压 120 mmHg", "曲线重启", or the status
// frame's fields.
QString frameMeaning(const DecodedFrame &frame);

// Cuts a session's chunks into rows. Received bytes are cut by the same
// rule the console decodes by: a frame ends with 0x0F 0x0D and its raw type
// byte stands 4 (types 1 and 2) or 28 (type 3) bytes before the 0x0F.
// Bytes before a frame that are no part of it, and bytes that no later
// terminator can reach any more (more than 28 bytes before the newest byte),
// become a skipped row.
class TrafficSplitter
{
public:
    // Appends the rows completed by this chunk to `rows`.
    void feed(qint64 micros, CaptureDirection direction, const QByteArray &bytes,
              std::vector<TrafficRow> &rows);
    // The session ended: what is still held becomes a skipped row.
    void finish(qint64 micros, std::vector<TrafficRow> &rows);
    // Bytes received but not yet part of a row.
    qsizetype pendingBytes() const { return pending.size(); }

private:
    void feedRx(qint64 micros, const QByteArray &bytes, std::vector<TrafficRow> &rows);
    static void addSkipped(qint64 micros, const char *data, qsizetype size, std::vector<TrafficRow> &rows);

    QByteArray pending;      // received bytes not in a row yet
    qsizetype scanFrom = 0;  // where the search for a terminator resumes in `pending`
};

#endif // TRAFFICMEANING_H

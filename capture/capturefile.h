#ifndef CAPTUREFILE_H
#define CAPTUREFILE_H

// The capture file: one serial session as CSV, one row per chunk of bytes
// read from or written to the port. docs/CAPTURE-FORMAT.md describes it
// for other tools.
//
//   # nibp-capture 1; port=/dev/ttyUSB0; settings=115200 8N1; start=2026-12-12T16:21:15.123+01:00; console=1.0.0
//   time_s,direction,bytes
//   0.000000,tx,88010000000199
//   0.021374,rx,013132300f0d
//
// time_s is the monotonic time since the session's start, in seconds with
// exactly six decimals (microseconds), never decreasing from row to row;
// direction is rx (module to console) or tx (console to module); bytes is
// the chunk in lowercase hexadecimal, two digits a byte, possibly empty.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <memory>

enum class CaptureDirection : quint8 { Rx, Tx };

// What the first line of a capture file says about its session.
struct CaptureHeader
{
    QString port;       // the port's name or path
    QString settings;   // e.g. "115200 8N1", "9600 8N1 RTS/CTS"
    QDateTime start;    // when the port was opened
    QString console;    // version of the program that wrote the file
};

struct CaptureRecord
{
    qint64 micros = 0;  // since the session's start
    CaptureDirection direction = CaptureDirection::Rx;
    QByteArray bytes;
};

// The two lines every capture file begins with, each with its '\n'.
QByteArray formatCaptureHeader(const CaptureHeader &header);
// One row, with its '\n', appended to `out`.
void appendCaptureRow(QByteArray &out, qint64 micros, CaptureDirection direction,
                      const char *data, qsizetype size);
inline const char *directionName(CaptureDirection direction)
{
    return direction == CaptureDirection::Rx ? "rx" : "tx";
}

// Reads a capture file row by row, so a file of any size takes little
// memory. Any line that breaks the format stops the reading with an error
// naming the line; so does a last line without its '\n', which a writer
// cut off mid-row (a full disk, a crash) leaves behind.
class CaptureReader
{
public:
    CaptureReader();
    ~CaptureReader();

    // Opens `path` and reads its two first lines. False: see error().
    bool open(const QString &path);
    const CaptureHeader &header() const { return fileHeader; }

    // The next row into `record`. False at the end of the file or on a
    // malformed line; error() tells which.
    bool next(CaptureRecord &record);

    // Empty while all is well: "FILE:LINE: what is wrong".
    QString error() const { return message; }
    // Number of the line read last (1 is the comment line).
    qint64 lineNumber() const { return line; }

private:
    bool fail(const QString &what);
    static QString cutShort();

    std::unique_ptr<QFile> file;
    QString path;
    CaptureHeader fileHeader;
    QString message;
    qint64 line = 0;
    qint64 lastMicros = 0;
};

Q_DECLARE_METATYPE(CaptureDirection)
Q_DECLARE_METATYPE(CaptureHeader)

#endif // CAPTUREFILE_H

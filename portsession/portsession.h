#ifndef PORTSESSION_H
#define PORTSESSION_H

#include "closereason.h"
#include "commandtable.h"
#include "serialline.h"
#include "streamdecoder.h"
#include "streampiece.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QMetaType>
#include <QSerialPort>

#include <vector>

// One port and what passes over it, from opening to closing: the one place
// where a serial port is opened, read, written and closed, for the console's
// window and for nibp-cli alike. It owns the port and the stream decoder,
// the one decoding of the received stream; every opening starts a fresh
// decoder, so no bytes of one session reach the next. Everything else (the
// window's record and curve, the recorder, the record keeper, the traffic
// monitor, the status bar) listens to its signals. Times are microseconds
// since the session opened.
class PortSession : public QObject
{
    Q_OBJECT

public:
    explicit PortSession(QObject *parent = nullptr);
    ~PortSession() override;

    // Opens the port with `settings`. On failure, returns false with
    // errorString() and emits closed(OpenFailed, message).
    bool open(const SerialSettings &settings);
    // Ends the session for `reason`; nothing when no session is open.
    void close(CloseReason reason = CloseReason::Operator);
    bool isOpen() const { return serialPort->isOpen(); }

    // Writes the frame of `command`; true when the port took all of it.
    bool send(NibpCommand command);

    // The reason for the last failure to open, or why the line was lost,
    // in the operator's words.
    QString errorString() const { return lastError; }
    // The system's own text of the port's last error where it says
    // something, taken before the port was closed; else empty.
    QString systemErrorText() const { return systemError; }
    const SerialSettings &settings() const { return lineSettings; }
    // The device path of the port ("/dev/ttyUSB0" for "ttyUSB0").
    QString devicePath() const;
    // When the session opened, and the time since then.
    QDateTime startTime() const { return openedAt; }
    qint64 elapsedMicros() const;

    const QSerialPort &port() const { return *serialPort; }
    QSerialPort &port() { return *serialPort; }
    const StreamDecoder &decoder() const { return streamDecoder; }
    // The frames of the latest chunk and what decoding it did, valid until
    // the next chunk: for a listener that reads them on framesDecoded().
    const std::vector<DecodedFrame> &latestFrames() const { return frames; }
    const FeedResult &latestFeed() const { return feedResult; }

signals:
    void opened(const SerialSettings &settings);
    // The port is already closed when this is emitted. `message` says why
    // for a lost line or a failed opening, in the operator's words.
    void closed(CloseReason reason, const QString &message);
    // Each chunk read from the port, before it is decoded.
    void bytesReceived(qint64 micros, const QByteArray &bytes);
    // The frames decoded from one chunk, in stream order (possibly none).
    void framesDecoded(qint64 micros, const std::vector<DecodedFrame> &frames);
    // The same decoding with the bytes: every byte received, once, in
    // stream order, either in a decoded frame or in a skipped span. A frame
    // whose bytes came over several chunks comes whole with the chunk that
    // completes it; bytes the decoder still holds at the close come as
    // skipped just before closed(). Emitted before framesDecoded(), and
    // only when there is a piece and a receiver: the pieces cost a copy of
    // every byte, which the session spares when no one listens.
    void streamCut(qint64 micros, const std::vector<StreamPiece> &pieces);
    // Each chunk written, whole or not.
    void bytesSent(qint64 micros, const QByteArray &bytes);
    // A command's frame went out whole.
    void commandSent(qint64 micros, NibpCommand command);

private:
    void readChunk();
    void portError(QSerialPort::SerialPortError error);
    void end(CloseReason reason, const QString &message);
    bool cutting() const;

    QSerialPort *serialPort; // child of this object
    StreamDecoder streamDecoder;
    std::vector<DecodedFrame> frames; // reused by each read
    std::vector<StreamPiece> pieces;  // reused by each read
    FeedResult feedResult;
    SerialSettings lineSettings;
    QDateTime openedAt;
    QElapsedTimer clock;
    QString lastError;
    QString systemError;
};

Q_DECLARE_METATYPE(CloseReason)
Q_DECLARE_METATYPE(NibpCommand)
Q_DECLARE_METATYPE(SerialSettings)
Q_DECLARE_METATYPE(std::vector<DecodedFrame>)
Q_DECLARE_METATYPE(std::vector<StreamPiece>)

#endif // PORTSESSION_H

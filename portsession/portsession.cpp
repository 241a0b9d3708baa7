#include "portsession.h"

#include "portmessages.h"

#include <QMetaMethod>

PortSession::PortSession(QObject *parent)
    : QObject(parent)
    , serialPort(new QSerialPort(this))
{
    connect(serialPort, &QSerialPort::readyRead, this, &PortSession::readChunk);
    connect(serialPort, &QSerialPort::errorOccurred, this, &PortSession::portError);
}

PortSession::~PortSession()
{
    // The port goes with this object's children; it must not call back.
    disconnect(serialPort, nullptr, this, nullptr);
}

bool PortSession::open(const SerialSettings &settings)
{
    close(CloseReason::Operator);
    lineSettings = settings;
    applySerialSettings(*serialPort, settings);
    streamDecoder = StreamDecoder();
    if (!serialPort->open(QIODevice::ReadWrite)) {
        lastError = openFailureMessage(*serialPort);
        systemError = meaningfulErrorText(*serialPort);
        emit closed(CloseReason::OpenFailed, lastError);
        return false;
    }
    lastError.clear();
    systemError.clear();
    openedAt = QDateTime::currentDateTime();
    clock.start();
    emit opened(lineSettings);
    return true;
}

void PortSession::close(CloseReason reason)
{
    end(reason, QString());
}

void PortSession::end(CloseReason reason, const QString &message)
{
    if (!serialPort->isOpen())
        return;
    serialPort->close();
    if (cutting()) {
        std::vector<DecodedFrame> none;
        pieces.clear();
        StreamPieceSink sink(pieces, none);
        streamDecoder.finish(sink);
        if (!pieces.empty())
            emit streamCut(elapsedMicros(), pieces);
    }
    // A frame cut off by the closing must not be completed by the next
    // session's bytes.
    streamDecoder = StreamDecoder();
    emit closed(reason, message);
}

bool PortSession::send(NibpCommand command)
{
    if (!serialPort->isOpen())
        return false;
    const CommandFrame &frame = commandEntry(command).frame;
    const QByteArray bytes(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
    const bool whole = serialPort->write(bytes) == bytes.size();
    const qint64 micros = elapsedMicros();
    emit bytesSent(micros, bytes);
    if (whole)
        emit commandSent(micros, command);
    return whole;
}

QString PortSession::devicePath() const
{
    return portDevicePath(serialPort->portName());
}

qint64 PortSession::elapsedMicros() const
{
    return clock.isValid() ? clock.nsecsElapsed() / 1000 : 0;
}

void PortSession::readChunk()
{
    // read() of all that is buffered hands over the port's buffered chunk
    // as it is; readAll() allocates 64 KiB for every read and copies into it.
    const QByteArray bytes = serialPort->read(serialPort->bytesAvailable());
    const qint64 micros = elapsedMicros();
    emit bytesReceived(micros, bytes);
    frames.clear();
    if (cutting()) {
        pieces.clear();
        StreamPieceSink sink(pieces, frames);
        feedResult = streamDecoder.feed(bytes, sink);
        if (!pieces.empty())
            emit streamCut(micros, pieces);
    } else {
        feedResult = streamDecoder.feed(bytes, frames);
    }
    emit framesDecoded(micros, frames);
}

bool PortSession::cutting() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&PortSession::streamCut);
    return isSignalConnected(signal);
}

void PortSession::portError(QSerialPort::SerialPortError error)
{
    // A pulled USB adapter reports ResourceError; a pseudo-terminal whose
    // other end went away fails every read and write while it stays open.
    if (!lineLostError(error) || !serialPort->isOpen())
        return;
    lastError = lineLostMessage(*serialPort);
    systemError = meaningfulErrorText(*serialPort);
    end(CloseReason::LineLost, lastError);
}

#ifndef PORTMESSAGES_H
#define PORTMESSAGES_H

#include <QSerialPort>
#include <QString>

// Texts of the message boxes that report a failing port, in words an
// operator understands: what happened, to which port, and what to do. The
// system's own text is added as a detail where it says something; a stale
// one (the "Inappropriate ioctl for device" a hung-up line leaves behind)
// is not.

// Whether `error` means the line of an open port is gone: the device was
// removed (ResourceError), or the other end closed a pseudo-terminal, which
// then fails every read or write.
bool lineLostError(QSerialPort::SerialPortError error);

// The line of an open port was lost (device removed, other end closed).
QString lineLostMessage(const QSerialPort &port);

// Why a line is lost, as a clause: "the device was removed or the other
// end closed the line".
QString lineLostCause();

// The port's own error text where it says something, else empty: after a
// hang-up the port reports whatever errno an earlier call left.
QString meaningfulErrorText(const QSerialPort &port);

// The port could not be opened; `port` still holds the failure. Tells a
// port held by another program and a path too long for its lock file
// apart from a missing permission.
QString openFailureMessage(const QSerialPort &port);

// The device path of a port name as QSerialPort opens it: "ttyUSB0" is
// "/dev/ttyUSB0", a path stays as it is.
QString portDevicePath(const QString &portName);

// The lock file QSerialPort takes for a port ("/var/lock/LCK..ttyUSB0"), in
// the first lock directory it would use; empty when none is usable.
QString portLockFilePath(const QString &portName);

#endif // PORTMESSAGES_H

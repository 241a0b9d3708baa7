/*
 * Turns QSerialPort open and line failures into messages for the user, all translated under the
 * context "PortMessages". openFailureMessage picks a message by the port's error code and, for
 * permission errors, by its exact error text. Lock conflicts go to lockedPortMessage, which
 * rebuilds the lock file's name and directory through lockFileName and portLockFilePath to tell
 * apart a too-long name, this process, another process and a file that cannot be created. Every
 * system text passes through saysNothing, so texts that explain nothing are left out.
 */
#include "portmessages.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSerialPort>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PortMessages", text);
}

QString systemText(int error)
{
    // The comparisons in saysNothing and openFailureMessage match only when the port's error text
    // is this same strerror text.
    return QString::fromLocal8Bit(std::strerror(error));
}

// After a hang-up the port reports whatever errno an earlier call left,
// typically ENOTTY from a terminal ioctl, or no error at all.
bool saysNothing(const QString &text)
{
    // Built once, on the first call. The null QString makes an empty errorString count as saying
    // nothing.
    static const QStringList nothing{
        QString(), systemText(0), systemText(ENOTTY), systemText(EINTR), systemText(EAGAIN),
        QStringLiteral("Unknown error"),
    };
    return nothing.contains(text);
}

// The system's text, as a last paragraph, unless it says nothing.
QString detail(const QString &text)
{
    if (saysNothing(text))
        return QString();
    // For example "Input/output error" becomes a blank line, then "System message: Input/output
    // error".
    return QLatin1String("\n\n") + tr("System message: %1").arg(text);
}

// The name QSerialPort gives the lock file: the device path without
// "/dev/", every '/' turned into '_', after "LCK..".
QString lockFileName(const QString &portName)
{
    // "ttyUSB0" becomes "/dev/ttyUSB0", then "LCK..ttyUSB0"; "/dev/serial/by-id/x" becomes
    // "LCK..serial_by-id_x".
    QString name = portDevicePath(portName);
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QLatin1String("LCK..") + name;
}

QString lockedPortMessage(const QString &port, const QString &portName)
{
    const QString lockPath = portLockFilePath(portName);
    const QString name = lockFileName(portName);
    // With no usable lock directory, the name limit is checked against /var/lock.
    const QString directory = lockPath.isEmpty() ? QStringLiteral("/var/lock") : QFileInfo(lockPath).path();
    const long nameMax = ::pathconf(QFile::encodeName(directory).constData(), _PC_NAME_MAX);
    // pathconf returns -1 when the limit is unknown or the directory is missing, so NAME_MAX is
    // used then.
    const long limit = nameMax > 0 ? nameMax : NAME_MAX;
    // The limit counts bytes, so the name is measured in its encoded form, not in QChars.
    if (QFile::encodeName(name).size() > limit) {
        return tr("%1 cannot be opened: its path is too long. The port's lock file is named "
                  "after the whole path (%2 characters), but file names in %3 may have at most "
                  "%4. Reach the device through a shorter path, for example a short link to it.")
            .arg(port)
            .arg(QFile::encodeName(name).size())
            .arg(directory)
            .arg(limit);
    }
    qint64 pid = 0;
    QString host;
    QString application;
    // getLockInfo fails when the file is missing or unreadable; the message then falls through to
    // the one below.
    if (!lockPath.isEmpty() && QLockFile(lockPath).getLockInfo(&pid, &host, &application)) {
        const QString program = QFileInfo(application).fileName();
        // The lock holder's process ID is our own, so this program already holds the port.
        if (pid == qint64(::getpid())) {
            return tr("%1 is already open in this program. Close it there first.").arg(port);
        }
        return tr("%1 is in use: another program holds it (process %2, %3). Close that "
                  "program or choose another port.\n\nLock file: %4")
            .arg(port)
            .arg(pid)
            .arg(program.isEmpty() ? tr("name unknown") : program)
            .arg(lockPath);
    }
    return tr("%1 cannot be opened: its lock file %2 cannot be created.").arg(port, lockPath);
}

} // namespace

QString portDevicePath(const QString &portName)
{
    // Absolute paths and paths starting with "./" or "../" stay as given; "ttyS0" becomes
    // "/dev/ttyS0".
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./"))
        || portName.startsWith(QLatin1String("../")))
        return portName;
    return QLatin1String("/dev/") + portName;
}

QString portLockFilePath(const QString &portName)
{
    // The directories QSerialPort tries, in its order: the first readable one
    // that holds the file already or is writable.
    static const char *const directories[] = {
        "/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
        "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock",
    };
    const QString name = lockFileName(portName);
    for (const char *directory : directories) {
        const QString path = QLatin1String(directory) + QLatin1Char('/') + name;
        const QFileInfo info{QString::fromLatin1(directory)};
        // A directory qualifies when it is readable and either already holds the file or can take
        // a new one; if none qualifies, the result is empty.
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return QString();
}

bool lineLostError(QSerialPort::SerialPortError error)
{
    // Only these three errors count as a lost line; any other error is not reported this way.
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        || error == QSerialPort::WriteError;
}

QString lineLostCause()
{
    return tr("the device was removed or the other end closed the line");
}

QString meaningfulErrorText(const QSerialPort &port)
{
    const QString text = port.errorString();
    return saysNothing(text) ? QString() : text;
}

QString lineLostMessage(const QSerialPort &port)
{
    // The two-argument arg fills %1 and %2 in one pass, so a '%' inside the path is never taken as
    // a marker.
    return tr("The connection on %1 was lost: %2. The port is closed now; open it again once the "
              "device is back.")
               .arg(portDevicePath(port.portName()), lineLostCause())
        + detail(port.errorString());
}

QString openFailureMessage(const QSerialPort &port)
{
    const QString portName = port.portName();
    // Checked first, since an empty name would otherwise read as "/dev/".
    if (portName.isEmpty())
        return tr("No serial port is chosen. Choose one in 串口设置 (port settings) and try again.");
    const QString path = portDevicePath(portName);
    const QString text = port.errorString();

    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return tr("%1 was not found: the device is not connected, or the name is wrong.").arg(path)
            + detail(text);
    case QSerialPort::PermissionError:
        // QSerialPort's own texts for its lock file; the rest come from the system.
        if (text == QLatin1String("Permission error while locking the device"))
            return lockedPortMessage(path, portName);
        if (text == QLatin1String("Permission error while creating lock file"))
            return tr("%1 cannot be opened: no folder for serial port lock files (such as "
                      "/var/lock or /run/lock) can be written.")
                .arg(path);
        // EBUSY here means the device is already held exclusively by another program.
        if (text == systemText(EBUSY))
            return tr("%1 is in use: another program has opened it for its own use. Close that "
                      "program or choose another port.")
                       .arg(path)
                + detail(text);
        return tr("You have no permission to open %1. On most systems members of the group "
                  "\"dialout\" may use serial ports.")
                   .arg(path)
            + detail(text);
    default:
        // Every other error code gets the plain message plus the system text, if that text says
        // anything.
        return tr("%1 cannot be opened.").arg(path) + detail(text);
    }
}

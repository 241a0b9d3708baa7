/*
 * Runs the module's end of the line over either a pseudo-terminal master descriptor or a
 * QSerialPort. A write is refused whole once the queue would pass maxPending; on the
 * pseudo-terminal the bytes wait in pending and writePending drains them with non-blocking
 * write(2), woken by a write notifier while bytes remain. unsettled counts queued bytes that
 * neither sent() nor discarded() has reported yet, so a lost peer can report the rest as
 * discarded. While no reader has the slave, reading is off and checkPeer polls for POLLHUP; a lost
 * device is reopened by a timer.
 */
#include "moduleline.h"

#include "portmessages.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

ModuleLine::ModuleLine(QObject *parent)
    : QObject(parent)
{
    peerPoll.setInterval(50);
    connect(&peerPoll, &QTimer::timeout, this, &ModuleLine::checkPeer);
    reopenTimer.setInterval(1000);
    connect(&reopenTimer, &QTimer::timeout, this, &ModuleLine::reopenDevice);
}

ModuleLine::~ModuleLine()
{
    close();
}

bool ModuleLine::openPseudoTerminal(const QString &linkPath, QString *error)
{
    char name[PATH_MAX] = {};
    termios raw{};
    cfmakeraw(&raw);
    int slaveFd = -1;
    if (::openpty(&masterFd, &slaveFd, name, &raw, nullptr) != 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Reset so that write(), checkPeer() and close() treat the line as not open.
        masterFd = -1;
        return false;
    }
    // Only the console holds the slave open: the master then sees when it
    // goes away, instead of filling a queue nobody reads.
    ::close(slaveFd);
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    path = QString::fromLocal8Bit(name);

    if (!linkPath.isEmpty()) {
        const QByteArray linkName = QFile::encodeName(linkPath);
        const QFileInfo existing(linkPath);
        // Only a symbolic link is replaced: a regular file at the path makes symlink() fail, and
        // that is reported.
        if (existing.isSymLink())
            ::unlink(linkName.constData());
        if (::symlink(name, linkName.constData()) != 0) {
            *error = QStringLiteral("cannot make the link %1: %2")
                         .arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
            // link is still empty here, so close() removes no file; it only closes the master and
            // stops the timers.
            close();
            return false;
        }
        link = linkPath;
    }

    readNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &ModuleLine::readMaster);
    writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &ModuleLine::writePending);
    // Reading starts off: with no slave open the master reports a hang-up on every poll and the
    // notifier would fire without end; checkPeer() below enables it once a reader is there, and
    // then stops the poll.
    readNotifier->setEnabled(false);
    peerPoll.start();
    checkPeer();
    return true;
}

bool ModuleLine::openDevice(const QString &devicePath, qint32 baudRate, QString *error)
{
    path = devicePath;
    deviceBaudRate = baudRate;
    device = new QSerialPort(this);
    device->setPortName(devicePath);
    connect(device, &QSerialPort::readyRead, this, [this] { emit received(device->readAll()); });
    connect(device, &QSerialPort::bytesWritten, this, [this](qint64 n) {
        unsettled -= n;
        emit sent(n);
        // Same hysteresis as for the pseudo-terminal: writable() waits until at most 512 KiB
        // (maxPending / 2) is still buffered.
        if (refused && device->bytesToWrite() <= maxPending / 2) {
            refused = false;
            emit writable();
        }
    });
    connect(device, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (lineLostError(e)) {
            // Reported before the port is closed, so sent() and discarded() together still cover
            // every byte queued.
            discardQueued();
            device->close();
            setPeer(false);
            reopenTimer.start();
        }
    });
    reopenDevice();
    if (!device->isOpen()) {
        *error = QStringLiteral("cannot open %1: %2").arg(devicePath, device->errorString());
        return false;
    }
    return true;
}

void ModuleLine::reopenDevice()
{
    if (!device || device->isOpen())
        return;
    if (!device->open(QIODevice::ReadWrite))
        return; // the timer tries again
    device->setBaudRate(deviceBaudRate);
    device->setDataBits(QSerialPort::Data8);
    device->setParity(QSerialPort::NoParity);
    device->setStopBits(QSerialPort::OneStop);
    device->setFlowControl(QSerialPort::NoFlowControl);
    reopenTimer.stop();
    setPeer(true);
}

void ModuleLine::close()
{
    peerPoll.stop();
    reopenTimer.stop();
    if (!link.isEmpty()) {
        // Only our own link: another program may have put its own there.
        if (QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == path)
            ::unlink(QFile::encodeName(link).constData());
        link.clear();
    }
    // Notifiers go before the descriptor is closed, so none is left watching a closed or reused
    // descriptor; with writeNotifier null, discardQueued() below skips it.
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    discardQueued();
    if (masterFd >= 0)
        ::close(masterFd);
    masterFd = -1;
    if (device)
        device->close();
    peer = false;
}

void ModuleLine::discardQueued()
{
    pending.clear();
    refused = false;
    if (writeNotifier)
        writeNotifier->setEnabled(false);
    // Zeroed before the signal, so a slot that writes again starts from a clean count.
    const qint64 n = unsettled;
    unsettled = 0;
    if (n > 0)
        emit discarded(n);
}

ModuleLine::WriteResult ModuleLine::write(const QByteArray &bytes)
{
    if (device) {
        if (!device->isOpen())
            return WriteResult::NoReader;
        // The whole chunk is refused, never part of it: with 1 MiB already buffered even a
        // one-byte write is dropped.
        if (device->bytesToWrite() + bytes.size() > maxPending) {
            refused = true;
            return WriteResult::Backlog;
        }
        unsettled += bytes.size();
        device->write(bytes);
        return WriteResult::Queued;
    }
    if (masterFd < 0)
        return WriteResult::NoReader;
    // A reader may have opened the slave since the last 50 ms poll; checking now keeps its first
    // bytes instead of dropping them.
    if (!peer)
        checkPeer();
    if (!peer)
        return WriteResult::NoReader;
    if (pending.size() + bytes.size() > maxPending) {
        refused = true;
        return WriteResult::Backlog;
    }
    pending += bytes;
    unsettled += bytes.size();
    writePending();
    return WriteResult::Queued;
}

void ModuleLine::writePending()
{
    while (!pending.isEmpty() && masterFd >= 0) {
        const ssize_t n = ::write(masterFd, pending.constData(), size_t(pending.size()));
        if (n > 0) {
            pending.remove(0, int(n));
            unsettled -= n;
            emit sent(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break; // the console has not read enough yet
        // Any other result, a zero count or another error, is taken as the reader gone;
        // setPeer(false) then discards the queue.
        setPeer(false);
        return;
    }
    // Enabled only while bytes wait, since a writable master would otherwise wake the loop
    // constantly.
    if (writeNotifier)
        writeNotifier->setEnabled(!pending.isEmpty());
    if (refused && pending.size() <= maxPending / 2) {
        refused = false;
        emit writable();
    }
}

void ModuleLine::checkPeer()
{
    if (masterFd < 0)
        return;
    // A zero timeout only samples the state; POLLHUP is reported in revents without being
    // requested.
    pollfd pfd{masterFd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) < 0)
        return;
    setPeer(!(pfd.revents & POLLHUP));
    // What the console wrote before we noticed it is still in the master.
    if (peer && (pfd.revents & POLLIN))
        readMaster();
}

void ModuleLine::setPeer(bool present)
{
    if (masterFd >= 0) {
        readNotifier->setEnabled(present);
        if (present) {
            peerPoll.stop();
        } else {
            discardQueued();
            peerPoll.start();
        }
    }
    if (present == peer)
        return;
    peer = present;
    emit peerChanged(present);
}

void ModuleLine::readMaster()
{
    QByteArray bytes;
    char chunk[4096];
    bool hangUp = false;
    for (;;) {
        // Reads until the master is drained, so a burst of console bytes comes out as one
        // received() signal.
        const ssize_t n = ::read(masterFd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO (or end of file): the last slave descriptor was closed.
        hangUp = !(n < 0 && errno == EAGAIN);
        break;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
    if (hangUp)
        setPeer(false);
}

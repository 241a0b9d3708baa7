/*
 * Wraps a raw-mode pseudo-terminal pair from openpty(): the test talks through the non-blocking
 * master while the code under test opens the slave by its path. Both descriptors belong to this
 * object and are closed by the destructor. readMasterAtLeast() builds on readMaster() by calling
 * it repeatedly under the event loop.
 */
#include "ptypair.h"

#include <QTest>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[PATH_MAX] = {};
    termios raw{};
    cfmakeraw(&raw);
    // On failure both descriptors are -1, so isValid() is false and the close calls do nothing.
    if (openpty(&masterFd, &slaveFd, name, &raw, nullptr) != 0) {
        masterFd = slaveFd = -1;
        return;
    }
    slaveName = QString::fromLocal8Bit(name);
    // Non-blocking mode lets readMaster() return at once when nothing is waiting.
    fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    // The slave stays open here until closeSlave(): without any open slave
    // descriptor the master reads EIO, and the port under test may open and
    // close the slave at will.
}

QByteArray PtyPair::readMasterAtLeast(int size)
{
    QByteArray got;
    // qWaitFor runs the event loop between checks, so a port in the same thread can send in the
    // meantime.
    const bool arrived = QTest::qWaitFor([&] {
        got += readMaster();
        return got.size() >= size;
    }, 5000);
    Q_UNUSED(arrived); // the caller compares what came
    return got;
}

PtyPair::~PtyPair()
{
    closeMaster();
    closeSlave();
}

bool PtyPair::writeMaster(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(masterFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN means the line is full, so poll waits up to 5 s for room; a zero-byte write also
        // goes to poll.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd{masterFd, POLLOUT, 0};
        if (::poll(&pfd, 1, 5000) <= 0)
            return false;
    }
    return true;
}

QByteArray PtyPair::readMaster()
{
    QByteArray out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd, chunk, sizeof chunk);
        // Stops at EAGAIN (nothing more for now), at any error or at end of data; errors are not
        // reported.
        if (n <= 0)
            break;
        out.append(chunk, int(n));
    }
    return out;
}

void PtyPair::closeMaster()
{
    if (masterFd >= 0)
        ::close(masterFd);
    masterFd = -1;
}

void PtyPair::closeSlave()
{
    if (slaveFd >= 0)
        ::close(slaveFd);
    slaveFd = -1;
}

#include "debuglinewriter.h"

#include <QString>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor of the same pipe or terminal as `fd` whose O_NONBLOCK is
// this writer's own: setting the flag on `fd` itself would change it for
// every process sharing that descriptor (the shell, the pager). -1 where
// there is none to be had; regular files never need one.
int openNonBlockingTwin(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

bool isRegularFile(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::atomic<DebugLineWriter *> installedWriter{nullptr};
std::atomic<bool> defaultPattern{false}; // no QT_MESSAGE_PATTERN when installed

void writeThroughInstalled(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatted as Qt's own handler does it (QT_MESSAGE_PATTERN included);
    // a pattern that gives nothing prints nothing. Qt's own pattern gives a
    // debug line of the default category as it is: the console logs a few
    // such lines per read, and formatting them is most of their cost.
    const bool plain = defaultPattern.load() && type == QtDebugMsg
        && (!context.category || std::strcmp(context.category, "default") == 0);
    const QString formatted = plain ? message : qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return;
    DebugLineWriter *writer = installedWriter.load();
    if (!writer) {
        std::fprintf(stderr, "%s\n", formatted.toLocal8Bit().constData());
        return;
    }
    writer->post(formatted.toLocal8Bit());
    if (type == QtFatalMsg)
        writer->finish(); // the program aborts when this returns
}

} // namespace

DebugLineWriter::DebugLineWriter(int fd)
    : DebugLineWriter(fd, Limits())
{
}

DebugLineWriter::DebugLineWriter(int fd, Limits limits)
    : fd(fd)
    , limits(limits)
{
    ownFd = openNonBlockingTwin(fd);
    waitBeforeWrite = ownFd < 0 && !isRegularFile(fd);
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        wakeFds[0] = wakeFds[1] = -1;
    thread = std::thread(&DebugLineWriter::run, this);
}

DebugLineWriter::~DebugLineWriter()
{
    finish();
    for (int f : {ownFd, wakeFds[0], wakeFds[1]}) {
        if (f >= 0)
            ::close(f);
    }
}

QByteArray DebugLineWriter::droppedLine(quint64 count)
{
    return QByteArray::number(count)
        + (count == 1 ? " log line dropped" : " log lines dropped")
        + ": standard error was not read in time";
}

void DebugLineWriter::post(const QByteArray &line)
{
    QByteArray bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line).append('\n');
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        // The writer waits for an empty queue to fill, then gathers lines
        // until the queue is half full.
        wake = queue.empty();
        const qsizetype before = queuedBytes;
        if (queuedBytes + bytes.size() > limits.queueBytes) {
            if (!queue.empty() && queue.back().dropped != 0)
                ++queue.back().dropped;
            else
                queue.push_back(Entry{QByteArray(), 1});
        } else {
            queuedBytes += bytes.size();
            queue.push_back(Entry{std::move(bytes), 0});
        }
        wake = wake || (before < gatherBytes() && queuedBytes >= gatherBytes());
    }
    if (wake)
        queued.notify_one();
}

bool DebugLineWriter::finish()
{
    std::lock_guard<std::mutex> once(finishMutex);
    if (!thread.joinable())
        return finishedComplete;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    bool drainedInTime;
    {
        std::unique_lock<std::mutex> lock(mutex);
        drainedInTime = drained.wait_for(lock, limits.exitDeadline,
                                         [this] { return stopped || (queue.empty() && !writing); });
    }
    if (!drainedInTime) {
        giveUp.store(true);
        if (wakeFds[1] >= 0) {
            const char wake = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &wake, 1);
        }
    }
    thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    finishedComplete = drainedInTime && !failed;
    return finishedComplete;
}

void DebugLineWriter::run()
{
    // A reader that went away gives EPIPE here instead of a SIGPIPE that
    // would end the program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        queued.wait(lock, [this] { return !queue.empty() || stopping; });
        if (queue.empty())
            break; // stopping, and everything is written
        queued.wait_for(lock, limits.gatherTime, [this] { return stopping || queuedBytes >= gatherBytes(); });
        std::deque<Entry> batch;
        batch.swap(queue);
        const qsizetype batchSize = queuedBytes;
        queuedBytes = 0;
        writing = true;
        lock.unlock();

        // One write for the whole batch where the reader takes it.
        QByteArray bytes;
        bytes.reserve(int(batchSize) + 128); // count lines are short and rare
        for (const Entry &entry : batch)
            bytes += entry.dropped ? droppedLine(entry.dropped) + '\n' : entry.line;
        batch.clear();
        const bool ok = writeAll(bytes.constData(), bytes.size());
        bytes.clear(); // freed before taking the lock again

        lock.lock();
        writing = false;
        if (!ok) {
            // The reader is gone or finish() gave up: nothing more is written.
            failed = true;
            stopping = true;
            queue.clear();
            queuedBytes = 0;
            break;
        }
        drained.notify_all();
    }
    stopped = true;
    lock.unlock();
    drained.notify_all();
}

bool DebugLineWriter::writeAll(const char *data, qsizetype size)
{
    const int out = ownFd >= 0 ? ownFd : fd;
    while (size > 0) {
        if (giveUp.load())
            return false;
        bool mustWait = waitBeforeWrite;
        if (!mustWait) {
            const ssize_t n = ::write(out, data, std::size_t(size));
            if (n > 0) {
                data += n;
                size -= n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                return false;
            mustWait = true;
        }
        // Wait for room, or for finish() to give up.
        pollfd fds[2] = {{out, POLLOUT, 0}, {wakeFds[0], POLLIN, 0}};
        const bool canWake = wakeFds[0] >= 0;
        if (::poll(fds, canWake ? 2 : 1, canWake ? -1 : 100) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents != 0)
            return false;
        if (waitBeforeWrite && (fds[0].revents & POLLOUT)) {
            // A blocking descriptor with room: a write of at most PIPE_BUF
            // bytes does not wait.
            const ssize_t n = ::write(out, data, std::size_t(std::min<qsizetype>(size, PIPE_BUF)));
            if (n > 0) {
                data += n;
                size -= n;
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                return false;
            }
        } else if (fds[0].revents & (POLLERR | POLLNVAL)) {
            return false;
        }
    }
    return true;
}

DebugLineWriter::Installation::Installation(DebugLineWriter &writer)
{
    installedWriter.store(&writer);
    defaultPattern.store(!qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"));
    previous = qInstallMessageHandler(writeThroughInstalled);
}

DebugLineWriter::Installation::~Installation()
{
    qInstallMessageHandler(previous);
    installedWriter.store(nullptr);
}

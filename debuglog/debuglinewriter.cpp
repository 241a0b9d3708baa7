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

namespace {

// A reader that went away gives EPIPE on the writer thread instead of a
// SIGPIPE that would end the program.
void blockPipeSignal()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

} // namespace

DebugLineWriter::DebugLineWriter(int fd, Limits limits)
    : fd(fd)
    , ownFd(openNonBlockingTwin(fd))
    , waitBeforeWrite(ownFd < 0 && !isRegularFile(fd))
    , limits(limits)
    , writer({limits.gatherTime, limits.queueBytes / 2, limits.queueBytes},
             [this](std::deque<Entry> &batch) { return writeBatch(batch); },
             // A line that does not fit is dropped whole and counted where
             // it would have been.
             [](std::deque<Entry> &queue) {
                 if (!queue.empty() && queue.back().dropped != 0)
                     ++queue.back().dropped;
                 else
                     queue.push_back(Entry{QByteArray(), 1});
             },
             blockPipeSignal)
{
}

DebugLineWriter::~DebugLineWriter()
{
    finish();
    if (ownFd >= 0)
        ::close(ownFd);
}

DebugLineWriter::WakePipe::WakePipe()
{
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        fds[0] = fds[1] = -1;
}

DebugLineWriter::WakePipe::~WakePipe()
{
    for (int f : fds) {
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
    const qsizetype size = bytes.size();
    writer.push(Entry{std::move(bytes), 0}, size);
}

bool DebugLineWriter::finish()
{
    // A reader that never reads cannot hold the exit: past the deadline the
    // wait in poll() is ended and what is left is given up.
    return writer.finish(limits.exitDeadline, [this] {
        giveUp.store(true);
        if (wakePipe.fds[1] >= 0) {
            const char wake = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakePipe.fds[1], &wake, 1);
        }
    });
}

bool DebugLineWriter::writeBatch(std::deque<Entry> &batch)
{
    qsizetype size = 0;
    for (const Entry &entry : batch)
        size += entry.line.size();
    QByteArray bytes;
    bytes.reserve(int(size) + 128); // count lines are short and rare
    for (const Entry &entry : batch)
        bytes += entry.dropped ? droppedLine(entry.dropped) + '\n' : entry.line;
    batch.clear();
    return writeAll(bytes.constData(), bytes.size());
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
        pollfd fds[2] = {{out, POLLOUT, 0}, {wakePipe.fds[0], POLLIN, 0}};
        const bool canWake = wakePipe.fds[0] >= 0;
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

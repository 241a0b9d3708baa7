#ifndef DEBUGLINEWRITER_H
#define DEBUGLINEWRITER_H

#include "batchwriter.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>

// Writes log lines to a file descriptor from a thread of its own (a
// BatchWriter, whose sink is the descriptor), so the thread that logs
// never waits for the reader: `nibp-console 2>&1 | less` left on its first
// page must not freeze the window.
//
// post() only queues. The queue holds at most queueBytes bytes of lines;
// a line that does not fit is dropped whole, and where lines were dropped
// the output gets one line saying how many, once the reader takes lines
// again. Lines come out in the order they were posted.
//
// Lines that come within gatherTime after the first one waiting go out in
// one write with it: a fast line logs a few lines per read, and waking the
// writer for each would cost more than the write. A queue half full is
// written at once.
//
// finish() (also run by the destructor) writes what is still queued and
// stops the thread, waiting at most exitDeadline: a reader that never reads
// cannot hold the program's exit. The writer never blocks in write(): pipes
// and terminals are written through a non-blocking descriptor of their own,
// and waits happen in poll(), which finish() can interrupt.
class DebugLineWriter
{
public:
    struct Limits
    {
        qsizetype queueBytes = 64 * 1024;
        std::chrono::milliseconds exitDeadline{500};
        std::chrono::milliseconds gatherTime{200};
    };

    // `fd` stays open and owned by the caller; it must outlive the writer.
    explicit DebugLineWriter(int fd);
    DebugLineWriter(int fd, Limits limits);
    ~DebugLineWriter();
    DebugLineWriter(const DebugLineWriter &) = delete;
    DebugLineWriter &operator=(const DebugLineWriter &) = delete;

    // Queues one line; `line` carries no newline, the writer adds it.
    // Never waits for the reader. After finish() lines are discarded.
    void post(const QByteArray &line);

    // Writes what is queued within exitDeadline, then stops the thread.
    // Returns false when lines were left unwritten. Safe to call twice.
    bool finish();

    // The line written in place of `count` dropped lines.
    static QByteArray droppedLine(quint64 count);

    // Routes Qt's log messages (qDebug() and the rest, formatted as Qt's
    // own handler formats them) to `writer` while this object lives, and
    // restores the previous handler after. One installation at a time.
    class Installation
    {
    public:
        explicit Installation(DebugLineWriter &writer);
        ~Installation();
        Installation(const Installation &) = delete;
        Installation &operator=(const Installation &) = delete;

    private:
        void (*previous)(QtMsgType, const QMessageLogContext &, const QString &);
    };

private:
    // A queued line, or (`line` empty) the count of lines dropped there.
    struct Entry
    {
        QByteArray line;
        quint64 dropped = 0;
    };

    // Writes one batch in one write where the reader takes it.
    bool writeBatch(std::deque<Entry> &batch);
    // Writes all of `bytes`; false when the reader is gone or finish() gave up.
    bool writeAll(const char *data, qsizetype size);

    const int fd;
    int ownFd = -1;              // non-blocking descriptor of the same pipe or terminal
    bool waitBeforeWrite = false; // no such descriptor: poll, then write at most PIPE_BUF
    // finish() writes to fds[1] to end the writer's wait in poll().
    struct WakePipe
    {
        WakePipe();
        ~WakePipe();
        int fds[2] = {-1, -1};
    } wakePipe;
    const Limits limits;
    std::atomic<bool> giveUp{false};
    BatchWriter<Entry> writer;   // last: its thread uses the members above
};

#endif // DEBUGLINEWRITER_H

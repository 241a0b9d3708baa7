// The log lines go out from a writer thread: a reader of stderr that stops
// reading must never block the thread that logs (the GUI thread), lines
// keep their order, dropped lines are counted in the output, and the exit
// does not wait long for a reader that never reads.

#include "debuglinewriter.h"
#include "consolewindow.h"
#include "curveplot.h"
#include "nibpclass.h"
#include "ptypair.h"
#include "testframes.h"

#include <QtTest>
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A pipe standing for stderr. Its buffer is made as small as the system
// allows, so a few kilobytes of lines fill it.
class Pipe
{
public:
    Pipe()
    {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            fds[0] = fds[1] = -1;
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
    ~Pipe()
    {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool isValid() const { return fds[0] >= 0; }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }

    // What the pipe holds now.
    QByteArray readAvailable()
    {
        QByteArray out;
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            out.append(chunk, int(n));
        return out;
    }
    // Reads until `done` holds for what was read, or 10 s without it.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &done)
    {
        QByteArray out;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done(out) && std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            ::poll(&p, 1, 100);
            out += readAvailable();
        }
        return out;
    }

private:
    int fds[2] = {-1, -1};
};

// Runs `work` in this thread. Should it still run after `limit` (it is
// blocked on the full pipe), another thread starts reading the pipe so it
// can go on, and the result says so: a hang becomes a failure.
bool returnsWithoutReader(Pipe &pipe, const std::function<void()> &work,
                          std::chrono::seconds limit = 20s)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> blocked{false};
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, limit, [&] { return done; }))
            return;
        blocked = true;
        while (!done) {
            lock.unlock();
            pollfd p{pipe.readEnd(), POLLIN, 0};
            ::poll(&p, 1, 50);
            pipe.readAvailable();
            lock.lock();
        }
    });
    work();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    return !blocked;
}

QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> out = text.split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// The lines "line 0", "line 1", ... of `text` as the writer writes them:
// each line whole and in order, and each gap filled by exactly one count
// line giving its size. Returns how many lines that accounts for, or -1.
qint64 accountedLines(const QByteArray &text)
{
    qint64 next = 0;
    bool afterCount = false;
    for (const QByteArray &line : lines(text)) {
        if (line.startsWith("line ")) {
            if (line != "line " + QByteArray::number(next))
                return -1;
            ++next;
            afterCount = false;
            continue;
        }
        const qint64 count = line.split(' ').first().toLongLong();
        if (afterCount || count <= 0 || line != DebugLineWriter::droppedLine(quint64(count)))
            return -1;
        next += count;
        afterCount = true;
    }
    return next;
}

QByteArray numbered(int i)
{
    return "line " + QByteArray::number(i);
}

} // namespace

class TestDebugLineWriter : public QObject
{
    Q_OBJECT

private slots:
    void linesComeOutInOrder();
    void linesGatherIntoOneWrite();
    void droppedLinesAreCountedOnceTheReaderReads();
    void exitWaitsAtMostTheDeadline();
    void qtMessagesKeepTheirText();
    void windowKeepsRunningWhileNobodyReads();
};

void TestDebugLineWriter::linesComeOutInOrder()
{
    Pipe pipe;
    QVERIFY(pipe.isValid());
    QList<QByteArray> sent;
    QByteArray got;
    std::thread reader([&] { got = pipe.readUntil([](const QByteArray &b) { return b.endsWith("line 4999\n"); }); });
    {
        DebugLineWriter writer(pipe.writeEnd());
        for (int i = 0; i < 5000; ++i) {
            sent << numbered(i);
            writer.post(sent.last());
        }
        QVERIFY(writer.finish()); // all written
    }
    reader.join();
    QCOMPARE(lines(got), sent);
}

// Lines posted close together go out in one write, not a wake-up of the
// writer and a write each; a queue half full goes out without waiting.
void TestDebugLineWriter::linesGatherIntoOneWrite()
{
    Pipe pipe;
    QVERIFY(pipe.isValid());
    DebugLineWriter::Limits limits;
    limits.gatherTime = 1h;
    limits.queueBytes = 2048;
    DebugLineWriter writer(pipe.writeEnd(), limits);
    QList<QByteArray> sent;
    for (int i = 0; i < 50; ++i) { // about 500 bytes: less than half the queue
        sent << numbered(i);
        writer.post(sent.last());
    }
    QVERIFY(pipe.readAvailable().isEmpty()); // gathering

    // Past half the queue (at about line 126) what is queued goes out
    // without waiting for the gather time; the rest with finish().
    while (sent.size() < 150) {
        sent << numbered(sent.size());
        writer.post(sent.last());
    }
    QByteArray got = pipe.readUntil([](const QByteArray &b) { return b.contains("line 120\n"); });
    QVERIFY(got.contains("line 120\n"));
    QVERIFY(writer.finish());
    got += pipe.readAvailable();
    QCOMPARE(lines(got), sent);
}

void TestDebugLineWriter::droppedLinesAreCountedOnceTheReaderReads()
{
    Pipe pipe;
    QVERIFY(pipe.isValid());
    DebugLineWriter::Limits limits;
    limits.queueBytes = 2048;
    DebugLineWriter writer(pipe.writeEnd(), limits);

    // Far more than the pipe and the queue hold, nobody reading.
    const int posted = 20000;
    QVERIFY(returnsWithoutReader(pipe, [&] {
        for (int i = 0; i < posted; ++i)
            writer.post(numbered(i));
    }));

    // Once the reader reads, every line is accounted for: written whole
    // and in order, or counted where it was dropped; the lines dropped at
    // the end are counted too, with no new line to bring the count.
    const QByteArray text = pipe.readUntil([&](const QByteArray &b) {
        return b.endsWith('\n') && accountedLines(b) == posted;
    });
    QCOMPARE(accountedLines(text), qint64(posted));
    const QList<QByteArray> got = lines(text);
    QVERIFY(got.last().contains(" dropped: "));
    QVERIFY(got.size() < posted / 2); // most were dropped, not written late

    // Lines posted after the drop follow the count line.
    writer.post("after");
    QCOMPARE(lines(pipe.readUntil([](const QByteArray &b) { return b.endsWith("after\n"); })),
             QList<QByteArray>{"after"});
    QVERIFY(!pipe.readAvailable().contains("dropped")); // counted once
}

void TestDebugLineWriter::exitWaitsAtMostTheDeadline()
{
    Pipe pipe;
    QVERIFY(pipe.isValid());
    DebugLineWriter::Limits limits;
    limits.exitDeadline = 200ms;
    auto writer = std::make_unique<DebugLineWriter>(pipe.writeEnd(), limits);
    for (int i = 0; i < 5000; ++i)
        writer->post(numbered(i));

    std::chrono::steady_clock::duration took{};
    bool complete = true;
    QVERIFY(returnsWithoutReader(pipe, [&] {
        const auto start = std::chrono::steady_clock::now();
        complete = writer->finish();
        writer.reset();
        took = std::chrono::steady_clock::now() - start;
    }));
    QVERIFY(!complete); // the pipe never had room for all
    // The deadline, plus what a loaded machine adds to waking a thread.
    QVERIFY2(took < limits.exitDeadline + 2s,
             qPrintable(QString::number(std::chrono::duration<double>(took).count())));

    // With a reader, everything queued is written at exit.
    Pipe read;
    QByteArray got;
    std::thread reader([&] { got = read.readUntil([](const QByteArray &b) { return b.endsWith("line 999\n"); }); });
    {
        DebugLineWriter second(read.writeEnd(), limits);
        for (int i = 0; i < 1000; ++i)
            second.post(numbered(i));
    }
    reader.join();
    QCOMPARE(lines(got).size(), 1000);
}

void TestDebugLineWriter::qtMessagesKeepTheirText()
{
    Pipe pipe;
    QVERIFY(pipe.isValid());
    {
        DebugLineWriter writer(pipe.writeEnd());
        DebugLineWriter::Installation installed(writer);
        qDebug() << "buffer_length" << 6;
        qDebug() << "CuffPress:" << quint16(120);
        qDebug() << "无法解包";
        // Not the plain case: a category of its own, a warning.
        const QLoggingCategory category("nibp.test");
        qCDebug(category) << "from a category";
        qWarning() << "a warning";
        QVERIFY(writer.finish());
    }
    QCOMPARE(QString::fromLocal8Bit(pipe.readAvailable()),
             QStringLiteral("buffer_length 6\nCuffPress: 120\n无法解包\nnibp.test: from a category\na warning\n"));
}

void TestDebugLineWriter::windowKeepsRunningWhileNobodyReads()
{
    // The console's own set-up, with a pipe nobody reads as its stderr.
    Pipe pipe;
    QVERIFY(pipe.isValid());
    DebugLineWriter::Limits limits;
    limits.queueBytes = 8 * 1024;
    DebugLineWriter writer(pipe.writeEnd(), limits);
    DebugLineWriter::Installation installed(writer);

    ConsoleOnPty console;
    QVERIFY(console.open());
    PtyPair &pty = console.pty;
    MainWindow &w = *console.w;

    // About 15 bytes of "CuffPress:" line per frame, and a "buffer_length"
    // line per read: many times what the pipe and the queue take.
    const int frames = 3000;
    QByteArray stream;
    for (int i = 0; i < frames; ++i)
        stream += cuffFrame(i % 300);
    stream += cuffFrame(299);
    std::thread module([&] {
        for (int at = 0; at < stream.size(); at += 60)
            pty.writeMaster(stream.mid(at, 60));
    });
    auto *label = child<QLabel>(w, "label_1");
    bool allShown = false;
    const bool keptRunning = returnsWithoutReader(pipe, [&] {
        allShown = QTest::qWaitFor([&] { return w.curve().nextKey == frames + 1; }, 20000);
    });
    module.join();
    QVERIFY(keptRunning);
    QVERIFY(allShown);
    QCOMPARE(label->text(), QStringLiteral("299"));

    // Once someone reads, the lines that fitted come out, then the count.
    const QByteArray got = pipe.readUntil([](const QByteArray &b) { return b.contains("dropped") && b.endsWith('\n'); });
    QVERIFY(got.startsWith("buffer_length "));
    QVERIFY(got.contains(" dropped: standard error was not read in time\n"));
}

QTEST_MAIN(TestDebugLineWriter)
#include "tst_debuglinewriter.moc"

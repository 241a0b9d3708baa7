// The batching writer thread: items gathered into one batch, written in
// order, at once when enough is queued or someone flushes; a bounded queue
// drops what does not fit and says where; finish() keeps its deadline
// against a sink that hangs, and a sink that gives up ends the writing.

#include "batchwriter.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

using Writer = BatchWriter<QByteArray>;

// What the sink was given, batch by batch; it can be held back.
struct Sink
{
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    std::atomic<bool> interrupted{false};
    std::atomic<int> entered{0}; // batches handed to the sink so far
    std::vector<QList<QByteArray>> batches;

    Writer::Sink function()
    {
        return [this](std::deque<QByteArray> &batch) {
            ++entered;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [this] { return !hold || interrupted.load(); });
            if (interrupted.load())
                return false;
            batches.emplace_back(batch.begin(), batch.end());
            return true;
        };
    }
    void setHold(bool on)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = on;
        }
        released.notify_all();
    }
    void interrupt()
    {
        interrupted.store(true);
        std::lock_guard<std::mutex> lock(mutex);
        released.notify_all();
    }
    int batchCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(batches.size());
    }
    QList<QByteArray> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QList<QByteArray> items;
        for (const auto &batch : batches)
            items += batch;
        return items;
    }
};

Writer::Pushed push(Writer &writer, const QByteArray &item)
{
    return writer.push(item, item.size());
}

} // namespace

class TestBatchWriter : public QObject
{
    Q_OBJECT

private slots:
    void gathersIntoOneBatch();
    void enoughQueuedIsWrittenAtOnce();
    void flushWritesAtOnce();
    void fullQueueDropsAndSaysWhere();
    void finishKeepsItsDeadline();
    void sinkThatGivesUpEndsTheWriting();
    void destructorWritesEverything();
};

void TestBatchWriter::gathersIntoOneBatch()
{
    Sink sink;
    Writer writer({300ms, 1 << 20, 0}, sink.function());
    for (const char *item : {"a", "b", "c"})
        QCOMPARE(push(writer, item), Writer::Pushed::Queued);
    QTRY_COMPARE(sink.batchCount(), 1);
    QCOMPARE(sink.all(), (QList<QByteArray>{"a", "b", "c"}));
}

void TestBatchWriter::enoughQueuedIsWrittenAtOnce()
{
    Sink sink;
    Writer writer({1h, 100, 0}, sink.function());
    QCOMPARE(push(writer, "first"), Writer::Pushed::Queued);
    QCOMPARE(push(writer, QByteArray(100, 'x')), Writer::Pushed::Queued);
    QTRY_COMPARE_WITH_TIMEOUT(sink.all().size(), 2, 5000);
}

void TestBatchWriter::flushWritesAtOnce()
{
    Sink sink;
    Writer writer({1h, 1 << 20, 0}, sink.function());
    push(writer, "one");
    writer.flush();
    QCOMPARE(sink.all(), QList<QByteArray>{"one"});
    writer.flush(); // nothing queued: returns
    QCOMPARE(sink.batchCount(), 1);
}

// The sink is held back while the queue fills: what does not fit is
// dropped, the overflow handler marks the place, later items that fit are
// queued again.
void TestBatchWriter::fullQueueDropsAndSaysWhere()
{
    Sink sink;
    sink.setHold(true);
    Writer writer({0ms, 1 << 20, 10}, sink.function(),
                  [](std::deque<QByteArray> &queue) { queue.push_back("<dropped>"); });
    QCOMPARE(push(writer, "held"), Writer::Pushed::Queued); // taken by the held sink
    QTRY_COMPARE(sink.entered.load(), 1);
    QCOMPARE(push(writer, "12345678"), Writer::Pushed::Queued);
    QCOMPARE(push(writer, "abc"), Writer::Pushed::Dropped);
    QCOMPARE(push(writer, "12"), Writer::Pushed::Queued);
    sink.setHold(false);
    writer.flush();
    const QList<QByteArray> all = sink.all();
    const int mark = all.indexOf("<dropped>");
    QVERIFY2(mark > 0, qPrintable(QString::number(all.size())));
    QCOMPARE(all.at(mark - 1), QByteArray("12345678"));
    QCOMPARE(all.last(), QByteArray("12"));
    QVERIFY(!all.contains("abc"));
}

void TestBatchWriter::finishKeepsItsDeadline()
{
    Sink sink;
    sink.setHold(true);
    Writer writer({0ms, 1 << 20, 0}, sink.function());
    push(writer, "stuck");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!writer.finish(200ms, [&] { sink.interrupt(); }));
    QVERIFY(sink.interrupted.load());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(push(writer, "late"), Writer::Pushed::Refused);
    QVERIFY(!writer.finish()); // the first answer again
}

void TestBatchWriter::sinkThatGivesUpEndsTheWriting()
{
    Sink sink;
    sink.interrupt(); // every write fails
    Writer writer({0ms, 1 << 20, 0}, sink.function());
    push(writer, "lost");
    QTRY_COMPARE(push(writer, "refused"), Writer::Pushed::Refused);
    writer.flush(); // does not wait for a writer that has ended
    QVERIFY(!writer.finish(1s));
    QCOMPARE(sink.batchCount(), 0);
}

void TestBatchWriter::destructorWritesEverything()
{
    Sink sink;
    {
        Writer writer({1h, 1 << 20, 0}, sink.function());
        for (int i = 0; i < 1000; ++i)
            push(writer, QByteArray::number(i));
    }
    const QList<QByteArray> all = sink.all();
    QCOMPARE(all.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(all.at(i), QByteArray::number(i));
}

QTEST_GUILESS_MAIN(TestBatchWriter)
#include "tst_batchwriter.moc"

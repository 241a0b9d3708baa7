#ifndef BATCHWRITER_H
#define BATCHWRITER_H

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A writer thread fed through a queue. The thread that pushes never waits
// for the disk or the reader: it queues an item and goes on; the writer
// thread takes all that is queued at once and hands it to the sink outside
// the lock, so pushing goes on while a batch is written.
//
// Gathering: the writer wakes when the queue gets its first item, then
// waits up to gatherTime for more, or until gatherBytes are queued, and
// writes them in one batch: a slow trickle of small items costs one
// wake-up and one write per gatherTime, not one per item.
//
// Bound: with a capacity, an item that does not fit is not queued; the
// overflow handler records its loss in the queue instead (a count of lost
// lines, say), so the sink can say where items went missing. Without one,
// nothing is ever dropped and the caller watches the queued bytes.
//
// Drain and stop: flush() writes what is queued at once and waits for it.
// finish() stops taking items, writes what is queued within a deadline and
// ends the thread; past the deadline it calls the interrupt given to it,
// which must make a sink that waits (on a reader that never reads) give up.
// A sink that returns false ends the writing too: what is queued then is
// discarded, later items are refused.
template <typename Item>
class BatchWriter
{
public:
    struct Options
    {
        std::chrono::milliseconds gatherTime{200};
        qsizetype gatherBytes = 256 * 1024;
        qsizetype capacity = 0; // bytes the queue may hold; 0: no bound
    };
    // Writes one batch, on the writer thread; false when it can write no more.
    using Sink = std::function<bool(std::deque<Item> &batch)>;
    // Records, under the queue's lock, that an item did not fit.
    using Overflow = std::function<void(std::deque<Item> &queue)>;

    BatchWriter(Options options, Sink sink, Overflow overflow = {}, std::function<void()> threadStart = {})
        : options(options)
        , sink(std::move(sink))
        , overflow(std::move(overflow))
    {
        thread = std::thread([this, threadStart = std::move(threadStart)] {
            if (threadStart)
                threadStart();
            run();
        });
    }
    // Writes all that is queued, however long it takes, then ends the thread.
    ~BatchWriter() { finish(); }
    BatchWriter(const BatchWriter &) = delete;
    BatchWriter &operator=(const BatchWriter &) = delete;

    enum class Pushed { Queued, Dropped, Refused };
    // Queues `item`, of `bytes` bytes. With `queued`: the bytes queued after
    // it. Refused once finish() has begun or the sink gave up.
    Pushed push(Item item, qsizetype bytes, qsizetype *queued = nullptr)
    {
        bool wake;
        Pushed result = Pushed::Queued;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return Pushed::Refused;
            const bool wasEmpty = queue.empty();
            const qsizetype before = queuedBytes;
            if (options.capacity > 0 && queuedBytes + bytes > options.capacity) {
                if (overflow)
                    overflow(queue);
                result = Pushed::Dropped;
            } else {
                queuedBytes += bytes;
                queue.push_back(std::move(item));
            }
            if (queued)
                *queued = queuedBytes;
            // The writer waits for an empty queue to fill, then gathers
            // until gatherBytes.
            wake = (wasEmpty && !queue.empty())
                || (before < options.gatherBytes && queuedBytes >= options.gatherBytes);
        }
        if (wake)
            wakeUp.notify_one();
        return result;
    }

    // Writes what is queued without the gather wait, and waits until it is
    // written (or the writer has ended).
    void flush()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++flushing;
        wakeUp.notify_one();
        drained.wait(lock, [this] { return stopped || (queue.empty() && !busy); });
        --flushing;
    }

    // Stops taking items and writes what is queued, waiting at most
    // `deadline` (forever when it is negative) before calling `interrupt`;
    // then ends the thread. True when everything was written. Safe to call
    // twice: the second call returns the first one's answer.
    bool finish(std::chrono::milliseconds deadline = std::chrono::milliseconds(-1),
                const std::function<void()> &interrupt = {})
    {
        std::lock_guard<std::mutex> once(finishMutex);
        if (!thread.joinable())
            return finishedComplete;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wakeUp.notify_all();
        bool inTime = true;
        if (deadline.count() >= 0) {
            std::unique_lock<std::mutex> lock(mutex);
            inTime = drained.wait_for(lock, deadline, [this] { return stopped || (queue.empty() && !busy); });
        }
        if (!inTime && interrupt)
            interrupt();
        thread.join();
        std::lock_guard<std::mutex> lock(mutex);
        finishedComplete = inTime && !failed;
        return finishedComplete;
    }

private:
    void run()
    {
        std::deque<Item> batch;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wakeUp.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                break; // stopping, and everything is written
            wakeUp.wait_for(lock, options.gatherTime, [this] {
                return stopping || flushing > 0 || queuedBytes >= options.gatherBytes;
            });
            batch.swap(queue);
            queuedBytes = 0;
            busy = true;
            lock.unlock();
            const bool ok = sink(batch);
            batch.clear(); // freed before taking the lock again
            lock.lock();
            busy = false;
            if (!ok) {
                failed = true;
                stopping = true;
                queue.clear();
                queuedBytes = 0;
                break;
            }
            if (queue.empty())
                drained.notify_all();
        }
        stopped = true;
        lock.unlock();
        drained.notify_all();
    }

    const Options options;
    const Sink sink;
    const Overflow overflow;

    std::mutex finishMutex; // one finish() at a time
    bool finishedComplete = false;

    std::mutex mutex;
    std::condition_variable wakeUp;  // the writer waits here for items
    std::condition_variable drained; // flush() and finish() wait here
    std::deque<Item> queue;
    qsizetype queuedBytes = 0;
    int flushing = 0;      // callers of flush() waiting
    bool busy = false;     // the writer holds a batch taken from the queue
    bool stopping = false; // finish() has begun or the sink gave up
    bool stopped = false;  // the writer thread has ended
    bool failed = false;   // the sink gave up: items were lost
    std::thread thread;    // last: starts once the members above exist
};

#endif // BATCHWRITER_H

#include "recordwriter.h"

#include "recordspool.h"
#include "recordstore.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QThread>

#include <algorithm>
#include <set>
#include <vector>

RecordWriter::RecordWriter(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<MeasurementRecord>();
}

RecordWriter::~RecordWriter()
{
    finish(0);
}

bool RecordWriter::setLocation(const QString &location)
{
    QMutexLocker lock(&mutex);
    if (finished)
        return false;
    const bool first = !hasLocation;
    if (!first && wantedLocation == location)
        return true;
    wantedLocation = location;
    hasLocation = true;
    locationChanged = true;

    // What an earlier run could not write goes first.
    const QStringList spools = RecordStore::spoolLocations(location);
    for (auto spool = spools.rbegin(); spool != spools.rend(); ++spool) {
        TakenSpool taken = takeSpool(*spool);
        if (taken.file.isEmpty())
            continue;
        std::deque<Item> before;
        for (MeasurementRecord &record : taken.records)
            before.push_back({++lastTicket, std::move(record), taken.file, false});
        if (taken.unreadable == 0 && !taken.records.empty())
            takenOutstanding[taken.file] = int(taken.records.size());
        else if (taken.unreadable == 0)
            QFile::remove(taken.file);
        // With unreadable lines the file stays as it is, for a person to read.
        const int count = int(taken.records.size());
        queue.insert(queue.begin(), std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
        const QString path = *spool;
        QMetaObject::invokeMethod(this, [this, count, path] { emit spoolTaken(count, path); }, Qt::QueuedConnection);
    }

    if (!thread) {
        thread = QThread::create([this] { run(); });
        thread->start();
    }
    wake.wakeAll();
    return true;
}

QString RecordWriter::location() const
{
    QMutexLocker lock(&mutex);
    return wantedLocation;
}

quint64 RecordWriter::submit(const MeasurementRecord &record)
{
    QString problem;
    if (!record.start.isValid() || !record.end.isValid())
        problem = QStringLiteral("a measurement without its start and end time cannot be stored");
    else if (record.reference && !referenceProblem(*record.reference).isEmpty())
        problem = referenceProblem(*record.reference);
    else if (!subjectProblem(record.subject).isEmpty())
        problem = subjectProblem(record.subject);
    if (!problem.isEmpty()) {
        emit notKept(1, problem);
        return 0;
    }
    QMutexLocker lock(&mutex);
    if (finished) {
        lock.unlock();
        emit notKept(1, QStringLiteral("the record writer was already finished"));
        return 0;
    }
    const quint64 ticket = ++lastTicket;
    queue.push_back({ticket, record, QString(), false});
    wake.wakeAll();
    return ticket;
}

int RecordWriter::pending() const
{
    QMutexLocker lock(&mutex);
    return int(queue.size());
}

void RecordWriter::releaseTaken(const QString &takenFile, bool stored)
{
    if (takenFile.isEmpty() || !stored)
        return;
    auto it = takenOutstanding.find(takenFile);
    if (it == takenOutstanding.end())
        return;
    if (--it->second <= 0) {
        QFile::remove(takenFile);
        takenOutstanding.erase(it);
    }
}

void RecordWriter::run()
{
    RecordStore store;
    store.setWaitLimitMs(waitLimitMs);
    bool open = false;
    QString location;
    QString lastOpenError;
    int delay = 0;
    for (;;) {
        QMutexLocker lock(&mutex);
        if (delay > 0 && !stopping)
            wake.wait(&mutex, QDeadlineTimer(delay));
        if (stopping)
            break;
        if (!locationChanged && (queue.empty() || !hasLocation)) {
            wake.wait(&mutex);
            delay = 0;
            continue;
        }
        if (locationChanged) {
            location = wantedLocation;
            locationChanged = false;
            open = false;
            lastOpenError.clear();
        }
        const bool haveItem = !queue.empty();
        Item item = haveItem ? queue.front() : Item();
        busy = haveItem;
        lock.unlock();

        if (!open) {
            open = store.open(location);
            if (open) {
                lastOpenError.clear();
                emit opened(store.displayLocation());
            } else if (store.errorString() != lastOpenError) {
                lastOpenError = store.errorString();
                emit openFailed(lastOpenError);
            }
        }
        bool ok = false;
        QString why;
        if (open && haveItem) {
            ok = store.insert(item.record);
            why = store.errorString();
            // Connected again for the next try: a restarted server, a
            // replaced file.
            if (!ok)
                open = false;
        } else if (!open) {
            why = lastOpenError;
        }

        lock.relock();
        busy = false;
        if (!haveItem) {
            delay = 0;
            if (queue.empty())
                settled.wakeAll();
            continue;
        }
        if (ok) {
            if (!queue.empty() && queue.front().ticket == item.ticket) {
                releaseTaken(queue.front().takenFile, true);
                queue.pop_front();
            }
            const bool empty = queue.empty();
            if (empty)
                settled.wakeAll();
            lock.unlock();
            emit stored(item.ticket, item.record);
            if (empty)
                emit drained();
            delay = 0;
            continue;
        }
        bool say = false;
        if (!queue.empty() && queue.front().ticket == item.ticket && !queue.front().deferredSaid) {
            queue.front().deferredSaid = true;
            say = true;
        }
        lock.unlock();
        if (say)
            emit deferred(item.ticket, why);
        delay = delay == 0 ? retryMinMs : std::min(delay * 2, retryMaxMs);
    }
}

void RecordWriter::finish(int waitMs)
{
    {
        QMutexLocker lock(&mutex);
        if (finished)
            return;
        if (thread && hasLocation) {
            // One more try at once, then as long as it takes or `waitMs`.
            wake.wakeAll();
            QDeadlineTimer deadline(std::max(0, waitMs));
            while ((!queue.empty() || busy) && !deadline.hasExpired())
                settled.wait(&mutex, deadline);
        }
        stopping = true;
        finished = true;
        wake.wakeAll();
    }
    if (thread) {
        thread->wait();
        delete thread;
        thread = nullptr;
    }

    std::vector<MeasurementRecord> left;
    std::set<QString> takenFiles;
    int fromTaken = 0;
    for (Item &item : queue) {
        if (!item.takenFile.isEmpty()) {
            takenFiles.insert(item.takenFile);
            ++fromTaken;
        }
        left.push_back(std::move(item.record));
    }
    queue.clear();
    for (const auto &entry : takenOutstanding)
        takenFiles.insert(entry.first);
    if (left.empty())
        return;
    QString error;
    for (const QString &path : RecordStore::spoolLocations(wantedLocation)) {
        if (!appendToSpool(path, left, &error))
            continue;
        for (const QString &file : takenFiles)
            QFile::remove(file);
        takenOutstanding.clear();
        emit spooled(int(left.size()), path);
        return;
    }
    // The records of a taken spool are still in it on disk.
    const int lost = int(left.size()) - fromTaken;
    if (lost > 0)
        emit notKept(lost, error);
}

#ifndef RECORDWRITER_H
#define RECORDWRITER_H

#include "measurementrecord.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <map>
#include <memory>

class QThread;

// Writes measurement records to the record store on a thread of its own, so
// that a locked, restarting or unreachable database never holds up the
// program that measures: submit() only queues.
//
// The thread owns its own RecordStore connection, whose every call waits at
// most waitLimitMs (a SQLite busy timeout; statement and connect timeouts
// on PostgreSQL). A record that cannot be written now stays queued, in
// order, and is tried again (after retryMinMs, then longer, up to
// retryMaxMs); a store that cannot be opened, or whose connection was lost,
// is opened again for each try. finish() gives the queue a last chance and
// appends what is left to the spool file of the location
// (RecordStore::spoolLocations()); setLocation() takes that spool and queues
// its records before any new one, so they are written at the next start.
//
// Signals come in the thread that made the writer.
class RecordWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int waitLimitMs = 3000;
    static constexpr int retryMinMs = 250;
    static constexpr int retryMaxMs = 5000;

    explicit RecordWriter(QObject *parent = nullptr);
    // finish(0) when not finished before.
    ~RecordWriter() override;

    // Where records go from now on (empty: the default file), also the
    // ones still queued. Starts the thread, which opens the store in the
    // background (opened() or openFailed()), and queues the records of the
    // location's spool first. False, with nothing changed, when the writer
    // was finished.
    bool setLocation(const QString &location);
    QString location() const;

    // Queues `record` (its id is ignored) and returns its ticket, > 0; 0,
    // and notKept(), for a record no store takes (no start or end time, a
    // reference that cannot be a reading).
    quint64 submit(const MeasurementRecord &record);
    // Records queued and not stored yet, the one being written included.
    int pending() const;

    // Waits at most `waitMs` for the queue to be written, stops the thread
    // (a write under way ends within waitLimitMs), and appends what is left
    // to the spool (spooled(), or notKept() when even that fails). Blocks
    // the calling thread meanwhile; for the end of a program. Idempotent.
    void finish(int waitMs);
    bool isFinished() const { return finished; }

signals:
    void opened(const QString &displayLocation);
    // The store cannot be opened now; said again only when the reason changes.
    void openFailed(const QString &why);
    // `record` (with its id now) is in the store.
    void stored(quint64 ticket, const MeasurementRecord &record);
    // The first failed try of record `ticket`: it stays queued and is tried again.
    void deferred(quint64 ticket, const QString &why);
    // Records of a spool left by an earlier run, queued before any new one.
    void spoolTaken(int count, const QString &path);
    // finish(): `count` records are kept in the spool at `path`.
    void spooled(int count, const QString &path);
    // `count` records could not be kept at all.
    void notKept(int count, const QString &why);
    // The queue is empty.
    void drained();

private:
    struct Item
    {
        quint64 ticket = 0;
        MeasurementRecord record;
        QString takenFile; // the taken spool the record came from, if any
        bool deferredSaid = false;
    };

    void run();
    // With the lock held: an item of `takenFile` is kept elsewhere now.
    void releaseTaken(const QString &takenFile, bool stored);

    mutable QMutex mutex;
    QWaitCondition wake;    // for the thread: work, a new location, stop
    QWaitCondition settled; // for finish(): the queue is empty
    std::deque<Item> queue;
    std::map<QString, int> takenOutstanding; // taken spool file -> its items not stored
    QString wantedLocation;
    bool hasLocation = false;
    bool locationChanged = false;
    bool busy = false;
    bool stopping = false;
    bool finished = false;
    quint64 lastTicket = 0;
    QThread *thread = nullptr; // owned; joined by finish()
};

#endif // RECORDWRITER_H

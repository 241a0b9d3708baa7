#ifndef RECORDSTORE_H
#define RECORDSTORE_H

#include "measurementrecord.h"
#include "unitrunrow.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// Which records RecordStore::records() returns. Every set condition must
// hold; an unset one matches everything.
struct RecordFilter
{
    std::optional<QString> moduleId; // exact match; an empty string matches records without one
    std::optional<QString> port;     // exact match
    QDateTime since;                 // start >= since (invalid: no lower bound)
    QDateTime until;                 // start < until (invalid: no upper bound)
    bool withReferenceOnly = false;  // only records that have reference values
    bool withSamples = false;        // also read each record's cuff pressure samples
    bool realOnly = false;           // leave out the records of pseudo-terminals (isVirtual)
    int limit = 0;                   // at most this many, the latest ones (0: all)
};

// The measurement record store: a SQLite file or a PostgreSQL database, with
// the same tables and behaviour on both.
//
// Locations (open()): empty for defaultLocation();
// "postgresql://user[:password]@host[:port]/dbname[?options]" (or
// "postgres://"; port 5432 unless given; without a password, libpq's
// PGPASSWORD or ~/.pgpass; query items go to libpq as connection options);
// "sqlite:PATH" or any other text: a SQLite file, created when missing with
// mode 0600 (missing folders 0700) whatever the umask.
//
// Schema version 6: measurements (id, started_at, ended_at: ISO 8601 UTC;
// port, module_id, measure_mode, systolic, mean_pressure, diastolic,
// pulse_rate, error_code, outcome: outcomeName(); reference_systolic,
// reference_diastolic: NULL for none; "virtual": 1 for a pseudo-terminal;
// alarms: one a line; subject), cuff_samples (measurement_id, seq, seconds,
// pressure), unit_runs (UnitRunRow), unit_run_measurements (run_id,
// measurement_id), schema_version. open() creates or migrates the tables
// under a lock, so programs opening one new database at once create it
// once; it neither opens nor touches a database of a newer schema.
// OpenMode::ReadOnly creates and migrates nothing and reads an older schema
// as it is; every write fails.
//
// Several writers at once, threads or processes, are safe: each write is
// one transaction (a record and its samples, or nothing). No call waits
// much longer than waitLimit(): a locked database (SQLite, WAL mode), a
// serialization failure or a deadlock (PostgreSQL) is retried until then,
// and every PostgreSQL statement has it as statement_timeout. After a lost
// PostgreSQL connection each call tries once to connect again; a record
// whose commit the server made as the connection died is stored twice.
// RecordWriter queues writes on a thread of its own.
//
// One RecordStore is one connection, named after it: use and destroy it in
// the thread that opened it.
//
// A call that fails returns false or nothing and leaves a message naming
// the location (never a password) in errorString(). badLocation() tells a
// location that can never be a store from one that cannot be opened now.
class RecordStore
{
public:
    enum class Backend { None, SQLite, PostgreSQL };
    enum class OpenMode { ReadWrite, ReadOnly };

    // The schema version this program writes.
    static int currentSchemaVersion();
    // The default location: "records.sqlite" in the console's data folder
    // (its QStandardPaths::AppDataLocation, ~/.local/share/nibp/nibp-console,
    // beside the recorded sessions), the
    // same for every program that uses this library.
    static QString defaultLocation();
    // `location` with any password in it (user:password@, password=) as
    // "***", whether or not it is a valid location.
    static QString withoutPassword(const QString &location);
    // The files that keep the records RecordWriter could not write to
    // `location` when its program ended, the first that can be written:
    // beside a SQLite file, else in the data folder; in the data folder for
    // a PostgreSQL database.
    static QStringList spoolLocations(const QString &location);

    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // Opens (and creates or migrates) the store at `location`; see above.
    // Closes a store opened before.
    bool open(const QString &location = QString(), OpenMode mode = OpenMode::ReadWrite);
    void close();
    bool isOpen() const;
    Backend backend() const { return backendKind; }
    // The location as opened, for messages: a password replaced by "***".
    QString displayLocation() const { return shownLocation; }
    // The schema version of the open database.
    int schemaVersion() const { return openVersion; }
    QString errorString() const { return lastError; }
    // The last open() failed because `location` can never be a store (not a
    // valid URL, no host or database, another scheme).
    bool badLocation() const { return invalidLocation; }
    bool isReadOnly() const { return openMode == OpenMode::ReadOnly; }

    // The longest any call waits for a lock, a busy database or a server
    // (SQLite busy timeout and retries, PostgreSQL statement_timeout and
    // connect_timeout); takes effect at the next open().
    void setWaitLimitMs(int ms);
    int waitLimit() const { return waitLimitMs; }

    // Stores `record` and its samples in one transaction and sets record.id.
    // Its id on entry is ignored; its start and end must be valid.
    bool insert(MeasurementRecord &record);
    // Sets (or with nothing, clears) the reference values of record `id`.
    // False when there is no such record.
    bool setReference(qint64 id, std::optional<ReferencePressure> reference);
    // Sets the subject id of records `ids` to `subject` (empty: none), all in
    // one transaction: a subject id subjectProblem() refuses, or an id with
    // no record, changes none of them.
    bool setSubject(const std::vector<qint64> &ids, const QString &subject);
    // The records that match, oldest first (by start, then id).
    std::optional<std::vector<MeasurementRecord>> records(const RecordFilter &filter = {});
    // Record `id` with its samples; nothing (and an error) when missing.
    std::optional<MeasurementRecord> record(qint64 id);
    // The cuff pressure samples of record `id`, in time order.
    std::optional<std::vector<CuffSample>> samples(qint64 id);

    // Stores a bench test's unit run with the links to the measurements it
    // made (which must be stored already), in one transaction; sets row.id.
    bool insertUnitRun(UnitRunRow &row);
    // The unit runs that match, oldest first, each with its measurement ids.
    std::optional<std::vector<UnitRunRow>> unitRuns(const UnitRunFilter &filter = {});

    // The default wait limit: how long a write keeps retrying while the
    // database is locked by others.
    static constexpr int writeRetryLimitMs = 60000;

private:
    bool openSqlite(const QString &path);
    bool openPostgres(const QString &location);
    bool migrate();
    // Runs `body` as one write transaction on the same query object,
    // retried from the start while the database is busy (see above). False,
    // with `what` and the failing statement's error in errorString(), when
    // `body` returns false or the commit fails.
    bool write(const QString &what, const std::function<bool(QSqlQuery &)> &body);
    // PostgreSQL: connects again when the connection no longer works;
    // true when it did.
    bool reconnect();
    // Runs the query `sql` with `values` bound and calls `row` for each row;
    // once more after reconnect() when it failed before the first row.
    bool read(const QString &what, const QString &sql, const QVariantList &values,
              const std::function<void(const QSqlQuery &)> &row);
    void startSession(QSqlDatabase db);
    bool readSchemaVersion(QSqlQuery &query, int *found);
    bool readVersionOnly();
    bool checkOpen();
    bool fail(const QString &what);
    bool failQuery(const QString &what, const QSqlError &error);
    QSqlDatabase database() const;

    QString connectionName;
    Backend backendKind = Backend::None;
    QString shownLocation;
    QString lastError;
    int openVersion = 0;
    int waitLimitMs = writeRetryLimitMs;
    OpenMode openMode = OpenMode::ReadWrite;
    bool invalidLocation = false;
    QString secret; // the password of the location, kept out of every message
};

#endif // RECORDSTORE_H

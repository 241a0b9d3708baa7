/*
 * Stores measurement records in an SQLite file or a PostgreSQL database through Qt SQL, with one
 * RecordStore per connection. open() chooses the backend from the location text and connects under
 * a name that is unique within the process. migrate() then brings the schema up to the last step
 * of migrations(), or, for a read-only store, only checks it. Writes run through write(), which
 * wraps a body in one transaction and retries it on busy, locked, serialization or lost-connection
 * errors until waitLimitMs runs out. Reads run through read(), which may reconnect once. Every
 * failure returns false or nullopt and leaves its message in lastError, with any PostgreSQL
 * password masked.
 */
#include "recordstore.h"
#include "privatefiles.h"
#include "storeconditions.h"
#include "storetime.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// One step of the schema: the statements that take a database from the
// version before to this one. "%ID%" and "%REAL%" stand for the backend's
// auto-increment key and floating-point column types.
struct Migration
{
    // The schema version a database has after this step. migrate() runs the step only when this is
    // above the version it found.
    int version;
    // Run in order inside migrate()'s single transaction, after %ID% and %REAL% have been
    // replaced.
    std::vector<const char *> statements;
};

// In order; a new version appends a step and never changes an old one.
const std::vector<Migration> &migrations()
{
    // Built once, on the first call. migrate() and currentSchemaVersion() depend on the versions
    // rising and on the last step being the current schema.
    static const std::vector<Migration> steps = {
        {1,
         {
             "CREATE TABLE schema_version (version INTEGER NOT NULL)",
             "CREATE TABLE measurements ("
             " id %ID%,"
             " started_at TEXT NOT NULL,"  // ISO 8601 UTC with milliseconds
             " ended_at TEXT NOT NULL,"
             " port TEXT NOT NULL,"
             " module_id TEXT NOT NULL,"
             " measure_mode INTEGER NOT NULL,"
             " systolic INTEGER NOT NULL,"
             " mean_pressure INTEGER NOT NULL,"
             " diastolic INTEGER NOT NULL,"
             " pulse_rate INTEGER NOT NULL,"
             " error_code INTEGER NOT NULL,"
             " outcome TEXT NOT NULL)",
             "CREATE TABLE cuff_samples ("
             " measurement_id INTEGER NOT NULL REFERENCES measurements (id) ON DELETE CASCADE,"
             " seq INTEGER NOT NULL,"
             " seconds %REAL% NOT NULL,"
             " pressure INTEGER NOT NULL,"
             " PRIMARY KEY (measurement_id, seq))",
         }},
        {2,
         {
             "ALTER TABLE measurements ADD COLUMN reference_systolic INTEGER",
             "ALTER TABLE measurements ADD COLUMN reference_diastolic INTEGER",
             "CREATE INDEX measurements_started_at ON measurements (started_at)",
             "CREATE INDEX measurements_module_id ON measurements (module_id, started_at)",
         }},
        {3,
         {
             "ALTER TABLE measurements ADD COLUMN \"virtual\" INTEGER NOT NULL DEFAULT 0",
         }},
        {4,
         {
             // The safety alarms raised during the measurement, one a line.
             "ALTER TABLE measurements ADD COLUMN alarms TEXT NOT NULL DEFAULT ''",
         }},
        {5,
         {
             "CREATE TABLE unit_runs ("
             " id %ID%,"
             " unit_serial TEXT NOT NULL,"
             " operator TEXT NOT NULL,"
             " station TEXT NOT NULL,"
             " port TEXT NOT NULL,"
             " plan_name TEXT NOT NULL,"
             " plan_sha256 TEXT NOT NULL,"
             " started_at TEXT NOT NULL,"  // ISO 8601 UTC with milliseconds
             " ended_at TEXT NOT NULL,"
             " verdict TEXT NOT NULL,"     // pass, fail, incomplete
             " incomplete_reason TEXT NOT NULL,"
             " document TEXT NOT NULL)",   // the whole run record, JSON
             "CREATE INDEX unit_runs_started_at ON unit_runs (started_at)",
             "CREATE INDEX unit_runs_unit_serial ON unit_runs (unit_serial, started_at)",
             "CREATE TABLE unit_run_measurements ("
             " run_id INTEGER NOT NULL REFERENCES unit_runs (id) ON DELETE CASCADE,"
             " measurement_id INTEGER NOT NULL REFERENCES measurements (id) ON DELETE CASCADE,"
             " PRIMARY KEY (run_id, measurement_id))",
         }},
        {6,
         {
             // "" for none, as module_id.
             "ALTER TABLE measurements ADD COLUMN subject TEXT NOT NULL DEFAULT ''",
         }},
    };
    return steps;
}

// Shared by every RecordStore in the process. Each open draws a new number for its Qt connection
// name, so two stores, or two attempts by one store, never share a connection.
QAtomicInteger<quint64> connectionCounter;

// Rows per INSERT of samples: 4 values each stays below SQLite's 999
// parameters per statement.
constexpr int samplesPerStatement = 200;

// Binds the two reference columns: NULL when there is none.
void bindReference(QSqlQuery &query, const std::optional<ReferencePressure> &reference)
{
    // QVariant(QVariant::Int) is a null Int, so it binds as SQL NULL.
    query.addBindValue(reference ? QVariant(reference->systolic) : QVariant(QVariant::Int));
    query.addBindValue(reference ? QVariant(reference->diastolic) : QVariant(QVariant::Int));
}

// The columns recordFromQuery() reads, as a database of `version` has
// them: the ones a older schema lacks read as their default.
QString recordColumns(int version)
{
    // Always 17 columns in the same order, matching recordFromQuery's indices 0 to 16. For
    // example, at version 4 the subject is read as the literal '', so a version-4 file can be read
    // without that column.
    QString columns = QStringLiteral(
        "id, started_at, ended_at, port, module_id, measure_mode, systolic, mean_pressure,"
        " diastolic, pulse_rate, error_code, outcome");
    columns += version >= 2 ? QStringLiteral(", reference_systolic, reference_diastolic")
                            : QStringLiteral(", NULL, NULL");
    columns += version >= 3 ? QStringLiteral(", \"virtual\"") : QStringLiteral(", 0");
    columns += version >= 4 ? QStringLiteral(", alarms") : QStringLiteral(", ''");
    columns += version >= 6 ? QStringLiteral(", subject") : QStringLiteral(", ''");
    return columns;
}

} // namespace

int RecordStore::currentSchemaVersion()
{
    // The version of the last step, so appending a step raises it.
    return migrations().back().version;
}

// Used when open() gets an empty location. Its folder also holds the spools named by
// spoolLocations().
QString RecordStore::defaultLocation()
{
    // The console's own data folder (its AppDataLocation), named here so
    // that every program of the suite finds the same file whatever its
    // own application name.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("nibp/nibp-console/records.sqlite"));
}

RecordStore::RecordStore() = default;

RecordStore::~RecordStore()
{
    // Removes the Qt connection, so nothing stays registered under this store's name after it is
    // gone.
    close();
}

QSqlDatabase RecordStore::database() const
{
    // Passing false means looking the connection up never opens it. A removed name gives an
    // invalid handle.
    return QSqlDatabase::database(connectionName, false);
}

void RecordStore::close()
{
    // With nothing open, calling close twice, or before any open, does nothing.
    if (connectionName.isEmpty())
        return;
    {
        // Qt's removeDatabase expects no QSqlDatabase handle to the connection to remain, so this
        // handle lives only in the inner scope.
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    connectionName.clear();
    // Returns the store to its state before open. With connectionName empty, checkOpen reports the
    // store as closed and does not try to reconnect.
    backendKind = Backend::None;
    openVersion = 0;
}

void RecordStore::setWaitLimitMs(int ms)
{
    // The floor is 100 ms, so 0 or a negative value becomes 100.
    waitLimitMs = std::max(100, ms);
}

bool RecordStore::isOpen() const
{
    // True only when there is a connection name and Qt reports that connection as open.
    return !connectionName.isEmpty() && database().isOpen();
}

bool RecordStore::fail(const QString &what)
{
    // Always returns false, so callers can return fail(...) directly. Each call replaces the
    // previous message. A password shorter than 3 characters is not masked.
    lastError = what;
    // Whatever a message quotes (a driver's words, a location), a password
    // never shows.
    if (secret.size() >= 3)
        lastError.replace(secret, QStringLiteral("***"));
    return false;
}

namespace {

// The database's own words for an error, else Qt's.
QString errorDetail(const QSqlError &error)
{
    // When the database gave no text of its own, Qt's text is used instead.
    const QString detail = error.databaseText().trimmed();
    return detail.isEmpty() ? error.text().trimmed() : detail;
}

// True for the errors after which the same transaction may succeed when
// tried again: SQLite's busy or locked database, PostgreSQL's
// serialization failure or deadlock.
bool isTransient(RecordStore::Backend backend, const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    if (backend == RecordStore::Backend::SQLite) {
        // SQLite's native code may be an extended result code. Its low byte is the primary code,
        // so extended forms of the two codes count as transient too.
        const int primary = code.toInt() & 0xff;
        return primary == 5 || primary == 6;
    }
    // For PostgreSQL the native code is the SQLSTATE. Any other code, or none, is not transient.
    return code == QLatin1String("40001") || code == QLatin1String("40P01");
}

} // namespace

bool RecordStore::failQuery(const QString &what, const QSqlError &error)
{
    // The message names the step, the location without its password, and the database's own
    // detail, as in "cannot store the measurement in <location>: <detail>".
    return fail(QStringLiteral("%1 in %2: %3").arg(what, shownLocation, errorDetail(error)));
}

QString RecordStore::withoutPassword(const QString &location)
{
    QString text = location;
    static const QRegularExpression scheme(QStringLiteral("^\\s*postgres(ql)?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = scheme.match(text);
    if (match.hasMatch()) {
        // user:password@host: everything between the first colon and the
        // last "@" before the query, whether or not the rest is a valid URL.
        const int start = match.capturedEnd();
        // The user part ends before the query, so an '@' in the query is never taken as the end of
        // the credentials.
        int end = text.indexOf(QLatin1Char('?'), start);
        if (end < 0)
            end = text.size();
        const int at = text.lastIndexOf(QLatin1Char('@'), end - 1);
        const int colon = text.indexOf(QLatin1Char(':'), start);
        // With no '@', nothing is masked. A colon found only in host:port lies after the '@' and
        // is left alone.
        if (at > start && colon >= 0 && colon < at)
            text.replace(colon + 1, at - colon - 1, QStringLiteral("***"));
    }
    // libpq's own option, as a query item.
    static const QRegularExpression option(QStringLiteral("(password=)[^&;\\s]*"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Masks each password= value up to '&', ';' or whitespace, in any form of location. For
    // example, ?password=x&sslmode=require becomes ?password=***&sslmode=require.
    text.replace(option, QStringLiteral("\\1***"));
    return text;
}

QStringList RecordStore::spoolLocations(const QString &location)
{
    // In the data folder, named by what the store is (never by a password).
    const auto inDataFolder = [](const QString &key) {
        // Uses the first 16 hex digits of the key's SHA-1, so one store always gets the same name
        // and the name shows nothing of the key.
        const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
        return QFileInfo(defaultLocation()).absolutePath()
            + QStringLiteral("/pending-%1.spool").arg(QString::fromLatin1(hash));
    };
    const QString trimmed = location.trimmed();
    // The PostgreSQL key is user@host:port/dbname, with port 5432 when none is given. The password
    // and query options are left out, so changing either keeps the same spool.
    if (trimmed.startsWith(QLatin1String("postgresql:"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("postgres:"), Qt::CaseInsensitive)) {
        const QUrl url(trimmed);
        return {inDataFolder(QStringLiteral("%1@%2:%3/%4")
                                 .arg(url.userName(), url.host())
                                 .arg(url.port(5432))
                                 .arg(url.path().mid(1)))};
    }
    // An empty location means defaultLocation(), so an empty location and the default path give
    // the same spools. SQLite stores get two spools: one beside the file, then one in the data
    // folder keyed by the absolute path.
    QString path = trimmed.isEmpty() ? defaultLocation() : trimmed;
    if (path.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive))
        path = path.mid(7);
    // Made absolute against the current folder, so a relative path names the same spools as its
    // absolute form.
    path = QFileInfo(path).absoluteFilePath();
    return {path + QStringLiteral(".spool"), inDataFolder(path)};
}

bool RecordStore::open(const QString &location, OpenMode mode)
{
    // Drops any earlier connection and resets each per-open field, so a failed open leaves the
    // store closed, holding only its error.
    close();
    lastError.clear();
    invalidLocation = false;
    secret.clear();
    openMode = mode;
    const QString trimmed = location.trimmed();
    if (trimmed.startsWith(QLatin1String("postgresql:"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("postgres:"), Qt::CaseInsensitive))
        return openPostgres(trimmed);
    QString path = trimmed.isEmpty() ? defaultLocation() : trimmed;
    if (path.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive))
        path = path.mid(7);
    if (path.contains(QLatin1String("://"))) {
        shownLocation = withoutPassword(trimmed);
        invalidLocation = true;
        return fail(QStringLiteral("\"%1\" is not a record store location: give a file path or "
                                   "postgresql://user@host:port/dbname")
                        .arg(shownLocation));
    }
    return openSqlite(path);
}

bool RecordStore::openSqlite(const QString &path)
{
    // Set before any check, so each message below can quote the path.
    shownLocation = path;
    if (path.isEmpty()) {
        invalidLocation = true;
        return fail(QStringLiteral("no record store file given"));
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("cannot open %1: the Qt SQLite driver is not installed "
                                   "(Debian package libqt5sql5-sqlite)")
                        .arg(path));
    const QFileInfo file(path);
    if (file.isDir())
        return fail(QStringLiteral("cannot open %1: it is a folder, not a file").arg(path));
    const QString folder = file.absolutePath();
    const bool readOnly = openMode == OpenMode::ReadOnly;
    if (readOnly) {
        // Reading creates nothing.
        if (!file.exists())
            return fail(QStringLiteral("cannot open %1: there is no record store file").arg(path));
        if (!file.isReadable())
            return fail(QStringLiteral("cannot open %1: the file is not readable").arg(path));
    } else {
        // Records are their owner's alone: a missing folder is made 0700. A
        // folder that is there already is the operator's choice and keeps
        // its mode.
        if (!QFileInfo(folder).isDir() && !ensurePrivateFolder(folder))
            return fail(QStringLiteral("cannot open %1: the folder %2 cannot be created").arg(path, folder));
        // An existing file must be writable; a new one needs a writable folder to be created in.
        if (file.exists() ? !file.isWritable() : !QFileInfo(folder).isWritable())
            return fail(QStringLiteral("cannot open %1: %2 is not writable")
                            .arg(path, file.exists() ? QStringLiteral("the file") : folder));
        // 0600, and never a file reached through a link planted in its place.
        if (!preparePrivateFile(path))
            return fail(QStringLiteral("cannot open %1: the file cannot be created (%2)")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }

    // SQLite's own busy wait is capped at 5 s. With a 20000 ms limit, each statement still waits
    // at most 5000 ms, while write() keeps retrying until the full limit.
    const int busyMs = std::min(5000, waitLimitMs);
    // Read-only: a WAL file whose -shm cannot be made (a folder that is not
    // writable) is then opened as immutable, which needs no -shm at all.
    const int attempts = readOnly ? 2 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Each attempt registers a new connection name, because close() removed the failed one.
        connectionName = QStringLiteral("nibp-records-%1").arg(++connectionCounter);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs);
        if (readOnly && attempt == 0) {
            db.setDatabaseName(path);
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        } else if (readOnly) {
            // immutable=1 makes SQLite assume the file never changes, so it takes no locks and
            // needs no -shm file. Changes made by another writer while the file is open may then
            // go unseen.
            QUrl uri = QUrl::fromLocalFile(file.absoluteFilePath());
            uri.setQuery(QStringLiteral("immutable=1"));
            db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
            options += QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
        } else {
            db.setDatabaseName(path);
        }
        db.setConnectOptions(options);
        // Set before open, so close() and the error handling treat this connection as SQLite.
        backendKind = Backend::SQLite;
        bool ok = db.open();
        // Taken now, before a failing probe replaces it.
        QString detail = db.lastError().text();
        if (ok && readOnly) {
            // Opening is lazy: the first read shows whether the file can be read.
            QSqlQuery probe(db);
            ok = probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && probe.next();
            if (!ok)
                detail = errorDetail(probe.lastError());
        }
        if (!ok) {
            // The handle is dropped before close() so the connection can be removed, and the
            // second read-only attempt starts clean.
            db = QSqlDatabase();
            close();
            if (attempt + 1 < attempts)
                continue;
            return fail(QStringLiteral("cannot open %1: %2").arg(path, detail));
        }
        break;
    }
    QSqlDatabase db = database();
    QSqlQuery query(db);
    if (!readOnly) {
        // WAL lets readers go on while one writer writes, and keeps the file
        // whole if a writer dies; switching needs a moment without other writers.
        QDeadlineTimer deadline(waitLimitMs);
        for (;;) {
            if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next())
                break;
            if (!isTransient(Backend::SQLite, query.lastError()) || deadline.hasExpired()) {
                failQuery(QStringLiteral("cannot open the record store"), query.lastError());
                // The query and handle are released before close(), as on the failed open above.
                query = QSqlQuery();
                db = QSqlDatabase();
                close();
                return false;
            }
            QThread::msleep(20);
        }
        // SQLite leaves foreign keys off for each new connection. Turning them on makes ON DELETE
        // CASCADE remove the samples and run links of a deleted measurement.
        query.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    // Released before migrate(), whose failure path calls close().
    query = QSqlQuery();
    db = QSqlDatabase();
    if (!migrate()) {
        close();
        return false;
    }
    return true;
}

bool RecordStore::openPostgres(const QString &location)
{
    // StrictMode makes a malformed location invalid instead of having it guessed at.
    const QUrl url(location, QUrl::StrictMode);
    shownLocation = withoutPassword(location);
    // Kept so that fail() masks the password in every later message, starting with the ones just
    // below.
    secret = url.password();
    if (!url.isValid()) {
        invalidLocation = true;
        // Qt's message quotes the whole location: only its first part is ours.
        const QString why = url.errorString().section(QLatin1Char(';'), 0, 0).trimmed();
        return fail(QStringLiteral("\"%1\" is not a valid PostgreSQL location (%2); expected "
                                   "postgresql://user@host:port/dbname")
                        .arg(shownLocation, why));
    }
    // The path without its leading slash. A bare "/" or a path such as /a/b is refused below.
    const QString dbName = url.path().mid(1);
    if (url.host().isEmpty() || dbName.isEmpty() || dbName.contains(QLatin1Char('/'))) {
        invalidLocation = true;
        return fail(QStringLiteral("\"%1\" names no %2; expected postgresql://user@host:port/dbname")
                        .arg(shownLocation,
                             url.host().isEmpty() ? QStringLiteral("host") : QStringLiteral("database")));
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return fail(QStringLiteral("cannot open %1: the Qt PostgreSQL driver is not installed "
                                   "(Debian package libqt5sql5-psql)")
                        .arg(shownLocation));

    // Whole seconds, rounded up, and at least 2. For example, 2500 ms gives 3 and 100 ms gives 2.
    QStringList options{QStringLiteral("connect_timeout=%1").arg(std::max(2, (waitLimitMs + 999) / 1000))};
    // Each query item is passed on as a connection option. For example, ?sslmode=require adds
    // sslmode=require after connect_timeout.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items)
        options << item.first + QLatin1Char('=') + item.second;

    connectionName = QStringLiteral("nibp-records-%1").arg(++connectionCounter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(url.host());
    db.setPort(url.port(5432));
    db.setDatabaseName(dbName);
    db.setUserName(url.userName());
    db.setPassword(url.password());
    db.setConnectOptions(options.join(QLatin1Char(';')));
    // Set before open, so close() and the error handling treat this connection as PostgreSQL.
    backendKind = Backend::PostgreSQL;
    if (!db.open()) {
        const QString detail = errorDetail(db.lastError());
        db = QSqlDatabase();
        close();
        return fail(QStringLiteral("cannot connect to the PostgreSQL server of %1: %2")
                        .arg(shownLocation, detail));
    }
    // The session settings are applied after every connect: here, in reconnect() and in
    // checkOpen().
    startSession(db);
    db = QSqlDatabase();
    if (!migrate()) {
        close();
        return false;
    }
    return true;
}


bool RecordStore::write(const QString &what, const std::function<bool(QSqlQuery &)> &body)
{
    // Refused before any transaction starts, so a read-only store never takes a write lock.
    if (openMode == OpenMode::ReadOnly)
        return fail(QStringLiteral("%1: %2 is open for reading only").arg(what, shownLocation));
    QSqlDatabase db = database();
    // One deadline covers every retry of this write together.
    QDeadlineTimer deadline(waitLimitMs);
    // The pause between retries doubles each time: 5, 10, 20 ms and so on, up to 200 ms.
    int pause = 5;
    bool reconnected = false;
    for (;;) {
        QSqlQuery query(db);
        // SQLite: take the write lock at once, so that the transaction never
        // has to upgrade a read lock (which would fail at once in WAL mode).
        bool ok = query.exec(backendKind == Backend::SQLite ? QStringLiteral("BEGIN IMMEDIATE")
                                                            : QStringLiteral("BEGIN"));
        if (ok) {
            // When the body or COMMIT fails, the rollback runs on a separate query, so query keeps
            // the error that is classified below.
            ok = body(query) && query.exec(QStringLiteral("COMMIT"));
            if (!ok)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        }
        if (ok)
            return true;
        const QSqlError error = query.lastError();
        query = QSqlQuery();
        // At most one reconnect per write, and only for a PostgreSQL connection that is dead. The
        // whole transaction then starts again from BEGIN, before any deadline check.
        if (!reconnected && reconnect()) {
            reconnected = true;
            continue;
        }
        // Any other error ends the write, unless it is transient and time remains.
        if (!isTransient(backendKind, error) || deadline.hasExpired())
            return failQuery(what, error);
        QThread::msleep(pause);
        pause = std::min(pause * 2, 200);
    }
}

// A unitless statement_timeout is read by PostgreSQL as milliseconds, so it matches waitLimitMs.
void RecordStore::startSession(QSqlDatabase db)
{
    // Notices of the server (such as "table exists, skipping") are not ours to show.
    QSqlQuery query(db);
    query.exec(QStringLiteral("SET client_min_messages TO WARNING"));
    // No statement waits longer than the limit, for a lock or anything else.
    query.exec(QStringLiteral("SET statement_timeout = %1").arg(waitLimitMs));
    // For a read-only store the server also refuses writes in each transaction of the session.
    if (openMode == OpenMode::ReadOnly)
        query.exec(QStringLiteral("SET default_transaction_read_only = on"));
}

bool RecordStore::reconnect()
{
    // SQLite has no server connection to make again, so its errors go back to the caller.
    if (backendKind != Backend::PostgreSQL)
        return false;
    QSqlDatabase db = database();
    // If the probe succeeds, the connection works and a retry would only repeat the same error.
    if (db.isOpen() && QSqlQuery(db).exec(QStringLiteral("SELECT 1")))
        return false; // the connection works: the failure was something else
    db.close();
    // Reopening the same named connection reuses its host, user, password and options.
    if (!db.open())
        return false;
    startSession(db);
    return true;
}

bool RecordStore::readSchemaVersion(QSqlQuery &query, int *found)
{
    // The table is looked up first, so a new, empty database reads as version 0 instead of
    // failing.
    const QString exists = backendKind == Backend::SQLite
        ? QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'")
        : QStringLiteral("SELECT 1 FROM information_schema.tables "
                         "WHERE table_schema = current_schema() AND table_name = 'schema_version'");
    if (!query.exec(exists))
        return false;
    *found = 0;
    if (query.next()) {
        // An empty table gives NULL, which reads as 0. MAX gives the highest version even if there
        // were several rows.
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
            return false;
        *found = query.value(0).toInt();
    }
    return true;
}

bool RecordStore::readVersionOnly()
{
    // Nothing is created or migrated: an older schema is read as it is.
    QSqlQuery query(database());
    int found = 0;
    if (!readSchemaVersion(query, &found))
        return failQuery(QStringLiteral("cannot read the schema version"), query.lastError());
    // Version 0 means no schema_version table or an empty one, so the database is not taken for a
    // store.
    if (found == 0)
        return fail(QStringLiteral("%1 holds no records (it is not a record store)").arg(shownLocation));
    if (found > currentSchemaVersion())
        return fail(QStringLiteral("%1 was written by a newer version of this program (schema version %2; "
                                   "this one knows up to %3) and is left as it is")
                        .arg(shownLocation)
                        .arg(found)
                        .arg(currentSchemaVersion()));
    // An older version is kept as it is. recordColumns() and records() then read around the
    // columns it lacks.
    openVersion = found;
    return true;
}

bool RecordStore::migrate()
{
    if (openMode == OpenMode::ReadOnly)
        return readVersionOnly();
    {
        // A store of the current schema needs no write lock to be opened,
        // so that opening it never waits for another program's write.
        QSqlQuery query(database());
        int found = 0;
        // A failed read here is not final: the locked transaction below reads again and reports
        // its own error.
        if (readSchemaVersion(query, &found) && found == currentSchemaVersion()) {
            openVersion = found;
            return true;
        }
    }
    // Copied for the lambda, which runs inside write().
    const Backend backend = backendKind;
    int found = 0;
    // What is being done, for the message if it fails.
    QString step = QStringLiteral("cannot open the record store");
    // write() receives step by reference and builds its failure message after the body has run, so
    // the message names the last phase the lambda set.
    const bool ok = write(step, [&](QSqlQuery &query) {
        if (backend == Backend::PostgreSQL) {
            // One creator at a time; released at the end of the transaction.
            step = QStringLiteral("cannot lock the schema");
            // The fixed key makes every opener that runs this code wait on the same lock. SQLite
            // needs no such lock, because BEGIN IMMEDIATE already keeps other writers out.
            if (!query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7319464011)")))
                return false;
        }
        step = QStringLiteral("cannot read the schema version");
        // Read again under the lock, because another program may have migrated the schema in the
        // meantime.
        if (!readSchemaVersion(query, &found))
            return false;
        // Nothing is changed, so the transaction commits empty. The check after write() then
        // refuses a newer version.
        if (found >= currentSchemaVersion())
            return true; // a newer one is refused below, without writing anything
        for (const Migration &migration : migrations()) {
            // Steps at or below the found version are skipped. For example, a version-3 database
            // runs only steps 4, 5 and 6.
            if (migration.version <= found)
                continue;
            step = QStringLiteral("cannot update the schema to version %1").arg(migration.version);
            for (const char *statement : migration.statements) {
                QString sql = QString::fromLatin1(statement);
                sql.replace(QLatin1String("%ID%"), backend == Backend::SQLite
                                                       ? QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                       : QLatin1String("BIGSERIAL PRIMARY KEY"));
                sql.replace(QLatin1String("%REAL%"), backend == Backend::SQLite
                                                         ? QLatin1String("REAL")
                                                         : QLatin1String("DOUBLE PRECISION"));
                if (!query.exec(sql))
                    return false;
            }
        }
        step = QStringLiteral("cannot record the schema version");
        // The table ends with exactly one row, holding the current version.
        if (!query.exec(QStringLiteral("DELETE FROM schema_version")))
            return false;
        if (!query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)")))
            return false;
        query.addBindValue(currentSchemaVersion());
        return query.exec();
    });
    if (!ok)
        return false;
    if (found > currentSchemaVersion()) {
        return fail(QStringLiteral("%1 was written by a newer version of this program (schema version %2; "
                                   "this one knows up to %3) and is left as it is")
                        .arg(shownLocation)
                        .arg(found)
                        .arg(currentSchemaVersion()));
    }
    openVersion = currentSchemaVersion();
    return true;
}

bool RecordStore::insert(MeasurementRecord &record)
{
    // checkOpen may first reconnect a dropped PostgreSQL connection.
    if (!checkOpen())
        return false;
    if (!record.start.isValid() || !record.end.isValid())
        return fail(QStringLiteral("cannot store a measurement without its start and end time"));
    if (record.reference) {
        const QString problem = referenceProblem(*record.reference);
        if (!problem.isEmpty())
            return fail(QStringLiteral("cannot store the measurement: %1").arg(problem));
    }
    if (const QString problem = subjectProblem(record.subject); !problem.isEmpty())
        return fail(QStringLiteral("cannot store the measurement: %1").arg(problem));
    qint64 newId = 0;
    const bool ok = write(QStringLiteral("cannot store the measurement"), [&](QSqlQuery &query) {
        // RETURNING id gives the new key in the same statement.
        if (!query.prepare(QStringLiteral(
                "INSERT INTO measurements (started_at, ended_at, port, module_id, measure_mode,"
                " systolic, mean_pressure, diastolic, pulse_rate, error_code, outcome,"
                " reference_systolic, reference_diastolic, \"virtual\", alarms, subject)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id")))
            return false;
        query.addBindValue(timeText(record.start));
        query.addBindValue(timeText(record.end));
        // Never NULL: the columns hold "" for none.
        query.addBindValue(record.port.isNull() ? QString(QLatin1String("")) : record.port);
        query.addBindValue(record.moduleId.isNull() ? QString(QLatin1String("")) : record.moduleId);
        query.addBindValue(record.measureMode);
        query.addBindValue(record.systolic);
        query.addBindValue(record.meanPressure);
        query.addBindValue(record.diastolic);
        query.addBindValue(record.pulseRate);
        query.addBindValue(record.errorCode);
        query.addBindValue(outcomeName(record.outcome));
        bindReference(query, record.reference);
        query.addBindValue(record.isVirtual ? 1 : 0);
        query.addBindValue(record.alarms.isNull() ? QString(QLatin1String("")) : record.alarms);
        query.addBindValue(record.subject.isNull() ? QString(QLatin1String("")) : record.subject);
        // The row holding the new id must be fetched. finish() then frees the statement, so the
        // same query can be prepared again for the samples.
        if (!query.exec() || !query.next())
            return false;
        newId = query.value(0).toLongLong();
        query.finish();
        const std::size_t total = record.samples.size();
        // Samples go in batches of samplesPerStatement. For example, 450 samples make statements
        // of 200, 200 and 50 rows, and seq is each sample's index in the whole record, 0 to 449.
        for (std::size_t first = 0; first < total; first += samplesPerStatement) {
            const std::size_t count = std::min<std::size_t>(samplesPerStatement, total - first);
            QString sql = QStringLiteral("INSERT INTO cuff_samples (measurement_id, seq, seconds, pressure) VALUES ");
            for (std::size_t i = 0; i < count; ++i)
                sql += i == 0 ? QLatin1String("(?, ?, ?, ?)") : QLatin1String(", (?, ?, ?, ?)");
            if (!query.prepare(sql))
                return false;
            for (std::size_t i = first; i < first + count; ++i) {
                query.addBindValue(newId);
                query.addBindValue(qint64(i));
                query.addBindValue(record.samples[i].seconds);
                query.addBindValue(record.samples[i].pressure);
            }
            if (!query.exec())
                return false;
        }
        return true;
    });
    // The id is set only after the commit, so a failed or rolled-back insert leaves record.id as
    // it was.
    if (ok)
        record.id = newId;
    return ok;
}

bool RecordStore::setReference(qint64 id, std::optional<ReferencePressure> reference)
{
    if (!checkOpen())
        return false;
    if (reference) {
        const QString problem = referenceProblem(*reference);
        if (!problem.isEmpty())
            return fail(QStringLiteral("cannot set the reference of record %1: %2").arg(id).arg(problem));
    }
    int changed = 0;
    const bool ok = write(QStringLiteral("cannot set the reference of record %1").arg(id), [&](QSqlQuery &query) {
        if (!query.prepare(QStringLiteral(
                "UPDATE measurements SET reference_systolic = ?, reference_diastolic = ? WHERE id = ?")))
            return false;
        bindReference(query, reference);
        query.addBindValue(id);
        if (!query.exec())
            return false;
        // Read inside the transaction. Zero rows is no error to write(), so the commit goes ahead
        // and the missing record is reported afterwards.
        changed = query.numRowsAffected();
        return true;
    });
    if (!ok)
        return false;
    if (changed != 1)
        return fail(QStringLiteral("there is no record %1 in %2").arg(id).arg(shownLocation));
    return true;
}

bool RecordStore::setSubject(const std::vector<qint64> &ids, const QString &subject)
{
    if (!checkOpen())
        return false;
    const QString what = ids.size() == 1 ? QStringLiteral("cannot set the subject of record %1").arg(ids.front())
                                         : QStringLiteral("cannot set the subject of %1 records").arg(ids.size());
    if (const QString problem = subjectProblem(subject); !problem.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(what, problem));
    qint64 missing = 0;
    const bool ok = write(what, [&](QSqlQuery &query) {
        // Reset on each run, because write() may run the body again after a retry or a reconnect.
        missing = 0;
        // Prepared once, then executed for each id with new bindings.
        query.prepare(QStringLiteral("UPDATE measurements SET subject = ? WHERE id = ?"));
        for (const qint64 id : ids) {
            query.bindValue(0, subject.isNull() ? QString(QLatin1String("")) : subject);
            query.bindValue(1, id);
            if (!query.exec())
                return false;
            // A missing id stops the body, and the rollback undoes every update of this call, so
            // either all ids get the subject or none do.
            if (query.numRowsAffected() != 1) {
                missing = id;
                return false;
            }
        }
        return true;
    });
    // When an id was missing, write() has already failed with an empty detail, and this message
    // replaces its message.
    if (missing)
        return fail(QStringLiteral("%1: there is no record %2 in %3").arg(what).arg(missing).arg(shownLocation));
    return ok;
}

namespace {

// Reads the 17 columns of recordColumns() by position. An unknown outcome name reads as NoResult,
// and a reference is set only when both of its columns are non-NULL.
MeasurementRecord recordFromQuery(const QSqlQuery &query)
{
    MeasurementRecord record;
    record.id = query.value(0).toLongLong();
    record.start = timeFromText(query.value(1).toString());
    record.end = timeFromText(query.value(2).toString());
    record.port = query.value(3).toString();
    record.moduleId = query.value(4).toString();
    record.measureMode = query.value(5).toInt();
    record.systolic = query.value(6).toInt();
    record.meanPressure = query.value(7).toInt();
    record.diastolic = query.value(8).toInt();
    record.pulseRate = query.value(9).toInt();
    record.errorCode = query.value(10).toInt();
    record.outcome = outcomeFromName(query.value(11).toString()).value_or(MeasurementOutcome::NoResult);
    if (!query.value(12).isNull() && !query.value(13).isNull())
        record.reference = ReferencePressure{query.value(12).toInt(), query.value(13).toInt()};
    record.isVirtual = query.value(14).toInt() != 0;
    record.alarms = query.value(15).toString();
    record.subject = query.value(16).toString();
    return record;
}

} // namespace

bool RecordStore::read(const QString &what, const QString &sql, const QVariantList &values,
                       const std::function<void(const QSqlQuery &)> &row)
{
    bool reconnected = false;
    for (;;) {
        QSqlQuery query(database());
        // Rows are read once and in order, so the driver need not keep them.
        query.setForwardOnly(true);
        bool ok = query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        ok = ok && query.exec();
        bool rowsSeen = false;
        if (ok) {
            while (query.next()) {
                rowsSeen = true;
                row(query);
            }
            // An error while fetching rows ends next() early, and lastError tells that apart from
            // the normal end of the rows.
            ok = !query.lastError().isValid();
        }
        if (ok)
            return true;
        const QSqlError error = query.lastError();
        query = QSqlQuery();
        // Retried only when no row has gone to row yet, or the caller would get rows twice, and
        // only once per call.
        if (!rowsSeen && !reconnected && reconnect()) {
            reconnected = true;
            continue;
        }
        return failQuery(what, error);
    }
}

bool RecordStore::checkOpen()
{
    if (isOpen())
        return true;
    // PostgreSQL: a connection lost with its server is made again as soon
    // as the server is back.
    if (!connectionName.isEmpty() && backendKind == Backend::PostgreSQL) {
        // Reopens the same connection; on success the session settings are applied again.
        QSqlDatabase db = database();
        if (db.open()) {
            startSession(db);
            return true;
        }
        return fail(QStringLiteral("cannot connect to the PostgreSQL server of %1: %2")
                        .arg(shownLocation, errorDetail(db.lastError())));
    }
    return fail(QStringLiteral("the record store is not open"));
}

std::optional<std::vector<MeasurementRecord>> RecordStore::records(const RecordFilter &filter)
{
    if (!checkOpen())
        return std::nullopt;
    StoreConditions where;
    where.equals("module_id", filter.moduleId);
    where.equals("port", filter.port);
    where.startedWithin(filter.since, filter.until);
    // Before version 2 there are no reference columns, so asking for records with a reference
    // matches nothing (1 = 0).
    if (filter.withReferenceOnly && openVersion >= 2)
        where.conditions << QStringLiteral("reference_systolic IS NOT NULL AND reference_diastolic IS NOT NULL");
    else if (filter.withReferenceOnly)
        where.conditions << QStringLiteral("1 = 0");
    // Before version 3 there is no virtual column and every record counts as real, so no condition
    // is added.
    if (filter.realOnly && openVersion >= 3)
        where.conditions << QStringLiteral("\"virtual\" = 0");
    QString sql = QStringLiteral("SELECT %1 FROM measurements").arg(recordColumns(openVersion)) + where.whereClause();
    // With a limit of 10, for example, the inner query takes the 10 latest records by start, with
    // id breaking ties, and the outer ORDER BY puts them back oldest first.
    if (filter.limit > 0) {
        // The latest ones, then put back in time order.
        sql = QStringLiteral("SELECT * FROM (%1 ORDER BY started_at DESC, id DESC LIMIT %2) AS latest")
                  .arg(sql)
                  .arg(filter.limit);
    }
    sql += QStringLiteral(" ORDER BY started_at, id");

    std::vector<MeasurementRecord> found;
    if (!read(QStringLiteral("cannot read the records"), sql, where.values,
              [&found](const QSqlQuery &query) { found.push_back(recordFromQuery(query)); }))
        return std::nullopt;
    // One sample query per record. Any failure drops all the records found.
    if (filter.withSamples) {
        for (MeasurementRecord &record : found) {
            auto samplesOf = samples(record.id);
            if (!samplesOf)
                return std::nullopt;
            record.samples = std::move(*samplesOf);
        }
    }
    return found;
}

std::optional<MeasurementRecord> RecordStore::record(qint64 id)
{
    if (!checkOpen())
        return std::nullopt;
    std::optional<MeasurementRecord> found;
    // At most one row matches the primary key; with none, found stays empty.
    if (!read(QStringLiteral("cannot read record %1").arg(id),
              QStringLiteral("SELECT %1 FROM measurements WHERE id = ?").arg(recordColumns(openVersion)), {id},
              [&found](const QSqlQuery &query) { found = recordFromQuery(query); }))
        return std::nullopt;
    if (!found) {
        fail(QStringLiteral("there is no record %1 in %2").arg(id).arg(shownLocation));
        return std::nullopt;
    }
    // A single record always comes with its samples, while records() adds them only when asked.
    auto samplesOf = samples(id);
    if (!samplesOf)
        return std::nullopt;
    found->samples = std::move(*samplesOf);
    return found;
}

std::optional<std::vector<CuffSample>> RecordStore::samples(qint64 id)
{
    if (!checkOpen())
        return std::nullopt;
    std::vector<CuffSample> found;
    // Ordered by seq, the index given at insert, so the samples come back in the order they were
    // recorded.
    if (!read(QStringLiteral("cannot read the samples of record %1").arg(id),
              QStringLiteral("SELECT seconds, pressure FROM cuff_samples WHERE measurement_id = ? ORDER BY seq"), {id},
              [&found](const QSqlQuery &query) {
                  found.push_back({query.value(0).toDouble(), query.value(1).toInt()});
              }))
        return std::nullopt;
    return found;
}

// The record store's unit runs on both backends, a SQLite file and a
// PostgreSQL server the test starts: stored with the links to their
// measurements, selected by serial and date, read back whole; a database of
// schema version 2 is migrated with its measurements kept.

#include "postgrescluster.h"
#include "recordstore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a 30-second measurement for `serial` with fixed readings. The caller passes it to
// RecordStore::insert before using its id, and storeAndSelect relies on that call having filled
// the id in.
MeasurementRecord measurement(const QDateTime &start, const QString &serial)
{
    MeasurementRecord r;
    r.start = start;
    r.end = start.addSecs(30);
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.moduleId = serial;
    r.systolic = 120;
    r.meanPressure = 93;
    r.diastolic = 80;
    r.pulseRate = 70;
    return r;
}

// Builds a 300-second run with fixed operator, port and plan fields. The station holds a comma and
// double quotes, and the JSON document embeds the serial and non-ASCII text. The database round
// trip and the CSV quoting both have to carry these unchanged.
UnitRunRow run(const QString &serial, const QDateTime &start, const QString &verdict, const QString &reason = {})
{
    UnitRunRow row;
    row.unitSerial = serial;
    row.operatorName = QStringLiteral("Zhang Wei");
    row.station = QStringLiteral("Bench, \"3\"");
    row.port = QStringLiteral("/dev/ttyUSB0");
    row.planName = QStringLiteral("Production line-end test");
    // Sixty-four characters, the length of a SHA-256 digest written in hex.
    row.planSha256 = QString(64, QLatin1Char('b'));
    row.start = start;
    row.end = start.addSecs(300);
    row.verdict = verdict;
    row.incompleteReason = reason;
    row.document = QStringLiteral("{\"incomplete\": false, \"unitSerial\": \"%1\", \"note\": \"压力\"}")
                       .arg(serial)
                       .toUtf8();
    return row;
}

// Hour `hour` of day `day` in one fixed month, in UTC, so stored and read-back times compare equal
// whatever the local zone is.
QDateTime at(int day, int hour)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC);
}

} // namespace

class TestUnitRunStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeAndSelect_data();
    void storeAndSelect();
    void aRunWithoutTimesIsRefused_data();
    void aRunWithoutTimesIsRefused();
    void migratesVersion2();
    void csvRows();

private:
    // Each call gives a location no earlier call used, for the backend named by the test row.
    QString freshLocation(const QString &backend);
    // Holds the SQLite files and the hand-built version 2 database for the whole run.
    QTemporaryDir scratch;
    PostgresCluster postgres;
    // Counts calls to freshLocation so that each one gets its own file or database name.
    int databases = 0;
};

// Only the SQLite rows need the scratch directory. A PostgreSQL server that will not start only
// logs a warning, and the postgresql rows then return early when their location comes back empty.
void TestUnitRunStore::initTestCase()
{
    QVERIFY(scratch.isValid());
    if (!postgres.start())
        qWarning("PostgreSQL test server not started: %s", qPrintable(postgres.errorString()));
}

// Increments first, so the third call yields store-3/records.sqlite for SQLite or a database named
// runs_3 on the server.
QString TestUnitRunStore::freshLocation(const QString &backend)
{
    ++databases;
    if (backend == QLatin1String("sqlite"))
        return scratch.filePath(QStringLiteral("store-%1/records.sqlite").arg(databases));
    return postgres.createDatabaseForTest(QStringLiteral("runs_%1").arg(databases));
}

void TestUnitRunStore::storeAndSelect_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// Stores three runs out of date order, reads them back whole, filters them by serial and by time
// window, and checks that a bad link is refused without leaving a row.
void TestUnitRunStore::storeAndSelect()
{
    QFETCH(QString, backend);
    const QString location = freshLocation(backend);
    // An empty location means the backend is unavailable, and the row passes without checking
    // anything.
    if (location.isEmpty())
        return;
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    // A newly created store starts at the current schema version, with no migration in between.
    QCOMPARE(store.schemaVersion(), RecordStore::currentSchemaVersion());

    MeasurementRecord m1 = measurement(at(1, 8), QStringLiteral("SN1"));
    MeasurementRecord m2 = measurement(at(1, 9), QStringLiteral("SN1"));
    // The measurements must exist before a run can link to them by id.
    QVERIFY(store.insert(m1));
    QVERIFY(store.insert(m2));

    UnitRunRow first = run(QStringLiteral("SN1"), at(1, 8), QStringLiteral("pass"));
    // The links are given newest measurement first, to show the order in which they are read back.
    first.measurementIds = {m2.id, m1.id};
    UnitRunRow second = run(QStringLiteral("SN2"), at(2, 8), QStringLiteral("incomplete"),
                            QStringLiteral("interrupted by the operator"));
    UnitRunRow third = run(QStringLiteral("SN1"), at(3, 8), QStringLiteral("fail"));
    // Inserting day 3, then day 1, then day 2 shows that unitRuns() orders by start time and not
    // by insertion.
    for (UnitRunRow *row : {&third, &first, &second})
        QVERIFY2(store.insertUnitRun(*row), qPrintable(store.errorString()));
    // insertUnitRun writes the new id back into the row through the reference.
    QVERIFY(first.id > 0 && second.id > 0 && third.id > 0);

    auto all = store.unitRuns();
    QVERIFY(all);
    QCOMPARE(all->size(), std::size_t(3));
    // Oldest first, each field as stored.
    const UnitRunRow &read = all->at(0);
    QCOMPARE(read.id, first.id);
    QCOMPARE(read.unitSerial, QStringLiteral("SN1"));
    QCOMPARE(read.operatorName, QStringLiteral("Zhang Wei"));
    QCOMPARE(read.station, QStringLiteral("Bench, \"3\""));
    QCOMPARE(read.port, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(read.planName, QStringLiteral("Production line-end test"));
    QCOMPARE(read.planSha256, QString(64, QLatin1Char('b')));
    QCOMPARE(read.start, at(1, 8));
    QCOMPARE(read.end, at(1, 8).addSecs(300));
    QCOMPARE(read.verdict, QStringLiteral("pass"));
    QCOMPARE(read.incompleteReason, QString());
    QCOMPARE(read.document, first.document);
    // Links stored as {m2, m1} come back as {m1, m2}, in ascending id order.
    QCOMPARE(read.measurementIds, (std::vector<qint64>{m1.id, m2.id}));
    // Sorted by start, index 1 is the SN2 run on day 2, the only one with an incomplete reason and
    // no links.
    QCOMPARE(all->at(1).incompleteReason, QStringLiteral("interrupted by the operator"));
    QVERIFY(all->at(1).measurementIds.empty());

    UnitRunFilter bySerial;
    bySerial.unitSerial = QStringLiteral("SN1");
    // SN1 has the day 1 pass and the day 3 fail, so the fail is second.
    auto sn1 = store.unitRuns(bySerial);
    QVERIFY(sn1);
    QCOMPARE(sn1->size(), std::size_t(2));
    QCOMPARE(sn1->at(1).verdict, QStringLiteral("fail"));
    UnitRunFilter since;
    // The window from day 2 00:00 to day 3 00:00 holds only SN2 at day 2 08:00. The SN1 run at day
    // 3 08:00 lies past `until` whether that bound is inclusive or not.
    since.since = at(2, 0);
    since.until = at(3, 0);
    auto second2 = store.unitRuns(since);
    QVERIFY(second2);
    QCOMPARE(second2->size(), std::size_t(1));
    QCOMPARE(second2->at(0).unitSerial, QStringLiteral("SN2"));

    // A link to a measurement that does not exist stores nothing of the run.
    UnitRunRow dangling = run(QStringLiteral("SN9"), at(4, 8), QStringLiteral("pass"));
    // The first link is valid and the second names an id this fresh database has not assigned. The
    // whole run must still be rejected.
    dangling.measurementIds = {m1.id, 999999};
    QVERIFY(!store.insertUnitRun(dangling));
    QVERIFY2(store.errorString().contains(QLatin1String("unit run of SN9: there is no measurement 999999")),
             qPrintable(store.errorString()));
    UnitRunFilter sn9;
    sn9.unitSerial = QStringLiteral("SN9");
    // Nothing of SN9 remains, not even the run row or its valid link to m1.
    QCOMPARE(store.unitRuns(sn9)->size(), std::size_t(0));

    // Another connection sees the same.
    RecordStore other;
    // A second store opened on the same location sees the committed rows.
    QVERIFY(other.open(location));
    QCOMPARE(other.unitRuns(bySerial)->size(), std::size_t(2));
}

void TestUnitRunStore::aRunWithoutTimesIsRefused_data()
{
    // Runs on the same two backend rows as storeAndSelect.
    storeAndSelect_data();
}

void TestUnitRunStore::aRunWithoutTimesIsRefused()
{
    QFETCH(QString, backend);
    const QString location = freshLocation(backend);
    if (location.isEmpty())
        return;
    RecordStore store;
    QVERIFY(store.open(location));
    // A default QDateTime is invalid, and run() adds 300 s to it, which leaves the end invalid as
    // well.
    UnitRunRow row = run(QStringLiteral("SN1"), QDateTime(), QStringLiteral("pass"));
    QVERIFY(!store.insertUnitRun(row));
    QVERIFY2(store.errorString().contains(QLatin1String("without its start and end time")),
             qPrintable(store.errorString()));
    // The refused insert leaves the table empty.
    QCOMPARE(store.unitRuns()->size(), std::size_t(0));
}

// A file written at schema version 2 gets the unit run tables and keeps its
// measurements.
void TestUnitRunStore::migratesVersion2()
{
    // Writes a version 2 database by hand with QtSql, with only the schema_version, measurements
    // and cuff_samples tables and one measurement. It then lets RecordStore open and upgrade it.
    const QString path = scratch.filePath(QStringLiteral("version2.sqlite"));
    {
        // A named connection keeps this setup apart from the store's own connections.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char *sql :
             {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (2)",
              "CREATE TABLE measurements (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL,"
              " ended_at TEXT NOT NULL, port TEXT NOT NULL, module_id TEXT NOT NULL, measure_mode INTEGER NOT NULL,"
              " systolic INTEGER NOT NULL, mean_pressure INTEGER NOT NULL, diastolic INTEGER NOT NULL,"
              " pulse_rate INTEGER NOT NULL, error_code INTEGER NOT NULL, outcome TEXT NOT NULL,"
              " reference_systolic INTEGER, reference_diastolic INTEGER)",
              "CREATE TABLE cuff_samples (measurement_id INTEGER NOT NULL REFERENCES measurements (id) ON DELETE "
              "CASCADE, seq INTEGER NOT NULL, seconds REAL NOT NULL, pressure INTEGER NOT NULL,"
              " PRIMARY KEY (measurement_id, seq))",
              "INSERT INTO measurements (started_at, ended_at, port, module_id, measure_mode, systolic,"
              " mean_pressure, diastolic, pulse_rate, error_code, outcome) VALUES ('2026-03-01T08:00:00.000Z',"
              " '2026-03-01T08:00:30.000Z', '/dev/ttyUSB0', 'SN1', 0, 120, 93, 80, 70, 0, 'result')"})
            QVERIFY2(q.exec(QLatin1String(sql)), sql);
        // The inner block ends the db and query objects before removeDatabase, which Qt requires
        // for a connection that is no longer in use.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));

    RecordStore store;
    QVERIFY2(store.open(path), qPrintable(store.errorString()));
    QCOMPARE(store.schemaVersion(), RecordStore::currentSchemaVersion());
    // The one measurement written before the upgrade survives it.
    QCOMPARE(store.records()->size(), std::size_t(1));
    UnitRunRow row = run(QStringLiteral("SN1"), at(1, 8), QStringLiteral("pass"));
    // Linking a run to that old measurement shows the new run tables reference the existing
    // measurements table.
    row.measurementIds = {store.records()->front().id};
    QVERIFY2(store.insertUnitRun(row), qPrintable(store.errorString()));
    QCOMPARE(store.unitRuns()->front().measurementIds, row.measurementIds);
}

// Formats one run as a CSV row with no database involved. The header shows the columns in order,
// and the JSON document is not one of them.
void TestUnitRunStore::csvRows()
{
    UnitRunRow row = run(QStringLiteral("=SN1"), at(1, 8), QStringLiteral("incomplete"),
                         QStringLiteral("line lost: the adapter, removed"));
    // Fixed id and links, since nothing is stored.
    row.id = 7;
    row.measurementIds = {3, 4};
    QCOMPARE(unitRunCsvHeader(), QStringLiteral("id,start,end,unit_serial,operator,station,port,plan_name,"
                                                "plan_sha256,verdict,incomplete_reason,measurement_ids"));
    // The times come out in ISO form with milliseconds and a Z suffix. A serial that starts with
    // '=' gets an apostrophe in front and is quoted. The station's quotes are doubled inside
    // quotes, and the reason is quoted for its comma. The links are joined by spaces, and fields
    // without special characters are left bare.
    QCOMPARE(unitRunCsvRow(row),
             QStringLiteral("7,2026-03-01T08:00:00.000Z,2026-03-01T08:05:00.000Z,\"'=SN1\",Zhang Wei,"
                            "\"Bench, \"\"3\"\"\",/dev/ttyUSB0,Production line-end test,%1,incomplete,"
                            "\"line lost: the adapter, removed\",3 4")
                 .arg(QString(64, QLatin1Char('b'))));
}

// Uses QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestUnitRunStore)
#include "tst_unitrunstore.moc"

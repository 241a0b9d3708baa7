// The measurement record store on both backends: a SQLite file and a
// PostgreSQL server the test starts itself. Every data-driven case runs once
// per backend.

#include "postgrescluster.h"
#include "recordfields.h"
#include "recordspool.h"
#include "recordstore.h"
#include "recordwriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace {

QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

MeasurementRecord makeRecord(const QString &moduleId, const QDateTime &start, int samples, int seed = 0)
{
    MeasurementRecord r;
    r.start = start;
    r.end = start.addMSecs(31250);
    r.port = QStringLiteral("/dev/ttyUSB%1").arg(seed % 4);
    r.moduleId = moduleId;
    r.measureMode = seed % 2;
    r.systolic = 110 + seed;
    r.meanPressure = 90 + seed;
    r.diastolic = 70 + seed;
    r.pulseRate = 60 + seed;
    r.errorCode = seed % 10;
    r.outcome = allOutcomes[seed % 7];
    if (seed % 3 == 1)
        r.alarms = QStringLiteral("袖带压 320 mmHg 超过上限 300 mmHg\n结束后 10.5 s 袖带压仍为 120 mmHg，未降至 15 mmHg");
    for (int i = 0; i < samples; ++i)
        r.samples.push_back({i * 0.02, (i * 7 + seed) % 300});
    return r;
}

// Writes `count` records of `samples` samples each, module id `tag`, port
// "w<i>"; returns an empty string or what went wrong.
QString writeRecords(const QString &location, const QString &tag, int count, int samples)
{
    RecordStore store;
    if (!store.open(location))
        return store.errorString();
    for (int i = 0; i < count; ++i) {
        MeasurementRecord r = makeRecord(tag, QDateTime::currentDateTimeUtc(), samples, i);
        r.port = QStringLiteral("w%1").arg(i);
        if (!store.insert(r))
            return store.errorString();
    }
    return QString();
}

// A connection of the test's own, beside the store, for what the store
// itself never does: write an old schema, add a trigger, look at raw rows.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &location)
        : name(QStringLiteral("raw-%1").arg(++counter))
    {
        const QUrl url(location);
        if (url.scheme().startsWith(QLatin1String("postgres"))) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
            postgres = true;
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(location);
        }
        db.open();
    }
    ~RawDatabase()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    // Runs `sql`; returns the error text, empty on success.
    QString exec(const QString &sql)
    {
        QSqlQuery query(db);
        return query.exec(sql) ? QString() : query.lastError().text();
    }
    QVariant value(const QString &sql)
    {
        QSqlQuery query(db);
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }

    bool postgres = false;

private:
    static inline int counter = 0;
    QString name;
    QSqlDatabase db;
};

// The schema as the first version of the program wrote it.
const char *const version1Sqlite[] = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "INSERT INTO schema_version (version) VALUES (1)",
    "CREATE TABLE measurements (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL,"
    " ended_at TEXT NOT NULL, port TEXT NOT NULL, module_id TEXT NOT NULL, measure_mode INTEGER NOT NULL,"
    " systolic INTEGER NOT NULL, mean_pressure INTEGER NOT NULL, diastolic INTEGER NOT NULL,"
    " pulse_rate INTEGER NOT NULL, error_code INTEGER NOT NULL, outcome TEXT NOT NULL)",
    "CREATE TABLE cuff_samples (measurement_id INTEGER NOT NULL REFERENCES measurements (id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, seconds REAL NOT NULL, pressure INTEGER NOT NULL, PRIMARY KEY (measurement_id, seq))",
};

// The permission bits of `path`.
int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class TestRecordStore : public QObject
{
    Q_OBJECT

private:
    QString freshLocation(const QString &backend);
    void addBackends();

    PostgresCluster postgres;
    QTemporaryDir scratch;
    int databases = 0;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void writeAndRead_data() { addBackends(); }
    void writeAndRead();
    void filters_data() { addBackends(); }
    void filters();
    void references_data() { addBackends(); }
    void references();
    void subjects_data() { addBackends(); }
    void subjects();
    void failedInsertLeavesNothing_data() { addBackends(); }
    void failedInsertLeavesNothing();
    void migratesVersion1_data() { addBackends(); }
    void migratesVersion1();
    void newerSchemaIsLeftAlone_data() { addBackends(); }
    void newerSchemaIsLeftAlone();
    void concurrentWriters_data();
    void concurrentWriters();
    void reconnectsAfterServerRestart();
    void badLocations_data();
    void badLocations();
    void defaultLocation();
    void storeFaults_data();
    void storeFaults();
    void readOnlyReadsAnOlderSchemaAsItIs_data() { addBackends(); }
    void readOnlyReadsAnOlderSchemaAsItIs();
    void readOnlyCreatesNothing();
    void newFileIsPrivateWhateverTheUmask();
    void passwordNeverShows_data();
    void passwordNeverShows();
    void writerKeepsWhatCannotBeWrittenNow_data() { addFaults(); }
    void writerKeepsWhatCannotBeWrittenNow();
    void writerSpoolsAtTheEndAndStoresAtTheNextStart_data() { addFaults(); }
    void writerSpoolsAtTheEndAndStoresAtTheNextStart();

private:
    void addFaults();
    // Puts `fault` on the store at `location`; liftFault() ends it.
    bool applyFault(const QString &fault, const QString &location);
    bool liftFault(const QString &fault);
    std::unique_ptr<RawDatabase> faultHolder;
};

void TestRecordStore::initTestCase()
{
    QVERIFY(scratch.isValid());
    // The default location lies in a data folder of this test's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data-home"))));
    if (!postgres.start())
        qWarning("PostgreSQL test server not started: %s", qPrintable(postgres.errorString()));
}

void TestRecordStore::cleanupTestCase()
{
    postgres.stop();
}

void TestRecordStore::addBackends()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// A location of a database that does not exist yet (SQLite) or is empty
// (PostgreSQL). Empty after failing or skipping the test.
QString TestRecordStore::freshLocation(const QString &backend)
{
    ++databases;
    if (backend == QLatin1String("sqlite"))
        return scratch.filePath(QStringLiteral("store-%1/records.sqlite").arg(databases));
    return postgres.createDatabaseForTest(QStringLiteral("records_%1").arg(databases));
}

#define FRESH_LOCATION(name)                                                                       \
    QFETCH(QString, backend);                                                                      \
    const QString name = freshLocation(backend);                                                   \
    if (name.isEmpty())                                                                            \
        return;

void TestRecordStore::writeAndRead()
{
    FRESH_LOCATION(location);
    MeasurementRecord full = makeRecord(QStringLiteral("SN-0042 ü"), at("2026-03-01T08:15:30.125Z"), 450, 3);
    full.reference = ReferencePressure{120, 80};
    full.isVirtual = true;
    full.subject = QStringLiteral("S-12");
    MeasurementRecord bare = makeRecord(QString(), at("2026-03-01T09:00:00.000Z"), 0, 5);
    {
        RecordStore store;
        QVERIFY2(store.open(location), qPrintable(store.errorString()));
        QCOMPARE(store.schemaVersion(), RecordStore::currentSchemaVersion());
        QCOMPARE(store.backend(), backend == QLatin1String("sqlite") ? RecordStore::Backend::SQLite
                                                                      : RecordStore::Backend::PostgreSQL);
        QVERIFY2(store.insert(full), qPrintable(store.errorString()));
        QVERIFY2(store.insert(bare), qPrintable(store.errorString()));
        QVERIFY(full.id > 0);
        QVERIFY(bare.id > full.id);
    }
    // Reopened: everything is still there, samples in order.
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    const auto all = store.records();
    QVERIFY2(all, qPrintable(store.errorString()));
    QCOMPARE(int(all->size()), 2);
    QCOMPARE(recordFields(all->at(0), WithoutSamples), recordFields(full, WithoutSamples));
    QCOMPARE(recordFields(all->at(1), WithoutSamples), recordFields(bare, WithoutSamples));
    QVERIFY(all->at(0).samples.empty()); // not asked for
    const auto one = store.record(full.id);
    QVERIFY2(one, qPrintable(store.errorString()));
    QCOMPARE(recordFields(*one), recordFields(full));
    MeasurementRecord timeless = makeRecord(QStringLiteral("A"), QDateTime(), 3);
    QVERIFY(!store.insert(timeless));
    QVERIFY2(store.errorString().contains(QLatin1String("start and end")), qPrintable(store.errorString()));
    QCOMPARE(store.records()->size(), std::size_t(2));
    const auto none = store.samples(bare.id);
    QVERIFY(none && none->empty());
    QVERIFY(!store.record(bare.id + 1000));
    QVERIFY2(store.errorString().contains(QLatin1String("no record")), qPrintable(store.errorString()));
}

void TestRecordStore::filters()
{
    FRESH_LOCATION(location);
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    struct Row
    {
        const char *module;
        const char *start;
        bool reference;
    };
    const Row rows[] = {
        {"A", "2026-01-01T00:00:00.000Z", true},  // 0
        {"A", "2026-01-02T00:00:00.000Z", false}, // 1
        {"B", "2026-01-02T00:00:00.000Z", true},  // 2
        {"", "2026-01-03T12:00:00.000Z", false},  // 3
        {"A", "2026-01-04T00:00:00.001Z", true},  // 4
    };
    std::map<qint64, int> indexOf;
    for (int i = 0; i < int(std::size(rows)); ++i) {
        MeasurementRecord r = makeRecord(QString::fromUtf8(rows[i].module), at(rows[i].start), 3, i);
        if (rows[i].reference)
            r.reference = ReferencePressure{100 + i, 60 + i};
        QVERIFY2(store.insert(r), qPrintable(store.errorString()));
        indexOf[r.id] = i;
    }
    const QDateTime local = QDateTime(QDate(2026, 1, 3), QTime(14, 0), Qt::OffsetFromUTC, 2 * 3600);
    struct Case
    {
        const char *name;
        RecordFilter filter;
        std::vector<int> expected; // in the order returned
    };
    std::vector<Case> cases;
    cases.push_back({"everything", {}, {0, 1, 2, 3, 4}});
    RecordFilter f;
    f.moduleId = QStringLiteral("A");
    cases.push_back({"module A", f, {0, 1, 4}});
    f = {};
    f.moduleId = QString(QLatin1String(""));
    cases.push_back({"no module id", f, {3}});
    f = {};
    f.since = at("2026-01-02T00:00:00.000Z");
    cases.push_back({"since is inclusive", f, {1, 2, 3, 4}});
    f = {};
    f.until = at("2026-01-04T00:00:00.001Z");
    cases.push_back({"until is exclusive", f, {0, 1, 2, 3}});
    f = {};
    f.since = local; // 12:00 UTC
    cases.push_back({"since in another time zone", f, {3, 4}});
    f = {};
    f.moduleId = QStringLiteral("A");
    f.since = at("2026-01-01T00:00:00.001Z");
    f.until = at("2026-01-05T00:00:00.000Z");
    cases.push_back({"module and range", f, {1, 4}});
    f = {};
    f.withReferenceOnly = true;
    cases.push_back({"with reference", f, {0, 2, 4}});
    f = {};
    f.limit = 2;
    cases.push_back({"latest two, in time order", f, {3, 4}});
    f = {};
    f.moduleId = QStringLiteral("nobody");
    cases.push_back({"no match", f, {}});
    for (const Case &c : cases) {
        const auto found = store.records(c.filter);
        QVERIFY2(found, qPrintable(store.errorString()));
        std::vector<int> got;
        for (const MeasurementRecord &r : *found) {
            got.push_back(indexOf.at(r.id));
            QCOMPARE(int(r.samples.size()), c.filter.withSamples ? 3 : 0);
        }
        QVERIFY2(got == c.expected, c.name);
    }
    f = {};
    f.withSamples = true;
    f.moduleId = QStringLiteral("B");
    const auto withSamples = store.records(f);
    QVERIFY(withSamples && withSamples->size() == 1);
    QVERIFY(withSamples->front().samples == makeRecord(QString(), QDateTime(), 3, 2).samples);
}

void TestRecordStore::references()
{
    FRESH_LOCATION(location);
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    MeasurementRecord a = makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z"), 0);
    MeasurementRecord b = makeRecord(QStringLiteral("A"), at("2026-02-01T10:01:00.000Z"), 0);
    QVERIFY(store.insert(a));
    QVERIFY(store.insert(b));
    QVERIFY2(store.setReference(a.id, ReferencePressure{121, 79}), qPrintable(store.errorString()));
    auto got = store.record(a.id);
    QVERIFY(got && got->reference && *got->reference == (ReferencePressure{121, 79}));
    QVERIFY(!store.record(b.id)->reference); // only the one named
    QVERIFY(store.setReference(a.id, ReferencePressure{118, 82}));
    QVERIFY(*store.record(a.id)->reference == (ReferencePressure{118, 82}));

    // Nothing entered, upside down, equal, beyond the module's range: refused
    // with the rule, and the reference held stays.
    for (const ReferencePressure bad : {ReferencePressure{0, 0}, ReferencePressure{80, 120},
                                        ReferencePressure{120, 120}, ReferencePressure{120, 0},
                                        ReferencePressure{301, 80}}) {
        const QString which = QStringLiteral("%1/%2").arg(bad.systolic).arg(bad.diastolic);
        QVERIFY2(!store.setReference(a.id, bad), qPrintable(which));
        QVERIFY2(store.errorString().contains(QStringLiteral("0 < diastolic < systolic <= 300 mmHg, not ") + which),
                 qPrintable(store.errorString()));
        QVERIFY(*store.record(a.id)->reference == (ReferencePressure{118, 82}));
        MeasurementRecord c = makeRecord(QStringLiteral("C"), at("2026-02-01T10:02:00.000Z"), 2);
        c.reference = bad;
        QVERIFY2(!store.insert(c), qPrintable(which));
        QVERIFY(store.errorString().contains(which));
    }
    QVERIFY(store.setReference(a.id, ReferencePressure{300, 1})); // both ends of the range
    QCOMPARE(int(store.records()->size()), 2);                    // no C was stored

    QVERIFY(store.setReference(a.id, std::nullopt));
    QVERIFY(!store.record(a.id)->reference);
    QVERIFY(!store.setReference(b.id + 100, ReferencePressure{120, 80}));
    QVERIFY2(store.errorString().contains(QStringLiteral("no record %1").arg(b.id + 100)),
             qPrintable(store.errorString()));
}

// The subject id of several records is set in one transaction: all or none.
void TestRecordStore::subjects()
{
    FRESH_LOCATION(location);
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    std::vector<MeasurementRecord> r;
    for (int i = 0; i < 3; ++i) {
        r.push_back(makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z").addSecs(60 * i), 0));
        QVERIFY(store.insert(r.back()));
    }
    const auto subjectsNow = [&] {
        QStringList found;
        for (const MeasurementRecord &record : store.records().value_or(std::vector<MeasurementRecord>()))
            found << record.subject;
        return found;
    };
    QVERIFY2(store.setSubject({r[0].id, r[2].id}, QStringLiteral("S-07 李")), qPrintable(store.errorString()));
    QCOMPARE(subjectsNow(), (QStringList{"S-07 李", "", "S-07 李"}));
    QVERIFY(store.setSubject({r[2].id}, QString(64, QChar(0x674E)))); // 64 characters: the longest
    QCOMPARE(store.record(r[2].id)->subject, QString(64, QChar(0x674E)));

    // Too long, a control character, a line break: refused with the rule,
    // nothing changed.
    const QStringList before = subjectsNow();
    const std::pair<QString, QString> bad[] = {
        {QString(65, QLatin1Char('s')), QStringLiteral("at most 64 characters, not 65")},
        {QStringLiteral("S\t7"), QStringLiteral("control character or a line break (U+0009)")},
        {QStringLiteral("S\n7"), QStringLiteral("(U+000A)")},
        {QStringLiteral("S") + QChar(0x2028) + QStringLiteral("7"), QStringLiteral("(U+2028)")},
    };
    for (const auto &[subject, why] : bad) {
        QVERIFY(!store.setSubject({r[1].id}, subject));
        QVERIFY2(store.errorString().contains(why), qPrintable(store.errorString()));
        QCOMPARE(subjectsNow(), before);
        MeasurementRecord c = makeRecord(QStringLiteral("C"), at("2026-02-01T11:00:00.000Z"), 0);
        c.subject = subject;
        QVERIFY(!store.insert(c));
        QVERIFY2(store.errorString().contains(why), qPrintable(store.errorString()));
    }
    QCOMPARE(int(store.records()->size()), 3); // no C was stored

    // One id without a record: none of them changes.
    QVERIFY(!store.setSubject({r[1].id, r[2].id + 100}, QStringLiteral("S-08")));
    QVERIFY2(store.errorString().contains(QStringLiteral("no record %1").arg(r[2].id + 100)),
             qPrintable(store.errorString()));
    QCOMPARE(subjectsNow(), before);

    // Empty: none.
    QVERIFY(store.setSubject({r[0].id, r[2].id}, QString()));
    QCOMPARE(subjectsNow(), (QStringList{"", "", ""}));
}

// A record and its samples are one transaction: when a sample cannot be
// written, neither is the record, and the store goes on working.
void TestRecordStore::failedInsertLeavesNothing()
{
    FRESH_LOCATION(location);
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    {
        RawDatabase raw(location);
        if (raw.postgres) {
            QCOMPARE(raw.exec(QStringLiteral(
                         "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN "
                         "RAISE EXCEPTION 'sample refused'; END $$ LANGUAGE plpgsql")),
                     QString());
            QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON cuff_samples FOR EACH ROW "
                                             "WHEN (NEW.pressure = 999) EXECUTE FUNCTION refuse()")),
                     QString());
        } else {
            QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON cuff_samples "
                                             "WHEN NEW.pressure = 999 BEGIN SELECT RAISE(ABORT, 'sample refused'); END")),
                     QString());
        }
    }
    MeasurementRecord bad = makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z"), 500);
    bad.samples[450].pressure = 999; // in the third statement of samples
    QVERIFY(!store.insert(bad));
    QVERIFY2(store.errorString().contains(QLatin1String("sample refused")), qPrintable(store.errorString()));
    QCOMPARE(bad.id, qint64(0));
    const auto none = store.records();
    QVERIFY(none && none->empty());
    {
        RawDatabase raw(location);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM cuff_samples")).toInt(), 0);
    }
    MeasurementRecord good = makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z"), 500);
    QVERIFY2(store.insert(good), qPrintable(store.errorString()));
    QCOMPARE(store.samples(good.id)->size(), std::size_t(500));
}

void TestRecordStore::migratesVersion1()
{
    FRESH_LOCATION(location);
    {
        if (backend == QLatin1String("sqlite"))
            QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
        RawDatabase raw(location);
        for (const char *statement : version1Sqlite) {
            QString sql = QString::fromLatin1(statement);
            if (raw.postgres) {
                sql.replace(QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"), QLatin1String("BIGSERIAL PRIMARY KEY"));
                sql.replace(QLatin1String(" REAL "), QLatin1String(" DOUBLE PRECISION "));
            }
            QCOMPARE(raw.exec(sql), QString());
        }
        QCOMPARE(raw.exec(QStringLiteral(
                     "INSERT INTO measurements (started_at, ended_at, port, module_id, measure_mode, systolic,"
                     " mean_pressure, diastolic, pulse_rate, error_code, outcome) VALUES"
                     " ('2025-12-31T23:59:59.500Z', '2026-01-01T00:00:30.000Z', '/dev/ttyS0', 'old', 1,"
                     " 131, 101, 85, 72, 0, 'result')")),
                 QString());
        QCOMPARE(raw.exec(QStringLiteral("INSERT INTO cuff_samples VALUES (1, 0, 0.0, 5), (1, 1, 0.5, 15)")),
                 QString());
    }
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    QCOMPARE(store.schemaVersion(), RecordStore::currentSchemaVersion());
    auto old = store.record(1);
    QVERIFY2(old, qPrintable(store.errorString()));
    QCOMPARE(old->moduleId, QStringLiteral("old"));
    QCOMPARE(old->start, at("2025-12-31T23:59:59.500Z"));
    QCOMPARE(old->systolic, 131);
    QCOMPARE(old->measureMode, 1);
    QCOMPARE(outcomeName(old->outcome), QStringLiteral("result"));
    QVERIFY(!old->reference);
    QVERIFY(!old->isVirtual); // rows from before the flag are real measurements
    QVERIFY(old->samples == (std::vector<CuffSample>{{0.0, 5}, {0.5, 15}}));
    // What version 2 added works on the migrated data.
    QVERIFY2(store.setReference(1, ReferencePressure{130, 84}), qPrintable(store.errorString()));
    MeasurementRecord added = makeRecord(QStringLiteral("new"), at("2026-01-02T00:00:00.000Z"), 2);
    QVERIFY2(store.insert(added), qPrintable(store.errorString()));
    QCOMPARE(added.id, qint64(2));
    store.close();
    RawDatabase raw(location);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM schema_version")).toInt(), 1);
    QCOMPARE(raw.value(QStringLiteral("SELECT version FROM schema_version")).toInt(),
             RecordStore::currentSchemaVersion());
    QCOMPARE(raw.value(QStringLiteral("SELECT reference_systolic FROM measurements WHERE id = 1")).toInt(), 130);
}

void TestRecordStore::newerSchemaIsLeftAlone()
{
    FRESH_LOCATION(location);
    {
        RecordStore store;
        QVERIFY2(store.open(location), qPrintable(store.errorString()));
        MeasurementRecord r = makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z"), 1);
        QVERIFY(store.insert(r));
    }
    {
        RawDatabase raw(location);
        QCOMPARE(raw.exec(QStringLiteral("UPDATE schema_version SET version = 99")), QString());
    }
    RecordStore store;
    QVERIFY(!store.open(location));
    QVERIFY(!store.isOpen());
    QVERIFY2(store.errorString().contains(QLatin1String("newer version")), qPrintable(store.errorString()));
    QVERIFY2(store.errorString().contains(QLatin1String("99")), qPrintable(store.errorString()));
    RawDatabase raw(location);
    QCOMPARE(raw.value(QStringLiteral("SELECT version FROM schema_version")).toInt(), 99);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM measurements")).toInt(), 1);
}

void TestRecordStore::concurrentWriters_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("processes");
    QTest::newRow("sqlite, processes") << QStringLiteral("sqlite") << true;
    QTest::newRow("sqlite, threads") << QStringLiteral("sqlite") << false;
    QTest::newRow("postgresql, processes") << QStringLiteral("postgresql") << true;
    QTest::newRow("postgresql, threads") << QStringLiteral("postgresql") << false;
}

// Several writers start at once on a database that does not exist yet:
// they create it once between them and every row of every writer is there.
void TestRecordStore::concurrentWriters()
{
    QFETCH(bool, processes);
    FRESH_LOCATION(location);
    constexpr int writers = 4;
    constexpr int perWriter = 25;
    constexpr int samples = 60;
    QStringList failures;
    if (processes) {
        std::vector<std::unique_ptr<QProcess>> children;
        for (int w = 0; w < writers; ++w) {
            auto child = std::make_unique<QProcess>();
            child->setProcessChannelMode(QProcess::MergedChannels);
            child->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--write-records"), location, QStringLiteral("writer%1").arg(w),
                          QString::number(perWriter), QString::number(samples)});
            children.push_back(std::move(child));
        }
        for (auto &child : children) {
            QVERIFY(child->waitForFinished(100000));
            if (child->exitStatus() != QProcess::NormalExit || child->exitCode() != 0)
                failures << QString::fromLocal8Bit(child->readAll());
        }
    } else {
        std::vector<QString> errors(writers);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back(QThread::create([&errors, w, location] {
                errors[w] = writeRecords(location, QStringLiteral("writer%1").arg(w), perWriter, samples);
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(100000));
        for (const QString &e : errors) {
            if (!e.isEmpty())
                failures << e;
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));

    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    RecordFilter all;
    all.withSamples = true;
    const auto found = store.records(all);
    QVERIFY2(found, qPrintable(store.errorString()));
    QCOMPARE(int(found->size()), writers * perWriter);
    std::set<std::pair<QString, QString>> seen;
    std::set<qint64> ids;
    for (const MeasurementRecord &r : *found) {
        QVERIFY(seen.insert({r.moduleId, r.port}).second);
        ids.insert(r.id);
        QCOMPARE(int(r.samples.size()), samples);
        const int i = r.port.mid(1).toInt();
        QVERIFY(r.samples == makeRecord(QString(), QDateTime(), samples, i).samples);
        QCOMPARE(r.systolic, 110 + i);
    }
    QCOMPARE(int(ids.size()), writers * perWriter);
    RawDatabase raw(location);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM schema_version")).toInt(), 1);
}

// The PostgreSQL server restarts under an open store (every connection
// dropped): the next read and the next write connect again, nothing lost.
void TestRecordStore::reconnectsAfterServerRestart()
{
    const QString location = freshLocation(QStringLiteral("postgresql"));
    if (location.isEmpty())
        return;
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    MeasurementRecord first = makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z"), 5);
    QVERIFY2(store.insert(first), qPrintable(store.errorString()));

    QVERIFY2(postgres.restart(), qPrintable(postgres.errorString()));
    MeasurementRecord second = makeRecord(QStringLiteral("A"), at("2026-02-01T10:01:00.000Z"), 5);
    QVERIFY2(store.insert(second), qPrintable(store.errorString()));

    QVERIFY2(postgres.restart(), qPrintable(postgres.errorString()));
    const auto found = store.records();
    QVERIFY2(found, qPrintable(store.errorString()));
    QCOMPARE(int(found->size()), 2);
    QCOMPARE(found->at(1).id, second.id);
    QCOMPARE(store.samples(second.id)->size(), std::size_t(5));
}

void TestRecordStore::badLocations_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("message");
    const QString notADatabase = scratch.filePath(QStringLiteral("notes.txt"));
    QTest::newRow("a folder") << scratch.path() << QStringLiteral("is a folder");
    QTest::newRow("below a file") << scratch.filePath(QStringLiteral("notes.txt/records.sqlite"))
                                  << QStringLiteral("cannot be created");
    QTest::newRow("not a database") << notADatabase << QStringLiteral("not a database");
    // A name planted in the store's place is never followed, not even to
    // make the file it points to.
    const QString planted = scratch.filePath(QStringLiteral("planted.sqlite"));
    QFile::remove(planted);
    QFile::link(scratch.filePath(QStringLiteral("elsewhere.sqlite")), planted);
    QTest::newRow("a link") << planted << QStringLiteral("symbolic links");
    QTest::newRow("other scheme") << QStringLiteral("mysql://u@localhost/db") << QStringLiteral("not a record store location");
    QTest::newRow("postgres without database") << QStringLiteral("postgresql://u@127.0.0.1:5432")
                                               << QStringLiteral("names no database");
    QTest::newRow("postgres without host") << QStringLiteral("postgresql:///db") << QStringLiteral("names no host");
    QTest::newRow("server not reachable") << QStringLiteral("postgresql://u:secret@127.0.0.1:1/db")
                                          << QStringLiteral("cannot connect to the PostgreSQL server of "
                                                            "postgresql://u:***@127.0.0.1:1/db");
}

// A location that cannot be a store is refused with a message that says
// why, and whatever is there is left as it was.
void TestRecordStore::badLocations()
{
    QFETCH(QString, location);
    QFETCH(QString, message);
    const QString notes = scratch.filePath(QStringLiteral("notes.txt"));
    const QByteArray content = "these are an operator's notes, not a database\n";
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    RecordStore store;
    QVERIFY(!store.open(location));
    QVERIFY(!store.isOpen());
    QVERIFY2(store.errorString().contains(message), qPrintable(store.errorString()));
    QVERIFY2(!store.errorString().contains(QLatin1String("secret")), qPrintable(store.errorString()));
    MeasurementRecord r;
    QVERIFY(!store.insert(r));
    QVERIFY(!store.records());
    QFile file(notes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("elsewhere.sqlite"))));
}

void TestRecordStore::defaultLocation()
{
    const QString location = RecordStore::defaultLocation();
    QCOMPARE(location, scratch.filePath(QStringLiteral("data-home/nibp/nibp-console/records.sqlite")));
    RecordStore store;
    QVERIFY2(store.open(QString()), qPrintable(store.errorString()));
    QCOMPARE(store.displayLocation(), location);
    QVERIFY(QFileInfo::exists(location));
}

// The faults a store meets in use. Under each one a call gives up within
// its wait limit (no call waits for ever, or for a minute) and says why;
// once the fault is gone the same store writes again, without reopening.
void TestRecordStore::addFaults()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("fault");
    QTest::newRow("sqlite: write lock held by another program") << QStringLiteral("sqlite") << QStringLiteral("lock");
    QTest::newRow("postgresql: table locked ACCESS EXCLUSIVE") << QStringLiteral("postgresql")
                                                              << QStringLiteral("lock");
    QTest::newRow("postgresql: server down, then back") << QStringLiteral("postgresql") << QStringLiteral("down");
}

// `cause`: what the error names (for a server gone, whatever the driver
// says); a write the server cut short by its statement timeout says so, not
// what a half-prepared statement made of it.
void TestRecordStore::storeFaults_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    QTest::newRow("sqlite: write lock held by another program")
        << QStringLiteral("sqlite") << QStringLiteral("lock") << QStringLiteral("database is locked");
    QTest::newRow("postgresql: table locked ACCESS EXCLUSIVE")
        << QStringLiteral("postgresql") << QStringLiteral("lock") << QStringLiteral("statement timeout");
    QTest::newRow("postgresql: server down, then back")
        << QStringLiteral("postgresql") << QStringLiteral("down") << QString();
}

bool TestRecordStore::applyFault(const QString &fault, const QString &location)
{
    if (fault == QLatin1String("down")) {
        postgres.stop();
        return !postgres.isRunning();
    }
    faultHolder = std::make_unique<RawDatabase>(location);
    if (faultHolder->postgres)
        return faultHolder->exec(QStringLiteral("BEGIN")).isEmpty()
            && faultHolder->exec(QStringLiteral("LOCK TABLE measurements IN ACCESS EXCLUSIVE MODE")).isEmpty();
    return faultHolder->exec(QStringLiteral("BEGIN IMMEDIATE")).isEmpty();
}

bool TestRecordStore::liftFault(const QString &fault)
{
    if (fault == QLatin1String("down"))
        return postgres.resume();
    const bool ok = faultHolder->exec(QStringLiteral("ROLLBACK")).isEmpty();
    faultHolder.reset();
    return ok;
}

void TestRecordStore::storeFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    FRESH_LOCATION(location);
    RecordStore store;
    store.setWaitLimitMs(1000);
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    MeasurementRecord first = makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z"), 5);
    QVERIFY2(store.insert(first), qPrintable(store.errorString()));

    QVERIFY(applyFault(fault, location));
    QElapsedTimer clock;
    clock.start();
    MeasurementRecord during = makeRecord(QStringLiteral("A"), at("2026-02-01T10:01:00.000Z"), 5);
    const bool stored = store.insert(during);
    const qint64 waited = clock.elapsed();
    QVERIFY(liftFault(fault));
    QVERIFY2(!stored, "written through the fault");
    QVERIFY2(waited < 8000, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
    QVERIFY2(store.errorString().contains(cause), qPrintable(store.errorString()));

    // The fault is gone: the same store writes and reads again.
    MeasurementRecord after = makeRecord(QStringLiteral("A"), at("2026-02-01T10:02:00.000Z"), 5);
    QVERIFY2(store.insert(after), qPrintable(store.errorString()));
    const auto found = store.records();
    QVERIFY2(found, qPrintable(store.errorString()));
    QCOMPARE(int(found->size()), 2);
    QCOMPARE(found->back().id, after.id);
}

// Opened to read, a store of the first schema is read as it is: nothing
// migrated, nothing written, the columns it lacks read as their defaults.
void TestRecordStore::readOnlyReadsAnOlderSchemaAsItIs()
{
    FRESH_LOCATION(location);
    {
        if (backend == QLatin1String("sqlite"))
            QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
        RawDatabase raw(location);
        for (const char *statement : version1Sqlite) {
            QString sql = QString::fromLatin1(statement);
            if (raw.postgres)
                sql.replace(QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"), QLatin1String("BIGSERIAL PRIMARY KEY"))
                    .replace(QLatin1String(" REAL "), QLatin1String(" DOUBLE PRECISION "));
            QCOMPARE(raw.exec(sql), QString());
        }
        QCOMPARE(raw.exec(QStringLiteral(
                     "INSERT INTO measurements (started_at, ended_at, port, module_id, measure_mode, systolic,"
                     " mean_pressure, diastolic, pulse_rate, error_code, outcome) VALUES"
                     " ('2025-12-31T23:59:59.500Z', '2026-01-01T00:00:30.000Z', '/dev/ttyS0', 'old', 0,"
                     " 131, 101, 85, 72, 0, 'result')")),
                 QString());
    }
    RecordStore store;
    QVERIFY2(store.open(location, RecordStore::OpenMode::ReadOnly), qPrintable(store.errorString()));
    QVERIFY(store.isReadOnly());
    QCOMPARE(store.schemaVersion(), 1);
    RecordFilter filter;
    filter.realOnly = true;
    const auto found = store.records(filter);
    QVERIFY2(found, qPrintable(store.errorString()));
    QCOMPARE(int(found->size()), 1);
    QCOMPARE(found->front().systolic, 131);
    QVERIFY(!found->front().reference);
    QVERIFY(!found->front().isVirtual);
    RecordFilter withReference;
    withReference.withReferenceOnly = true;
    QCOMPARE(int(store.records(withReference)->size()), 0);

    MeasurementRecord r = makeRecord(QStringLiteral("new"), at("2026-01-02T00:00:00.000Z"), 2);
    QVERIFY(!store.insert(r));
    QVERIFY2(store.errorString().contains(QLatin1String("reading only")), qPrintable(store.errorString()));
    store.close();
    RawDatabase raw(location);
    QCOMPARE(raw.value(QStringLiteral("SELECT version FROM schema_version")).toInt(), 1);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM measurements")).toInt(), 1);
}

void TestRecordStore::readOnlyCreatesNothing()
{
    const QString location = scratch.filePath(QStringLiteral("nothing-here/records.sqlite"));
    RecordStore store;
    QVERIFY(!store.open(location, RecordStore::OpenMode::ReadOnly));
    QVERIFY2(store.errorString().contains(QLatin1String("no record store file")), qPrintable(store.errorString()));
    QVERIFY(!QFileInfo::exists(QFileInfo(location).absolutePath()));
}

// records.sqlite holds who measured what: 0600 in a 0700 folder, also
// under the usual umask 022.
void TestRecordStore::newFileIsPrivateWhateverTheUmask()
{
    const mode_t before = ::umask(022);
    const QString folder = scratch.filePath(QStringLiteral("private/nibp"));
    const QString location = folder + QStringLiteral("/records.sqlite");
    RecordStore store;
    const bool opened = store.open(location);
    ::umask(before);
    QVERIFY2(opened, qPrintable(store.errorString()));
    MeasurementRecord r = makeRecord(QStringLiteral("A"), at("2026-02-01T10:00:00.000Z"), 3);
    QVERIFY2(store.insert(r), qPrintable(store.errorString()));
    QCOMPARE(QString::number(modeOf(location), 8), QStringLiteral("600"));
    QCOMPARE(QString::number(modeOf(location + QStringLiteral("-wal")), 8), QStringLiteral("600"));
    QCOMPARE(QString::number(modeOf(folder), 8), QStringLiteral("700"));
    QCOMPARE(QString::number(modeOf(scratch.filePath(QStringLiteral("private"))), 8), QStringLiteral("700"));
}

void TestRecordStore::passwordNeverShows_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("bad");
    QTest::newRow("port not a number") << QStringLiteral("postgresql://nibp:secret@127.0.0.1:notaport/nibp") << true;
    QTest::newRow("unbalanced bracket") << QStringLiteral("postgresql://nibp:secret@[127.0.0.1/nibp") << true;
    QTest::newRow("@ in the password") << QStringLiteral("postgres://nibp:sec@ret@127.0.0.1:notaport/nibp") << true;
    QTest::newRow("no database") << QStringLiteral("postgresql://nibp:secret@127.0.0.1:5432") << true;
    QTest::newRow("password as an option") << QStringLiteral("postgresql://nibp@127.0.0.1:1/nibp?password=secret")
                                           << false;
    QTest::newRow("server not reachable") << QStringLiteral("postgresql://nibp:secret@127.0.0.1:1/nibp") << false;
}

// Whatever the location's shape, its password is "***" in every message.
void TestRecordStore::passwordNeverShows()
{
    QFETCH(QString, location);
    QFETCH(bool, bad);
    RecordStore store;
    QVERIFY(!store.open(location));
    QCOMPARE(store.badLocation(), bad);
    QVERIFY2(!store.errorString().contains(QLatin1String("secret")), qPrintable(store.errorString()));
    QVERIFY2(!store.errorString().contains(QLatin1String("ret@")), qPrintable(store.errorString()));
    QVERIFY2(store.errorString().contains(QLatin1String("***")), qPrintable(store.errorString()));
    QVERIFY(!RecordStore::withoutPassword(location).contains(QLatin1String("secret")));
    QVERIFY(!store.displayLocation().contains(QLatin1String("secret")));
}

// Records handed to the writer while the store cannot take them stay
// queued and are written once it can; submit() never waits.
void TestRecordStore::writerKeepsWhatCannotBeWrittenNow()
{
    QFETCH(QString, fault);
    FRESH_LOCATION(location);
    {
        RecordStore store;
        QVERIFY2(store.open(location), qPrintable(store.errorString()));
    }
    QVERIFY(applyFault(fault, location));
    RecordWriter writer;
    QSignalSpy stored(&writer, &RecordWriter::stored);
    QSignalSpy deferred(&writer, &RecordWriter::deferred);
    writer.setLocation(location);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        QVERIFY(writer.submit(makeRecord(QStringLiteral("W"), at("2026-02-01T10:00:00.000Z").addSecs(i), 40, i)));
    QVERIFY2(clock.elapsed() < 200, "submit() waits for nothing");
    QTRY_VERIFY_WITH_TIMEOUT(deferred.count() >= 1, 20000);
    QCOMPARE(stored.count(), 0);
    QCOMPARE(writer.pending(), 3);
    QVERIFY(liftFault(fault));

    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 3, 30000);
    QCOMPARE(writer.pending(), 0);
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    RecordFilter all;
    all.withSamples = true;
    const auto found = store.records(all);
    QVERIFY2(found, qPrintable(store.errorString()));
    QCOMPARE(int(found->size()), 3);
    for (int i = 0; i < 3; ++i) {
        const MeasurementRecord want = makeRecord(QStringLiteral("W"), at("2026-02-01T10:00:00.000Z").addSecs(i), 40, i);
        QCOMPARE(recordFields(found->at(std::size_t(i)), WithoutId), recordFields(want, WithoutId));
        QCOMPARE(stored.at(i).at(1).value<MeasurementRecord>().id, found->at(std::size_t(i)).id);
    }
}

// The program ends while the store still cannot take its records: they go
// to the spool, and the next writer of that store writes them first.
void TestRecordStore::writerSpoolsAtTheEndAndStoresAtTheNextStart()
{
    QFETCH(QString, fault);
    FRESH_LOCATION(location);
    {
        RecordStore store;
        QVERIFY2(store.open(location), qPrintable(store.errorString()));
    }
    MeasurementRecord kept = makeRecord(QStringLiteral("S"), at("2026-02-01T11:00:00.000Z"), 30, 2);
    kept.reference = ReferencePressure{118, 76};
    kept.isVirtual = true;
    kept.alarms = QStringLiteral("袖带压 320 mmHg 超过上限 300 mmHg");
    kept.subject = QStringLiteral("S-03");
    QVERIFY(applyFault(fault, location));
    QString spool;
    {
        RecordWriter writer;
        QSignalSpy spooled(&writer, &RecordWriter::spooled);
        QSignalSpy notKept(&writer, &RecordWriter::notKept);
        writer.setLocation(location);
        QVERIFY(writer.submit(kept));
        QVERIFY(writer.submit(makeRecord(QStringLiteral("S"), at("2026-02-01T11:01:00.000Z"), 0, 3)));
        writer.finish(300);
        QCOMPARE(notKept.count(), 0);
        QCOMPARE(spooled.count(), 1);
        QCOMPARE(spooled.at(0).at(0).toInt(), 2);
        spool = spooled.at(0).at(1).toString();
    }
    QVERIFY(liftFault(fault));
    QCOMPARE(spool, RecordStore::spoolLocations(location).first());
    QVERIFY(QFileInfo::exists(spool));
    QCOMPARE(QString::number(modeOf(spool), 8), QStringLiteral("600"));
    {
        RecordStore store;
        QVERIFY2(store.open(location), qPrintable(store.errorString()));
        QCOMPARE(int(store.records()->size()), 0);
    }

    RecordWriter next;
    QSignalSpy taken(&next, &RecordWriter::spoolTaken);
    QSignalSpy stored(&next, &RecordWriter::stored);
    next.setLocation(location);
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 2, 30000);
    QCOMPARE(taken.count(), 1);
    QCOMPARE(taken.at(0).at(0).toInt(), 2);
    QTRY_VERIFY(!QFileInfo::exists(spool));
    next.finish(1000);
    const QStringList left = QDir(QFileInfo(spool).absolutePath()).entryList({QStringLiteral("*.spool*")});
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));

    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    RecordFilter all;
    all.withSamples = true;
    const auto found = store.records(all);
    QVERIFY2(found, qPrintable(store.errorString()));
    QCOMPARE(int(found->size()), 2);
    QCOMPARE(recordFields(found->front(), WithoutId), recordFields(kept, WithoutId));
}

int main(int argc, char *argv[])
{
    // A writer process of concurrentWriters(): this program started again.
    if (argc == 6 && qstrcmp(argv[1], "--write-records") == 0) {
        QCoreApplication app(argc, argv);
        const QString error = writeRecords(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                           QByteArray(argv[4]).toInt(), QByteArray(argv[5]).toInt());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestRecordStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordstore.moc"

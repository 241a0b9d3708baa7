// nibp-cli as a user runs it: the real program against real nibp-sim
// processes on pseudo-terminals, time-scaled with --speed, and against a
// record store file the test writes by hand for the report.

#include "postgrescluster.h"
#include "ptypair.h"
#include "recordfields.h"
#include "recordstore.h"
#include "testframes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <QRegularExpression>

#include <csignal>
#include <tuple>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

QString program(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

struct CliRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs nibp-cli to its end (at most a minute).
CliRun runCli(const QStringList &arguments)
{
    QProcess process;
    process.start(program("nibp-cli"), arguments);
    CliRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("nibp-cli did not finish");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The JSON objects of the non-empty lines of `text`.
std::vector<QJsonObject> jsonLines(const QString &text)
{
    std::vector<QJsonObject> objects;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    return objects;
}

// One nibp-sim process serving a new pseudo-terminal.
class Module
{
public:
    // Starts nibp-sim with `arguments`; path() is empty when it failed.
    explicit Module(const QStringList &arguments)
    {
        process.start(program("nibp-sim"), arguments);
        if (!process.waitForStarted())
            return;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return;
        }
        port = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~Module()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString path() const { return port; }
    // With --verbose: waits until the module logged `text` for the
    // `times`-th time (at most 30 s).
    bool waitForLog(const QString &text, int times)
    {
        process.setReadChannel(QProcess::StandardError);
        while (times > 0) {
            if (!process.canReadLine() && !process.waitForReadyRead(30000))
                return false;
            while (times > 0 && process.canReadLine())
                times -= QString::fromUtf8(process.readLine()).contains(text) ? 1 : 0;
        }
        return true;
    }
    void kill()
    {
        process.kill();
        process.waitForFinished();
    }

private:
    QProcess process;
    QString port;
};

QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

MeasurementRecord record(const char *moduleId, const char *start, int systolic, int diastolic,
                         std::optional<ReferencePressure> reference,
                         MeasurementOutcome outcome = MeasurementOutcome::Result)
{
    MeasurementRecord r;
    r.start = at(start);
    r.end = r.start.addSecs(30);
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.moduleId = QString::fromLatin1(moduleId);
    r.systolic = systolic;
    r.meanPressure = (systolic + 2 * diastolic) / 3;
    r.diastolic = diastolic;
    r.pulseRate = 70;
    r.outcome = outcome;
    r.reference = reference;
    return r;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void measureReportsWhatTheModuleWasToldToReport_data();
    void measureReportsWhatTheModuleWasToldToReport();
    void measureWithoutResult_data();
    void measureWithoutResult();
    void killedModuleKeepsTheRowsBefore();
    void monitorSaysSafetyAlarms();
    void measureWithoutModule();
    void severalProcessesOneStore_data();
    void severalProcessesOneStore();
    void sendAndLeakTest();
    void portInUseSaysByWhom();
    void reportFiguresOnHandWorkedTable();
    void plotHasTheAskedSize_data();
    void plotHasTheAskedSize();
    void unwritablePlotSaysWhy();
    void badArguments_data();
    void badArguments();
    void helpForEachSubcommand();
    void reportLeavesVirtualRecordsOut();
    void exportKeepsTextAsText();
    void readOnlyStoreIsExportedAndReported();
    void interruptIsTheOperatorsAbort_data();
    void interruptIsTheOperatorsAbort();
    void lockedStoreHoldsNothingUp();
    void recordsSpooledAreStoredByTheNextRun();
    void postgresRestartLosesNothing();
    void leakTestOnlyOnAnIdleModule_data();
    void leakTestOnlyOnAnIdleModule();
    void interruptEndsEveryCommand_data();
    void interruptEndsEveryCommand();
    void measureGoesOnWithThePortsThatOpen();
    void measureWaitsForTheCuffToBeDown_data();
    void measureWaitsForTheCuffToBeDown();
    void moduleIdPerPort_data();
    void moduleIdPerPort();
    void reportSaysWhatItCanClaim_data();
    void reportSaysWhatItCanClaim();
    void subjectIsStoredAndJudged();
    void progressOnStandardError_data();
    void progressOnStandardError();
    void portsHaveAHeader();
    void exportLeavesMissingResultsEmpty();

private:
    // Writes the hand-worked table of the report cases into dbPath.
    void writeReportTable();

    std::unique_ptr<QTemporaryDir> scratch;
    QString dbPath;
};

void TestCli::initTestCase()
{
    QVERIFY2(QFileInfo(program("nibp-cli")).isExecutable(), "nibp-cli is built next to the tests");
    QVERIFY2(QFileInfo(program("nibp-sim")).isExecutable(), "nibp-sim is built next to the tests");
}

void TestCli::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    dbPath = scratch->filePath(QStringLiteral("records.sqlite"));
}

void TestCli::measureReportsWhatTheModuleWasToldToReport_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("json");

    QTest::newRow("adult, CSV") << QStringLiteral("adult") << false;
    QTest::newRow("child, JSON") << QStringLiteral("child") << true;
}

// Two modules with different values measured at once: every row carries its
// own module's values, and the store holds the same rows.
void TestCli::measureReportsWhatTheModuleWasToldToReport()
{
    QFETCH(QString, mode);
    QFETCH(bool, json);

    struct Values { int sys, mean, dia, pulse; };
    const Values told[] = {{131, 101, 86, 64}, {104, 82, 71, 92}};
    std::vector<std::unique_ptr<Module>> modules;
    QStringList arguments{QStringLiteral("measure")};
    for (const Values &v : told) {
        modules.push_back(std::make_unique<Module>(QStringList{
            "--speed", "40", "--systolic", QString::number(v.sys), "--mean", QString::number(v.mean),
            "--diastolic", QString::number(v.dia), "--pulse", QString::number(v.pulse)}));
        QVERIFY(!modules.back()->path().isEmpty());
        arguments << modules.back()->path();
    }
    arguments << "--count" << "2" << "--mode" << mode << "--module-id" << "SN 7, bench" << "--same-module-id"
              << "--reference" << "120/80" << "--db" << dbPath;
    if (json)
        arguments << "--json";

    const CliRun run = runCli(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    std::vector<QJsonObject> rows;
    if (json) {
        rows = jsonLines(run.out);
    } else {
        // CSV: the header, then one row per measurement; the module id is
        // quoted for its comma.
        QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        const QStringList header = lines.takeFirst().split(QLatin1Char(','));
        QCOMPARE(header.size(), 15);
        const QString quotedId = QStringLiteral("\"SN 7, bench\"");
        for (QString line : lines) {
            QVERIFY2(line.contains(QLatin1Char(',') + quotedId + QLatin1Char(',')), qPrintable(line));
            line.replace(quotedId, QStringLiteral("ID"));
            const QStringList cells = line.split(QLatin1Char(','));
            QCOMPARE(cells.size(), header.size());
            QJsonObject row;
            for (int i = 0; i < cells.size(); ++i) {
                bool isNumber = false;
                const int number = cells.at(i).toInt(&isNumber);
                row.insert(header.at(i), isNumber ? QJsonValue(number) : QJsonValue(cells.at(i)));
            }
            row.insert("module_id", QStringLiteral("SN 7, bench"));
            rows.push_back(row);
        }
    }
    QCOMPARE(int(rows.size()), 4);

    for (int m = 0; m < 2; ++m) {
        int seen = 0;
        for (const QJsonObject &row : rows) {
            if (row.value("port").toString() != modules[m]->path())
                continue;
            ++seen;
            QCOMPARE(row.value("outcome").toString(), QStringLiteral("result"));
            QCOMPARE(row.value("mode").toString(), mode);
            QCOMPARE(row.value("systolic").toInt(), told[m].sys);
            QCOMPARE(row.value("mean").toInt(), told[m].mean);
            QCOMPARE(row.value("diastolic").toInt(), told[m].dia);
            QCOMPARE(row.value("pulse").toInt(), told[m].pulse);
            QCOMPARE(row.value("error_code").toInt(), 0);
            QCOMPARE(row.value("module_id").toString(), QStringLiteral("SN 7, bench"));
            QCOMPARE(row.value("reference_systolic").toInt(), 120);
            QCOMPARE(row.value("reference_diastolic").toInt(), 80);
        }
        QCOMPARE(seen, 2);
    }

    RecordStore store;
    QVERIFY2(store.open(dbPath), qPrintable(store.errorString()));
    const auto stored = store.records();
    QVERIFY(stored);
    QCOMPARE(int(stored->size()), 4);
    for (const MeasurementRecord &r : *stored) {
        const int m = r.port == modules[0]->path() ? 0 : 1;
        MeasurementRecord want;
        want.port = modules[m]->path();
        want.moduleId = QStringLiteral("SN 7, bench");
        want.measureMode = mode == QLatin1String("child") ? 1 : 0;
        want.systolic = told[m].sys;
        want.meanPressure = told[m].mean;
        want.diastolic = told[m].dia;
        want.pulseRate = told[m].pulse;
        want.outcome = MeasurementOutcome::Result;
        want.reference = ReferencePressure{120, 80};
        want.isVirtual = true; // nibp-sim's pseudo-terminals
        const int unknown = WithoutId | WithoutTimes | WithoutSamples;
        QCOMPARE(recordFields(r, unknown), recordFields(want, unknown));
        QCOMPARE(r.start.timeSpec(), Qt::UTC);
        QVERIFY(r.start < r.end);
        const auto samples = store.samples(r.id);
        QVERIFY(samples && !samples->empty());
    }
}

void TestCli::measureWithoutResult_data()
{
    QTest::addColumn<QStringList>("moduleArguments");
    QTest::addColumn<QStringList>("cliArguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("errorCode");

    QTest::newRow("error code: every measurement an error record, exit 1")
        << QStringList{"--speed", "40", "--error-code", "5"} << QStringList{"--count", "2"} << 1 << 2
        << QStringLiteral("error") << 5;
    // The module runs so slowly that no measurement ends in time; the
    // measurement is ended and the port given up after the first.
    QTest::newRow("timeout: one timeout record, exit 5")
        << QStringList{"--speed", "0.05"} << QStringList{"--count", "3", "--timeout", "0.5"} << 5 << 1
        << QStringLiteral("timeout") << 0;
}

void TestCli::measureWithoutResult()
{
    QFETCH(QStringList, moduleArguments);
    QFETCH(QStringList, cliArguments);
    QFETCH(int, exitCode);
    QFETCH(int, rows);
    QFETCH(QString, outcome);
    QFETCH(int, errorCode);

    Module module(moduleArguments);
    QVERIFY(!module.path().isEmpty());
    const CliRun run =
        runCli(QStringList{"measure", module.path(), "--json", "--db", dbPath} + cliArguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + run.err));
    const auto printed = jsonLines(run.out);
    QCOMPARE(int(printed.size()), rows);
    for (const QJsonObject &row : printed) {
        QCOMPARE(row.value("outcome").toString(), outcome);
        QCOMPARE(row.value("error_code").toInt(), errorCode);
        QCOMPARE(row.value("systolic").toInt(), 0);
    }
    RecordStore store;
    QVERIFY(store.open(dbPath));
    const auto stored = store.records();
    QVERIFY(stored);
    QCOMPARE(int(stored->size()), rows);
    for (const MeasurementRecord &r : *stored)
        QCOMPARE(outcomeName(r.outcome), outcome);
}

// The module dies in the second measurement: the first row stays, the
// second is a lost-line record, both are stored, and the exit code says
// the line was lost.
void TestCli::killedModuleKeepsTheRowsBefore()
{
    Module module({"--speed", "10", "--systolic", "118", "--diastolic", "77", "--verbose"});
    QVERIFY(!module.path().isEmpty());
    QProcess cli;
    cli.start(program("nibp-cli"), {"measure", module.path(), "--count", "5", "--json", "--db", dbPath});
    QVERIFY(cli.waitForStarted());
    while (!cli.canReadLine())
        QVERIFY2(cli.waitForReadyRead(30000), "the first measurement ends");
    const QJsonObject first = QJsonDocument::fromJson(cli.readLine()).object();
    QCOMPARE(first.value("outcome").toString(), QStringLiteral("result"));
    QCOMPARE(first.value("systolic").toInt(), 118);
    QVERIFY(module.waitForLog(QStringLiteral("command: StartManualMeasurement"), 2));
    module.kill();
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 4);
    // Why, in words; not the stale "Inappropriate ioctl for device" a
    // hung-up terminal leaves in errno.
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("line lost on %1: the device was removed or the other end "
                                          "closed the line")
                               .arg(module.path())),
             qPrintable(said));
    QVERIFY2(!said.contains(QLatin1String("ioctl")), qPrintable(said));
    const auto rest = jsonLines(QString::fromUtf8(cli.readAllStandardOutput()));
    QCOMPARE(int(rest.size()), 1);
    QCOMPARE(rest.front().value("outcome").toString(), QStringLiteral("aborted by line loss"));

    RecordStore store;
    QVERIFY(store.open(dbPath));
    const auto stored = store.records();
    QVERIFY(stored);
    QCOMPARE(int(stored->size()), 2);
    QCOMPARE(stored->at(0).outcome, MeasurementOutcome::Result);
    QCOMPARE(stored->at(1).outcome, MeasurementOutcome::AbortedByLineLoss);
}

// `monitor` watches the cuff: a pressure above --overpressure-limit and a
// cuff held longer than --inflation-limit are said on standard error, once
// each, with their figures; the frames still go to standard output.
void TestCli::monitorSaysSafetyAlarms()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess cli;
    cli.start(program("nibp-cli"), {"monitor", pty.slavePath(), "--overpressure-limit", "250",
                                    "--inflation-limit", "0.5", "--duration", "2"});
    QVERIFY(cli.waitForStarted());
    // Until the monitor has the port open, what is written may be lost:
    // write until it prints a frame.
    QTimer pump;
    connect(&pump, &QTimer::timeout, this, [&] { pty.writeMaster(cuffFrame(260)); });
    pump.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 30000);
    pump.stop();
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY(!cli.readAllStandardOutput().isEmpty());
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    const QString prefix = QStringLiteral("nibp-cli: %1: alarm at ").arg(pty.slavePath());
    QCOMPARE(said.count(prefix), 2);
    QVERIFY2(said.contains(QStringLiteral(" s: 袖带压 260 mmHg 超过上限 250 mmHg\n")), qPrintable(said));
    QVERIFY2(said.contains(QRegularExpression(QStringLiteral(" s: 袖带压高于 15 mmHg 已 0\\.\\d s，超过上限 0\\.5 s\n"))),
             qPrintable(said));
}

// A line with no module behind it: the start goes unanswered, the
// measurement is stored as "no answer" and the port is given up (exit 5)
// after the answer limit, not after the measurement's timeout.
void TestCli::measureWithoutModule()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QElapsedTimer clock;
    clock.start();
    const CliRun run = runCli({"measure", pty.slavePath(), "--json", "--db", dbPath});
    QVERIFY2(clock.elapsed() < 30000, "given up long before the 200 s timeout");
    QCOMPARE(run.exitCode, 5);
    const auto rows = jsonLines(run.out);
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows.front().value("outcome").toString(), QStringLiteral("no answer"));
    QVERIFY2(run.err.contains(QStringLiteral("模块无应答：开启手动测量")), qPrintable(run.err));
    RecordStore store;
    QVERIFY(store.open(dbPath));
    const auto stored = store.records();
    QVERIFY(stored);
    QCOMPARE(int(stored->size()), 1);
    QCOMPARE(stored->front().outcome, MeasurementOutcome::NoAnswer);
}

void TestCli::severalProcessesOneStore_data()
{
    QTest::addColumn<bool>("postgres");

    QTest::newRow("SQLite file") << false;
    QTest::newRow("PostgreSQL server") << true;
}

// A production line: several nibp-cli measure processes, each on its own
// module, write to one store at the same time. Every measurement each of
// them reports is in the store once, with its own module's values.
void TestCli::severalProcessesOneStore()
{
    QFETCH(bool, postgres);

    PostgresCluster cluster;
    QString location = dbPath;
    if (postgres) {
        if (!cluster.start()) {
            if (PostgresCluster::skipAllowed())
                QSKIP(qPrintable(cluster.errorString()));
            QFAIL(qPrintable(cluster.errorString()));
        }
        location = cluster.createDatabase(QStringLiteral("line"));
        QVERIFY2(!location.isEmpty(), qPrintable(cluster.errorString()));
    }

    constexpr int stations = 4;
    constexpr int count = 3;
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<std::unique_ptr<QProcess>> clis;
    for (int i = 0; i < stations; ++i) {
        const int systolic = 110 + 5 * i;
        modules.push_back(std::make_unique<Module>(QStringList{
            "--speed", "40", "--systolic", QString::number(systolic), "--diastolic", "70"}));
        QVERIFY(!modules.back()->path().isEmpty());
        clis.push_back(std::make_unique<QProcess>());
        clis.back()->start(program("nibp-cli"),
                           {"measure", modules.back()->path(), "--count", QString::number(count),
                            "--module-id", QStringLiteral("SN-%1").arg(i), "--json", "--db", location});
        QVERIFY(clis.back()->waitForStarted());
    }
    for (int i = 0; i < stations; ++i) {
        QProcess &cli = *clis[i];
        QVERIFY2(cli.waitForFinished(60000), "nibp-cli finishes");
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QCOMPARE(int(jsonLines(QString::fromUtf8(cli.readAllStandardOutput())).size()), count);
    }

    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    for (int i = 0; i < stations; ++i) {
        RecordFilter filter;
        filter.moduleId = QStringLiteral("SN-%1").arg(i);
        const auto stored = store.records(filter);
        QVERIFY2(stored, qPrintable(store.errorString()));
        QCOMPARE(int(stored->size()), count);
        for (const MeasurementRecord &r : *stored) {
            QCOMPARE(r.port, modules[i]->path());
            QCOMPARE(r.outcome, MeasurementOutcome::Result);
            QCOMPARE(r.systolic, 110 + 5 * i);
            QCOMPARE(r.diastolic, 70);
        }
    }
    const auto all = store.records();
    QVERIFY(all);
    QCOMPARE(int(all->size()), stations * count);
}

void TestCli::sendAndLeakTest()
{
    Module sound({"--speed", "40"});
    Module leaking({"--speed", "40", "--leak"});
    QVERIFY(!sound.path().isEmpty() && !leaking.path().isEmpty());

    // A status query is answered with a status frame, printed with its time.
    CliRun run = runCli({"send", sound.path(), "query-status", "--wait", "1", "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const auto frames = jsonLines(run.out);
    QCOMPARE(int(frames.size()), 1);
    QCOMPARE(frames.front().value("type").toString(), QStringLiteral("status"));
    QVERIFY(QDateTime::fromString(frames.front().value("time").toString(), Qt::ISODateWithMs).isValid());

    run = runCli({"leak-test", sound.path()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("leak test on %1: pass\n").arg(sound.path()));
    run = runCli({"leak-test", leaking.path()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.startsWith(QStringLiteral("leak test on %1: fail, error code 2").arg(leaking.path())),
             qPrintable(run.out));
}

// A port another program holds (here this test) is refused with who holds
// it, on one line, not QSerialPort's "Permission error while locking".
void TestCli::portInUseSaysByWhom()
{
    Module module({"--speed", "40"});
    QVERIFY(!module.path().isEmpty());
    QSerialPort held(module.path());
    QVERIFY2(held.open(QIODevice::ReadWrite), qPrintable(held.errorString()));

    const CliRun run = runCli({"send", module.path(), "query-status"});
    QCOMPARE(run.exitCode, 3);
    const QString expected = QStringLiteral("nibp-cli: cannot open %1: %1 is in use: another program holds "
                                            "it (process %2, %3).")
                                 .arg(module.path())
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QCoreApplication::applicationName());
    QVERIFY2(run.err.startsWith(expected), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(run.out, QString());

    // Once it is free, the same command goes through.
    held.close();
    const CliRun again = runCli({"send", module.path(), "query-status"});
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
}

// Differences (module - reference) of module "A" with a result and a
// reference:
//   systolic   +2 +4 +6 +8:    mean 5, SD sqrt(20/3) = 2.582, LoA -0.06 .. +10.06: pass
//                              (the mean on the limit passes)
//   diastolic -10  0 +10  0:   mean 0, SD sqrt(200/3) = 8.165, LoA -16.00 .. +16.00: fail
// Left out: a record without reference, an error record, one of module
// "B", and (with --since) the oldest.
void TestCli::writeReportTable()
{
    RecordStore store;
    QVERIFY(store.open(dbPath));
    const ReferencePressure ref{120, 80};
    std::vector<MeasurementRecord> records{
        record("A", "2026-01-10T09:00:00Z", 122, 70, ref),
        record("A", "2026-03-01T09:00:00Z", 124, 80, ref),
        record("A", "2026-03-01T09:01:00Z", 126, 90, ref),
        record("A", "2026-03-01T09:02:00Z", 128, 80, ref),
        record("A", "2026-03-01T09:03:00Z", 160, 40, std::nullopt),
        record("A", "2026-03-01T09:04:00Z", 0, 0, ref, MeasurementOutcome::Error),
        record("B", "2026-03-01T09:05:00Z", 180, 20, ref),
    };
    for (MeasurementRecord &r : records)
        QVERIFY2(store.insert(r), qPrintable(store.errorString()));
}

void TestCli::reportFiguresOnHandWorkedTable()
{
    writeReportTable();
    CliRun run = runCli({"report", "--module-id", "A", "--db", dbPath});
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 6, qPrintable(run.out));
    QVERIFY(lines.at(0).contains(QLatin1String("4 measurement(s)")));
    QCOMPARE(lines.at(2), QStringLiteral("systolic      4    +5.00    2.58      -0.06     +10.06  pass"));
    QCOMPARE(lines.at(3), QStringLiteral("diastolic     4    +0.00    8.16     -16.00     +16.00  fail"));
    QVERIFY(run.out.endsWith(QLatin1String("overall: fail\n")));

    // JSON, and --since dropping the oldest: systolic +4 +6 +8, diastolic 0 +10 0.
    run = runCli({"report", "--module-id", "A", "--since", "2026-02-01", "--json", "--db", dbPath});
    const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(report.value("measurements").toInt(), 3);
    const QJsonObject sys = report.value("systolic").toObject();
    QCOMPARE(sys.value("n").toInt(), 3);
    QCOMPARE(sys.value("mean_difference").toDouble(), 6.0);
    QCOMPARE(sys.value("sd").toDouble(), 2.0);
    QCOMPARE(sys.value("verdict").toString(), QStringLiteral("fail"));
    const QJsonObject dia = report.value("diastolic").toObject();
    QVERIFY(qAbs(dia.value("mean_difference").toDouble() - 10.0 / 3) < 1e-9);
    QCOMPARE(report.value("pass").toBool(), false);
    QCOMPARE(run.exitCode, 1);

    // A single pair is no basis for a verdict.
    run = runCli({"report", "--module-id", "B", "--db", dbPath});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains(QLatin1String("not enough pairs (n = 1, at least 2 needed)")));

    // Export: every record, oldest first, the header first.
    run = runCli({"export", "--db", dbPath});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 8);
    QVERIFY(rows.at(1).contains(QLatin1String(",2026-01-10T09:00:00.000Z,")));
    QVERIFY(rows.at(5).endsWith(QLatin1String(",result,,,0")));
    QVERIFY(rows.at(6).contains(QLatin1String(",error,120,80,0")));
}

void TestCli::plotHasTheAskedSize_data()
{
    QTest::addColumn<QStringList>("sizeArguments");
    QTest::addColumn<QSize>("size");

    QTest::newRow("default") << QStringList() << QSize(800, 600);
    QTest::newRow("640x480") << QStringList{"--plot-size", "640x480"} << QSize(640, 480);
}

// The PNG has the size asked for and shows both pressures in their colours.
void TestCli::plotHasTheAskedSize()
{
    QFETCH(QStringList, sizeArguments);
    QFETCH(QSize, size);

    writeReportTable();
    const QString file = scratch->filePath(QStringLiteral("ba.png"));
    const CliRun run = runCli(QStringList{"report", "--module-id", "A", "--db", dbPath, "--plot", file}
                              + sizeArguments);
    QCOMPARE(run.exitCode, 1); // the table fails criterion 1
    const QImage image(file);
    QVERIFY2(!image.isNull(), qPrintable(run.err));
    QCOMPARE(image.size(), size);
    int reddish = 0, bluish = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            reddish += c.red() > 150 && c.green() < 80 && c.blue() < 80;
            bluish += c.blue() > 150 && c.red() < 80 && c.green() < 100;
        }
    }
    QVERIFY(reddish > 100);
    QVERIFY(bluish > 100);
}

// A plot that cannot be written is refused before anything is read,
// with the path and the system's reason.
void TestCli::unwritablePlotSaysWhy()
{
    writeReportTable();
    const CliRun run = runCli({"report", "--db", dbPath, "--plot", "/nibp-no-such-folder/ba.png"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QLatin1String("nibp-cli: report: --plot: cannot write /nibp-no-such-folder/ba.png: "
                                            "No such file or directory")),
             qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

void TestCli::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("no subcommand") << QStringList{"frobnicate"} << 2 << "no subcommand \"frobnicate\"";
    QTest::newRow("unknown option") << QStringList{"measure", "/dev/null", "--colour"} << 2
                                    << "Unknown option 'colour'";
    QTest::newRow("no port") << QStringList{"measure", "--count", "2"} << 2 << "name at least one PORT";
    QTest::newRow("count 0") << QStringList{"measure", "/dev/null", "--count", "0"} << 2
                             << "--count takes a whole number >= 1, not \"0\"";
    QTest::newRow("reference upside down") << QStringList{"measure", "/dev/null", "--reference", "80/120"}
                                           << 2 << "--reference takes SYS/DIA";
    QTest::newRow("reference beyond the range")
        << QStringList{"measure", "/dev/null", "--reference", "350/80"} << 2 << "0 < DIA < SYS <= 300, e.g. 120/80, not \"350/80\"";
    QTest::newRow("mode") << QStringList{"measure", "/dev/null", "--mode", "infant"} << 2
                          << "--mode takes adult or child";
    QTest::newRow("parity") << QStringList{"monitor", "/dev/null", "--parity", "weird"} << 2
                            << "--parity takes none, even, odd, mark or space";
    QTest::newRow("overpressure limit") << QStringList{"monitor", "/dev/null", "--overpressure-limit", "10"} << 2
                                        << "--overpressure-limit takes a pressure in mmHg above 15, not \"10\"";
    QTest::newRow("exhaust limit") << QStringList{"measure", "/dev/null", "--exhaust-limit", "0"} << 2
                                   << "--exhaust-limit takes a number of seconds from 0.001, not \"0\"";
    QTest::newRow("unknown command") << QStringList{"send", "/dev/null", "inflate"} << 2
                                     << "unknown command \"inflate\"; the commands are StartManualMeasurement";
    QTest::newRow("since") << QStringList{"report", "--since", "yesterday"} << 2
                           << "--since takes a date";
    QTest::newRow("port missing") << QStringList{"leak-test", "/dev/nibp-no-such-port"} << 3
                                  << "cannot open /dev/nibp-no-such-port";
    QTest::newRow("empty store location, export") << QStringList{"export", "--db", ""} << 2
                                                  << "--db takes a location, not an empty text";
    QTest::newRow("empty store location, measure") << QStringList{"measure", "/dev/null", "--db", " "} << 2
                                                   << "--db takes a location, not an empty text";
    QTest::newRow("no store there") << QStringList{"export", "--db", "/proc/nibp/records.sqlite"} << 6
                                    << "/proc/nibp/records.sqlite";
    // A location that can never be a store is a bad argument, and its
    // password shows nowhere.
    QTest::newRow("invalid PostgreSQL URL, export")
        << QStringList{"export", "--db", "postgresql://nibp:secret@127.0.0.1:notaport/nibp"} << 2
        << "postgresql://nibp:***@127.0.0.1:notaport/nibp\" is not a valid PostgreSQL location";
    QTest::newRow("invalid PostgreSQL URL, measure")
        << QStringList{"measure", "/dev/null", "--db", "postgresql://nibp:secret@127.0.0.1:notaport/nibp"} << 2
        << "nibp:***@";
    QTest::newRow("--db followed by an option")
        << QStringList{"measure", "/dev/null", "--db", "--module-id", "X"} << 2
        << "--db takes a location, not the option \"--module-id\"";
    QTest::newRow("one module id, two ports")
        << QStringList{"measure", "/dev/null", "/dev/zero", "--module-id", "SN-1"} << 2
        << "one --module-id for 2 ports";
    QTest::newRow("--same-module-id without an id") << QStringList{"measure", "/dev/null", "--same-module-id"} << 2
                                                    << "--same-module-id goes with exactly one --module-id";
    QTest::newRow("empty subject") << QStringList{"measure", "/dev/null", "--subject", ""} << 2
                                   << "--subject takes a subject id";
    QTest::newRow("subject too long") << QStringList{"measure", "/dev/null", "--subject", QString(65, QLatin1Char('s'))}
                                      << 2 << "--subject: a subject id has at most 64 characters, not 65";
    QTest::newRow("subject with a tab") << QStringList{"measure", "/dev/null", "--subject", "S\t7"} << 2
                                        << "--subject: a subject id cannot hold a control character or a line break "
                                           "(U+0009)";
    QTest::newRow("--db followed by an option, report") << QStringList{"report", "--db", "--json"} << 2
                                                        << "--db takes a location";
}

// A bad argument is refused before anything happens, with a message on
// standard error and nothing on standard output.
void TestCli::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(QLatin1String("nibp-cli: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("secret")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // Nothing made from an option taken for a file name.
    QVERIFY(!QFileInfo::exists(QStringLiteral("--module-id")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("--json")));
}

void TestCli::helpForEachSubcommand()
{
    for (const char *sub : {"ports", "monitor", "send", "measure", "leak-test", "report", "export"}) {
        const CliRun viaHelp = runCli({"help", QLatin1String(sub)});
        const CliRun viaOption = runCli({QLatin1String(sub), "--help"});
        QCOMPARE(viaHelp.exitCode, 0);
        QCOMPARE(viaOption.exitCode, 0);
        QCOMPARE(viaHelp.out, viaOption.out);
        QVERIFY(viaHelp.out.startsWith(QStringLiteral("Usage: nibp-cli %1 [options]").arg(QLatin1String(sub))));
        // The exit codes are listed once, in the main help.
        QVERIFY(!viaHelp.out.contains(QLatin1String("  4  the serial line was lost")));
        QVERIFY(viaHelp.out.contains(QLatin1String("Exit codes: see \"nibp-cli --help\".")));
        QCOMPARE(viaHelp.out.count(QLatin1String("Usage:")), 1);
    }
    // No build path in any usage line, the bad-argument ones included.
    for (const QStringList &arguments : {QStringList{"--help"}, QStringList{}, QStringList{"measure"},
                                         QStringList{"report", "--bad"}}) {
        const CliRun run = runCli(arguments);
        for (const QString &line : (run.out + run.err).split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("Usage:")))
                QVERIFY2(line.startsWith(QLatin1String("Usage: nibp-cli ")) && !line.contains(QLatin1Char('/')),
                         qPrintable(line));
    }
    const CliRun measure = runCli({"help", "measure"});
    for (const char *option : {"--count", "--interval", "--mode", "--timeout", "--module-id", "--reference",
                               "--json", "--db", "--baud", "--data-bits", "--parity", "--stop-bits",
                               "--flow-control"})
        QVERIFY2(measure.out.contains(QLatin1String(option)), option);
    const CliRun top = runCli({"--help"});
    QCOMPARE(top.exitCode, 0);
    QVERIFY(top.out.contains(QLatin1String("nibp-cli measure [options] PORT...")));
    QCOMPARE(top.out.count(QLatin1String("Exit codes:")), 1);
    for (const char *code : {"  4  the serial line was lost", "  7  report: no data",
                             "130  interrupted by SIGINT (Ctrl-C), 143 by SIGTERM"})
        QVERIFY2(top.out.contains(QLatin1String(code)), code);
}

// A record measured on a pseudo-terminal counts in the report only when
// asked for; export shows it marked.
void TestCli::reportLeavesVirtualRecordsOut()
{
    writeReportTable();
    {
        RecordStore store;
        QVERIFY(store.open(dbPath));
        MeasurementRecord simulated = record("A", "2026-03-01T09:06:00Z", 200, 150, ReferencePressure{120, 80});
        simulated.port = QStringLiteral("/dev/pts/3");
        simulated.isVirtual = true;
        QVERIFY2(store.insert(simulated), qPrintable(store.errorString()));
    }
    CliRun run = runCli({"report", "--module-id", "A", "--json", "--db", dbPath});
    QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(report.value("measurements").toInt(), 4);
    QCOMPARE(report.value("systolic").toObject().value("n").toInt(), 4);
    QVERIFY2(run.err.contains(QLatin1String("1 record(s) of a virtual module")), qPrintable(run.err));

    run = runCli({"report", "--module-id", "A", "--json", "--include-virtual", "--db", dbPath});
    report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(report.value("measurements").toInt(), 5);
    QCOMPARE(report.value("systolic").toObject().value("n").toInt(), 5);

    run = runCli({"export", "--module-id", "A", "--db", dbPath});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(rows.first().endsWith(QLatin1String(",virtual")));
    QVERIFY2(rows.last().startsWith(QLatin1String("8,")) && rows.last().endsWith(QLatin1String(",120,80,1")),
             qPrintable(rows.last()));
    QVERIFY(rows.at(1).endsWith(QLatin1String(",0")));
}

// Text a record holds reaches neither a spreadsheet as a formula nor a
// terminal as a control sequence; numbers stay numbers.
void TestCli::exportKeepsTextAsText()
{
    {
        RecordStore store;
        QVERIFY(store.open(dbPath));
        MeasurementRecord r = record("=HYPERLINK(\"http://example.invalid\",\"x\")", "2026-03-01T09:00:00Z", 120,
                                     80, std::nullopt);
        r.port = QStringLiteral("+\x1b[2J/dev/ttyUSB0");
        r.errorCode = -3; // a number, however odd
        QVERIFY(store.insert(r));
        MeasurementRecord plain = record("SN-1", "2026-03-01T09:01:00Z", 120, 80, std::nullopt);
        plain.moduleId = QStringLiteral("\x1b]0;owned\x07-1");
        QVERIFY(store.insert(plain));
    }
    const CliRun run = runCli({"export", "--db", dbPath});
    QCOMPARE(run.exitCode, 0);
    for (const QChar c : run.out)
        QVERIFY2(c.unicode() >= 0x20 || c == QLatin1Char('\n'), qPrintable(QString::number(c.unicode())));
    const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows.at(1).contains(QLatin1String(",\"'+\\x1b[2J/dev/ttyUSB0\",\"'=HYPERLINK(\"\"http://example.invalid\"\","
                                               "\"\"x\"\")\",adult,")),
             qPrintable(rows.at(1)));
    QVERIFY2(rows.at(1).contains(QLatin1String(",-3,result,")), qPrintable(rows.at(1)));
    QVERIFY2(rows.at(2).contains(QLatin1String(",\"'\\x1b]0;owned\\x07-1\",")), qPrintable(rows.at(2)));

    const CliRun json = runCli({"export", "--json", "--db", dbPath});
    QCOMPARE(json.exitCode, 0);
    QVERIFY(!json.out.contains(QChar(0x1b)));
    QCOMPARE(jsonLines(json.out).front().value("port").toString(), QStringLiteral("+\x1b[2J/dev/ttyUSB0"));
}

// Export and report only read: a store this user cannot write, of an
// older schema, is read as it is and left untouched.
void TestCli::readOnlyStoreIsExportedAndReported()
{
    const QString folder = scratch->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/records.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char *sql : {
                 "CREATE TABLE schema_version (version INTEGER NOT NULL)",
                 "INSERT INTO schema_version (version) VALUES (2)",
                 "CREATE TABLE measurements (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL,"
                 " ended_at TEXT NOT NULL, port TEXT NOT NULL, module_id TEXT NOT NULL, measure_mode INTEGER NOT NULL,"
                 " systolic INTEGER NOT NULL, mean_pressure INTEGER NOT NULL, diastolic INTEGER NOT NULL,"
                 " pulse_rate INTEGER NOT NULL, error_code INTEGER NOT NULL, outcome TEXT NOT NULL,"
                 " reference_systolic INTEGER, reference_diastolic INTEGER)",
                 "CREATE TABLE cuff_samples (measurement_id INTEGER NOT NULL, seq INTEGER NOT NULL,"
                 " seconds REAL NOT NULL, pressure INTEGER NOT NULL, PRIMARY KEY (measurement_id, seq))",
                 "INSERT INTO measurements VALUES (1, '2026-03-01T09:00:00.000Z', '2026-03-01T09:00:30.000Z',"
                 " '/dev/ttyUSB0', 'A', 0, 124, 95, 80, 70, 0, 'result', 120, 80)",
                 "INSERT INTO measurements VALUES (2, '2026-03-01T09:01:00.000Z', '2026-03-01T09:01:30.000Z',"
                 " '/dev/ttyUSB0', 'A', 0, 122, 93, 78, 70, 0, 'result', 120, 80)",
             })
            QVERIFY2(q.exec(QLatin1String(sql)), qPrintable(q.lastError().text()));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // Another user's store: root runs nibp-cli as nobody (permissions do not
    // stop root); anyone else takes the write bits away.
    QStringList prefix;
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QVERIFY(QFile::setPermissions(scratch->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                           | QFileDevice::ExeOther));
        prefix = QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                  QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                  program("nibp-cli")};
    } else {
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        prefix = QStringList{program("nibp-cli")};
    }
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const auto runAs = [&prefix](const QStringList &arguments) {
        QProcess process;
        process.start(prefix.first(), prefix.mid(1) + arguments);
        CliRun run;
        if (!process.waitForFinished(60000))
            return run;
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    };

    CliRun run = runAs({"export", "--db", path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows.at(1).endsWith(QLatin1String(",A,adult,124,95,80,70,0,result,120,80,0")), qPrintable(rows.at(1)));
    run = runAs({"report", "--json", "--db", path});
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(run.err));
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object().value("measurements").toInt(), 2);
    // Measuring into it needs writing, and says so.
    run = runAs({"measure", "/dev/null", "--db", path});
    QCOMPARE(run.exitCode, 6);

    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll() == before, "the store is left as it was");
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
}

// Ctrl-C or SIGTERM in the middle of a measurement is the user's abort:
// the cuff is let down, the record says "aborted by operator" and is stored.
void TestCli::interruptIsTheOperatorsAbort_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestCli::interruptIsTheOperatorsAbort()
{
    QFETCH(int, signal);
    Module module({"--speed", "0.5", "--verbose"});
    QVERIFY(!module.path().isEmpty());
    QProcess cli;
    cli.start(program("nibp-cli"), {"measure", module.path(), "--count", "3", "--json", "--db", dbPath});
    QVERIFY(cli.waitForStarted());
    QVERIFY(module.waitForLog(QStringLiteral("command: StartManualMeasurement"), 1));
    QTest::qWait(300); // a few cuff pressure samples
    ::kill(pid_t(cli.processId()), signal);
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 128 + signal); // 130, 143
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(said.contains(QLatin1String("interrupted: 1 record(s) stored")), qPrintable(said));
    const auto rows = jsonLines(QString::fromUtf8(cli.readAllStandardOutput()));
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows.front().value("outcome").toString(), QStringLiteral("aborted by operator"));
    QVERIFY(rows.front().value("id").toInt() > 0);
    QVERIFY(module.waitForLog(QStringLiteral("command: EndManualMeasurement"), 1));

    RecordStore store;
    QVERIFY(store.open(dbPath));
    const auto stored = store.records();
    QVERIFY(stored);
    QCOMPARE(int(stored->size()), 1);
    QCOMPARE(outcomeName(stored->front().outcome), QStringLiteral("aborted by operator"));
    QVERIFY(stored->front().isVirtual);
}

// The store is locked by another program as measurements end: measuring
// goes on undisturbed (every sample timed as it came), the records wait
// and are stored once the lock is gone.
void TestCli::lockedStoreHoldsNothingUp()
{
    {
        RecordStore store;
        QVERIFY(store.open(dbPath));
    }
    QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    lock.setDatabaseName(dbPath);
    QVERIFY(lock.open());
    QVERIFY(QSqlQuery(lock).exec(QStringLiteral("BEGIN IMMEDIATE")));

    std::vector<std::unique_ptr<Module>> modules;
    QStringList arguments{"measure"};
    for (int i = 0; i < 2; ++i) {
        modules.push_back(std::make_unique<Module>(QStringList{"--speed", i == 0 ? "40" : "10"}));
        QVERIFY(!modules.back()->path().isEmpty());
        arguments << modules.back()->path();
    }
    arguments << "--count" << "2" << "--json" << "--db" << dbPath;
    QProcess cli;
    cli.start(program("nibp-cli"), arguments);
    QVERIFY(cli.waitForStarted());
    cli.setReadChannel(QProcess::StandardError);
    QString said;
    while (!said.contains(QLatin1String("is queued"))) {
        QVERIFY2(cli.waitForReadyRead(30000), qPrintable(said));
        said += QString::fromUtf8(cli.readAllStandardError());
    }
    QTest::qWait(2000); // the slower module goes on meanwhile
    QVERIFY(QSqlQuery(lock).exec(QStringLiteral("ROLLBACK")));
    lock.close();
    lock = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    QVERIFY(cli.waitForFinished(60000));
    said += QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 0, qPrintable(said));
    const auto rows = jsonLines(QString::fromUtf8(cli.readAllStandardOutput()));
    QCOMPARE(int(rows.size()), 4);
    for (const QJsonObject &row : rows)
        QVERIFY(row.value("id").toInt() > 0);

    RecordStore store;
    QVERIFY(store.open(dbPath));
    RecordFilter all;
    all.withSamples = true;
    const auto stored = store.records(all);
    QVERIFY(stored);
    QCOMPARE(int(stored->size()), 4);
    for (const MeasurementRecord &r : *stored) {
        QVERIFY(r.samples.size() > 20);
        double largestGap = r.samples.front().seconds;
        for (std::size_t i = 1; i < r.samples.size(); ++i)
            largestGap = std::max(largestGap, r.samples[i].seconds - r.samples[i - 1].seconds);
        QVERIFY2(largestGap < 1.0, qPrintable(QStringLiteral("%1 s without a sample on %2").arg(largestGap).arg(r.port)));
        QVERIFY2(r.start.msecsTo(r.end) < 8000, qPrintable(QString::number(r.start.msecsTo(r.end))));
    }
}

// A store still locked when measuring is done: the record is spooled (kept,
// exit code not 6) and stored by the next run.
void TestCli::recordsSpooledAreStoredByTheNextRun()
{
    {
        RecordStore store;
        QVERIFY(store.open(dbPath));
    }
    QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    lock.setDatabaseName(dbPath);
    QVERIFY(lock.open());
    QVERIFY(QSqlQuery(lock).exec(QStringLiteral("BEGIN IMMEDIATE")));
    Module module({"--speed", "40"});
    QVERIFY(!module.path().isEmpty());
    CliRun run = runCli({"measure", module.path(), "--json", "--store-wait", "1", "--db", dbPath});
    QVERIFY(QSqlQuery(lock).exec(QStringLiteral("ROLLBACK")));
    lock.close();
    lock = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("kept in ") + dbPath + QLatin1String(".spool")), qPrintable(run.err));
    QCOMPARE(int(jsonLines(run.out).size()), 1);
    QCOMPARE(jsonLines(run.out).front().value("id").toInt(), 0);

    run = runCli({"measure", module.path(), "--json", "--db", dbPath});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("left by an earlier run, is stored as id 1")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(dbPath + QLatin1String(".spool")));
    RecordStore store;
    QVERIFY(store.open(dbPath));
    QCOMPARE(int(store.records()->size()), 2);
}

// The PostgreSQL server restarts in the middle of a run: nibp-cli connects
// again, and every measurement is stored.
void TestCli::postgresRestartLosesNothing()
{
    PostgresCluster cluster;
    if (!cluster.start()) {
        if (PostgresCluster::skipAllowed())
            QSKIP(qPrintable(cluster.errorString()));
        QFAIL(qPrintable(cluster.errorString()));
    }
    const QString location = cluster.createDatabase(QStringLiteral("restart"));
    QVERIFY2(!location.isEmpty(), qPrintable(cluster.errorString()));
    Module module({"--speed", "10"});
    QVERIFY(!module.path().isEmpty());
    QProcess cli;
    cli.start(program("nibp-cli"), {"measure", module.path(), "--count", "4", "--json", "--db", location});
    QVERIFY(cli.waitForStarted());
    while (!cli.canReadLine())
        QVERIFY2(cli.waitForReadyRead(30000), "the first measurement ends");
    cluster.stop();
    QTest::qWait(3000); // a measurement ends while the server is down
    QVERIFY2(cluster.resume(), qPrintable(cluster.errorString()));
    QVERIFY(cli.waitForFinished(60000));
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 0, qPrintable(said));
    QVERIFY2(!said.contains(QLatin1String("not open")), qPrintable(said));

    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    QCOMPARE(int(store.records()->size()), 4);
}

// A command's answer is the answer to that command: a module busy with a
// measurement is not leak-tested (its result frame is no verdict); --force
// ends the measurement first and then runs the test.
void TestCli::leakTestOnlyOnAnIdleModule_data()
{
    QTest::addColumn<bool>("leaking");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("said");

    QTest::newRow("busy, leaking") << true << false << 1 << QString() << "not run: the module is busy";
    QTest::newRow("busy, sound") << false << false << 1 << QString() << "not run: the module is busy";
    QTest::newRow("busy, leaking, --force") << true << true << 1 << "fail, error code 2"
                                            << "ending its measurement first";
    QTest::newRow("busy, sound, --force") << false << true << 0 << "pass" << "ending its measurement first";
}

void TestCli::leakTestOnlyOnAnIdleModule()
{
    QFETCH(bool, leaking);
    QFETCH(bool, force);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, said);

    QStringList moduleArguments{"--speed", "4", "--verbose"};
    if (leaking)
        moduleArguments << "--leak";
    Module module(moduleArguments);
    QVERIFY(!module.path().isEmpty());
    // The measurement is seen running (its frames printed) before the
    // leak test is asked for.
    CliRun run = runCli({"send", module.path(), "start-manual-measurement", "--wait", "1"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QLatin1String(" cuff ")), qPrintable(run.out));

    QStringList arguments{"leak-test", module.path()};
    if (force)
        arguments << "--force";
    run = runCli(arguments);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QCOMPARE(run.exitCode, exitCode);
    if (output.isEmpty())
        QCOMPARE(run.out, QString());
    else
        QVERIFY2(run.out.startsWith(QStringLiteral("leak test on %1: %2").arg(module.path(), output)),
                 qPrintable(run.out));
    if (force)
        QVERIFY(module.waitForLog(QStringLiteral("command: StartLeakTest"), 1));
}

// SIGINT and SIGTERM end every waiting subcommand cleanly with 130 and
// 143; the leak test lets the cuff down with a system reset.
void TestCli::interruptEndsEveryCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");

    for (const char *command : {"monitor", "send --wait", "leak-test"}) {
        QTest::addRow("%s, SIGINT", command) << QString::fromLatin1(command) << int(SIGINT);
        QTest::addRow("%s, SIGTERM", command) << QString::fromLatin1(command) << int(SIGTERM);
    }
}

void TestCli::interruptEndsEveryCommand()
{
    QFETCH(QString, command);
    QFETCH(int, signal);

    Module module({"--speed", "0.5", "--verbose"});
    QVERIFY(!module.path().isEmpty());
    QStringList arguments;
    if (command == QLatin1String("monitor")) {
        // Frames to print: a measurement is running.
        const CliRun started = runCli({"send", module.path(), "start-manual-measurement", "--wait", "1"});
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        arguments = QStringList{"monitor", module.path()};
    } else if (command == QLatin1String("send --wait")) {
        arguments = QStringList{"send", module.path(), "start-manual-measurement", "--wait", "60"};
    } else {
        arguments = QStringList{"leak-test", module.path()};
    }
    QProcess cli;
    cli.start(program("nibp-cli"), arguments);
    QVERIFY(cli.waitForStarted());
    if (command == QLatin1String("leak-test"))
        QVERIFY(module.waitForLog(QStringLiteral("command: StartLeakTest"), 1));
    else
        QTRY_VERIFY_WITH_TIMEOUT(cli.canReadLine(), 20000); // frames are being printed
    ::kill(pid_t(cli.processId()), signal);
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 128 + signal);
    if (command == QLatin1String("leak-test")) {
        QVERIFY(module.waitForLog(QStringLiteral("command: SystemReset"), 1));
        const QString said = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(said.contains(QLatin1String("interrupted: leak test on")), qPrintable(said));
        QCOMPARE(cli.readAllStandardOutput(), QByteArray()); // no verdict
    }
}

// A port that cannot be opened is said, and the others measure; the exit
// code tells at the end.
void TestCli::measureGoesOnWithThePortsThatOpen()
{
    Module module({"--speed", "40"});
    QVERIFY(!module.path().isEmpty());
    const QString missing = QStringLiteral("/dev/nibp-no-such-port");
    const CliRun run = runCli({"measure", missing, module.path(), "--json", "--quiet", "--db", dbPath});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(QStringLiteral("cannot open %1").arg(missing)), qPrintable(run.err));
    const auto rows = jsonLines(run.out);
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows.front().value("port").toString(), module.path());
    QCOMPARE(rows.front().value("outcome").toString(), QStringLiteral("result"));
    RecordStore store;
    QVERIFY(store.open(dbPath));
    QCOMPARE(int(store.records()->size()), 1);
}

// A module still letting its cuff down from what it did before (a
// measurement ended, a reset) ignores a start and then reports "no result":
// that status frame is not the end of the first measurement of the run.
void TestCli::measureWaitsForTheCuffToBeDown_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("measurement ended") << "end-manual-measurement";
    QTest::newRow("system reset") << "system-reset";
}

void TestCli::measureWaitsForTheCuffToBeDown()
{
    QFETCH(QString, stop);
    // The dump takes 24 s of module time: 3 s here.
    Module module({"--speed", "8", "--exhaust-seconds", "24"});
    QVERIFY(!module.path().isEmpty());
    CliRun run = runCli({"send", module.path(), "start-manual-measurement", "--wait", "1"});
    QVERIFY2(run.exitCode == 0 && run.out.contains(QLatin1String(" cuff ")), qPrintable(run.err + run.out));
    run = runCli({"send", module.path(), stop});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    run = runCli({"measure", module.path(), "--json", "--quiet", "--db", dbPath});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
    const auto rows = jsonLines(run.out);
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows.front().value("outcome").toString(), QStringLiteral("result"));
    RecordStore store;
    QVERIFY(store.open(dbPath));
    QCOMPARE(int(store.records()->size()), 1);
}

// One module id per port: as PORT=ID or one --module-id per port in port
// order; one id for many ports only when --same-module-id says so.
void TestCli::moduleIdPerPort_data()
{
    QTest::addColumn<QStringList>("form"); // %1, %2: the ports
    QTest::addColumn<QStringList>("ids");  // stored per port; empty: refused

    QTest::newRow("PORT=ID") << QStringList{"%1=SN-1", "%2=SN-2"} << QStringList{"SN-1", "SN-2"};
    QTest::newRow("--module-id per port") << QStringList{"%1", "%2", "--module-id", "SN-1", "--module-id", "SN-2"}
                                          << QStringList{"SN-1", "SN-2"};
    QTest::newRow("--same-module-id") << QStringList{"%1", "%2", "--module-id", "SN-1", "--same-module-id"}
                                      << QStringList{"SN-1", "SN-1"};
    QTest::newRow("one id, two ports") << QStringList{"%1", "%2", "--module-id", "SN-1"} << QStringList();
    QTest::newRow("three ids, two ports")
        << QStringList{"%1", "%2", "--module-id", "A", "--module-id", "B", "--module-id", "C"} << QStringList();
    QTest::newRow("both ways") << QStringList{"%1=SN-1", "%2", "--module-id", "SN-2"} << QStringList();
}

void TestCli::moduleIdPerPort()
{
    QFETCH(QStringList, form);
    QFETCH(QStringList, ids);

    Module first({"--speed", "40"});
    Module second({"--speed", "40"});
    QVERIFY(!first.path().isEmpty() && !second.path().isEmpty());
    QStringList arguments{"measure", "--json", "--quiet", "--db", dbPath};
    for (QString argument : form)
        arguments << argument.replace(QLatin1String("%1"), first.path()).replace(QLatin1String("%2"), second.path());
    const CliRun run = runCli(arguments);
    if (ids.isEmpty()) {
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QLatin1String("--module-id")), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        QVERIFY(!QFileInfo::exists(dbPath)); // refused before anything
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const auto rows = jsonLines(run.out);
    QCOMPARE(int(rows.size()), 2);
    for (const QJsonObject &row : rows) {
        const int port = row.value("port").toString() == first.path() ? 0 : 1;
        QCOMPARE(row.value("module_id").toString(), ids.at(port));
    }
}

// "no data" is neither pass nor fail; criterion 1 figures over fewer
// readings than a validation needs say so.
void TestCli::reportSaysWhatItCanClaim_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    const QString scope = QStringLiteral("criterion 1 figures over 4 readings; a validation needs at least 255 "
                                         "(85 subjects)");
    QTest::newRow("no data") << QStringList{"--module-id", "NOPE"} << 7 << "no data";
    QTest::newRow("no data, JSON") << QStringList{"--module-id", "NOPE", "--json"} << 7 << "\"verdict\":\"no data\"";
    QTest::newRow("no data, before the first") << QStringList{"--until", "2020-01-01"} << 7 << "no data";
    QTest::newRow("4 readings") << QStringList{"--module-id", "A"} << 1 << scope + QLatin1Char('\n');
    QTest::newRow("4 readings, JSON") << QStringList{"--module-id", "A", "--json"} << 1
                                      << QStringLiteral("\"scope\":\"%1\"").arg(scope);
}

void TestCli::reportSaysWhatItCanClaim()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    writeReportTable();
    const CliRun run = runCli(QStringList{"report", "--db", dbPath} + arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.out.contains(output), qPrintable(run.out));
    QVERIFY2(!run.out.contains(QLatin1String("overall: fail")) || exitCode != 7, qPrintable(run.out));
}

// measure --subject stores the subject id with every record; the report
// adds criterion 2 over the records that carry one.
void TestCli::subjectIsStoredAndJudged()
{
    Module module({"--speed", "40"});
    QVERIFY(!module.path().isEmpty());
    const CliRun run = runCli({"measure", module.path(), "--subject", "S-07", "--reference", "120/80", "--json",
                               "--quiet", "--db", dbPath});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(jsonLines(run.out).front().value("subject").toString(), QStringLiteral("S-07"));
    {
        RecordStore store;
        QVERIFY(store.open(dbPath));
        const auto stored = store.records();
        QCOMPARE(int(stored->size()), 1);
        QCOMPARE(stored->front().subject, QStringLiteral("S-07"));
        // Two subjects more, by hand: a (+2, +4), b (0); c is the module's.
        for (const auto &[subject, start, sys] : {std::tuple{"a", "2026-03-01T09:00:00Z", 122},
                                                  std::tuple{"a", "2026-03-01T09:01:00Z", 124},
                                                  std::tuple{"b", "2026-03-01T09:02:00Z", 120}}) {
            MeasurementRecord r = record("X", start, sys, 80, ReferencePressure{120, 80});
            r.subject = QLatin1String(subject);
            QVERIFY(store.insert(r));
        }
    }
    CliRun report = runCli({"report", "--include-virtual", "--db", dbPath});
    QVERIFY2(report.out.contains(QLatin1String("Criterion 2 (SD of the per-subject mean differences), over the 4 "
                                               "reading(s) with a subject id")),
             qPrintable(report.out));
    QVERIFY2(report.out.contains(QRegularExpression(QStringLiteral("\nsystolic +3 "))), qPrintable(report.out));
    report = runCli({"report", "--include-virtual", "--json", "--db", dbPath});
    const QJsonObject two = QJsonDocument::fromJson(report.out.toUtf8()).object().value("criterion_2").toObject();
    QCOMPARE(two.value("systolic").toObject().value("subjects").toInt(), 3);
    QCOMPARE(two.value("systolic").toObject().value("readings").toInt(), 4);

    // A report over records without subjects has no criterion 2.
    report = runCli({"report", "--module-id", "X", "--json", "--db", dbPath});
    QVERIFY(QJsonDocument::fromJson(report.out.toUtf8()).object().contains("criterion_2"));
    writeReportTable();
    report = runCli({"report", "--module-id", "A", "--json", "--db", dbPath});
    QVERIFY(!QJsonDocument::fromJson(report.out.toUtf8()).object().contains("criterion_2"));
}

// Progress goes to standard error: one line rewritten with \r on a
// terminal, plain lines otherwise, nothing with --quiet.
void TestCli::progressOnStandardError_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");

    QTest::newRow("a pipe") << false << false;
    QTest::newRow("a terminal") << true << false;
    QTest::newRow("--quiet") << false << true;
}

void TestCli::progressOnStandardError()
{
    QFETCH(bool, terminal);
    QFETCH(bool, quiet);

    Module module({"--speed", "10"});
    QVERIFY(!module.path().isEmpty());
    QStringList arguments{"measure", module.path(), "--json", "--db", dbPath};
    if (quiet)
        arguments << "--quiet";
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess cli;
    if (terminal)
        cli.setStandardErrorFile(pty.slavePath());
    cli.start(program("nibp-cli"), arguments);
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(int(jsonLines(QString::fromUtf8(cli.readAllStandardOutput())).size()), 1);
    const QString said = terminal ? QString::fromUtf8(pty.readMaster()) : QString::fromUtf8(cli.readAllStandardError());
    const QRegularExpression progress(QStringLiteral("%1: (inflating|deflating) [0-9]+\\.[0-9] s, cuff [0-9]+ mmHg")
                                          .arg(QRegularExpression::escape(module.path())));
    if (quiet) {
        QVERIFY2(!said.contains(progress), qPrintable(said));
        return;
    }
    QVERIFY2(said.contains(progress), qPrintable(said));
    QVERIFY(said.contains(QLatin1String("inflating")));
    QVERIFY(said.contains(QLatin1String("deflating")));
    if (terminal) {
        QVERIFY(said.contains(QLatin1String("\r\x1b[K")));
        QVERIFY2(said.count(QLatin1Char('\n')) <= 1, qPrintable(said)); // one line, rewritten
    } else {
        QVERIFY(!said.contains(QLatin1Char('\r')));
        QVERIFY(said.count(QLatin1Char('\n')) > 5);
    }
}

// ports: a header, then one line per port, four tab-separated fields each.
void TestCli::portsHaveAHeader()
{
    const CliRun run = runCli({"ports"});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty()) {
        QVERIFY2(run.err.contains(QLatin1String("no serial ports found")), qPrintable(run.err));
        return;
    }
    QCOMPARE(lines.first(), QStringLiteral("port\tdescription\tmanufacturer\tserial number"));
    for (const QString &line : lines)
        QCOMPARE(line.count(QLatin1Char('\t')), 3);
}

// A measurement without results has empty result cells, not zeros.
void TestCli::exportLeavesMissingResultsEmpty()
{
    {
        RecordStore store;
        QVERIFY(store.open(dbPath));
        std::vector<MeasurementRecord> records{
            record("A", "2026-03-01T09:00:00Z", 0, 0, std::nullopt, MeasurementOutcome::AbortedByOperator),
            record("A", "2026-03-01T09:01:00Z", 0, 0, std::nullopt, MeasurementOutcome::NoResult),
            record("A", "2026-03-01T09:02:00Z", 121, 79, std::nullopt),
        };
        for (MeasurementRecord &r : records)
            QVERIFY(store.insert(r));
    }
    const CliRun run = runCli({"export", "--db", dbPath});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QVERIFY2(rows.at(1).contains(QLatin1String(",adult,,,,,,aborted by operator,,,0")), qPrintable(rows.at(1)));
    QVERIFY2(rows.at(2).contains(QLatin1String(",adult,,,,,,no result,,,0")), qPrintable(rows.at(2)));
    QVERIFY2(rows.at(3).contains(QLatin1String(",adult,121,")), qPrintable(rows.at(3)));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"

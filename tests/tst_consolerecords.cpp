// The console keeps every measurement it sees in the record store, and the
// records window shows them: both through the real windows, a real
// pseudo-terminal and a real SQLite file in a temporary folder.

#include "consolemenus.h"
#include "consolewindow.h"
#include "consolewindows.h"
#include "modalboxes.h"
#include "ptypair.h"
#include "recordkeeper.h"
#include "recordstore.h"
#include "recordswindow.h"
#include "recordtexts.h"
#include "sessionwatcher.h"
#include "testframes.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "qcustomplot.h"

Q_DECLARE_METATYPE(MeasurementOutcome)

namespace {

const QString locationKey = QStringLiteral("records/location");
const QString moduleIdKey = QStringLiteral("records/moduleId");

// The records in the store at `location`, or a failed check.
std::vector<MeasurementRecord> storedRecords(const QString &location)
{
    RecordStore store;
    if (!store.open(location))
        qWarning() << store.errorString();
    RecordFilter all;
    all.withSamples = true;
    return store.records(all).value_or(std::vector<MeasurementRecord>());
}

// A cell's text as shown, of the records list or of the figures table.
QString cell(QTableView *table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    return index.isValid() ? index.data().toString() : QStringLiteral("<none>");
}

} // namespace

class TestConsoleRecords : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void measurementBecomesOneRecord();
    void abortsGiveTheirOutcome_data();
    void abortsGiveTheirOutcome();
    void quitEndsWhatTheModuleRuns_data();
    void quitEndsWhatTheModuleRuns();
    void outcomesShowInWords_data();
    void outcomesShowInWords();
    void unwritableStoreLeavesTheConsoleRunning();
    void lockedStoreNeverFreezesTheWindow();
    void recordNotStoredAtQuitIsStoredAtTheNextStart();
    void virtualRecordsAreMarkedAndLeftOutOfFigures();
    void windowReadsAStoreItCannotWrite();

    void windowFiltersByModuleAndDate();
    void referenceIsSetOnTheSelectedRecord();
    void figuresOfTheSelectionMatchHandWorkedTable();
    void selectionIsExportedAsCsv();
    void selectedRecordsCurveIsPlotted();
    void storeThatCannotOpenLeavesNothingSelected();
    void criterionOneSaysWhatItCanClaim_data();
    void criterionOneSaysWhatItCanClaim();
    void subjectsAreSetAndJudgedByCriterionTwo();
    void badSubjectIsRefusedAndNothingLost_data();
    void badSubjectIsRefusedAndNothingLost();

private:
    QString location() const { return dir->filePath(QStringLiteral("records.sqlite")); }
    void startMeasurement(MainWindow &w, PtyPair &pty);
    // Fills the store with the hand-worked table and opens the window on it.
    std::unique_ptr<RecordsWindow> windowOnTable();

    std::unique_ptr<QTemporaryDir> dir;
};

void TestConsoleRecords::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QSettings().setValue(locationKey, location());
    QSettings().remove(moduleIdKey);
}

void TestConsoleRecords::cleanup()
{
    dir.reset();
}

void TestConsoleRecords::startMeasurement(MainWindow &w, PtyPair &pty)
{
    click(w, "StartStopTest");
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::StartManualMeasurement));
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(150) + cuffFrame(132)));
    QTRY_VERIFY(w.recordKeeper().tracker().measuring());
    QTRY_COMPARE(w.recordKeeper().tracker().current().samples.size(), std::size_t(2));
}

// The location and the module identifier are set in the records window,
// opened from the 工具 menu; the measurement then lands in that store with
// the closing status frame's values.
void TestConsoleRecords::measurementBecomesOneRecord()
{
    QSettings().remove(locationKey); // the window sets it
    ConsoleOnPty console;
    auto &[pty, w] = console;
    QVERIFY(console.open());
    ConsoleWindows windows(w.get());
    w->installMenus().records->trigger();
    RecordsWindow *window = windows.recordsWindow();
    QVERIFY(window && window->isVisible());

    child<QLineEdit>(*window, QStringLiteral("locationEdit"))->setText(location());
    child<QPushButton>(*window, QStringLiteral("applyLocationButton"))->click();
    auto *moduleId = child<QLineEdit>(*window, QStringLiteral("moduleIdEdit"));
    moduleId->setText(QStringLiteral("SN-0042"));
    emit moduleId->editingFinished();
    QCOMPARE(QSettings().value(locationKey).toString(), location());
    QCOMPARE(QSettings().value(moduleIdKey).toString(), QStringLiteral("SN-0042"));

    const QDateTime before = QDateTime::currentDateTimeUtc();
    startMeasurement(*w, pty);
    QVERIFY(pty.writeMaster(cuffFrame(90) + statusFrame("M1,E00,S121,094,081,P073,..")));

    QTRY_COMPARE(storedRecords(location()).size(), std::size_t(1));
    const MeasurementRecord r = storedRecords(location()).front();
    QCOMPARE(r.outcome, MeasurementOutcome::Result);
    QCOMPARE(r.port, pty.slavePath());
    QCOMPARE(r.moduleId, QStringLiteral("SN-0042"));
    QCOMPARE(r.measureMode, 1);
    QCOMPARE(r.systolic, 121);
    QCOMPARE(r.meanPressure, 94);
    QCOMPARE(r.diastolic, 81);
    QCOMPARE(r.pulseRate, 73);
    QCOMPARE(r.errorCode, 0);
    QVERIFY(r.start >= before.addMSecs(-1000) && r.start <= r.end);
    QCOMPARE(r.samples.size(), std::size_t(3));
    QCOMPARE(r.samples[0].pressure, 150);
    QCOMPARE(r.samples[2].pressure, 90);

    // The open window lists it at once.
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    QTRY_COMPARE(table->model()->rowCount(), 1);
    QCOMPARE(cell(table, 0, 3), QStringLiteral("SN-0042"));
    QCOMPARE(cell(table, 0, 10), QStringLiteral("有结果"));
}

void TestConsoleRecords::abortsGiveTheirOutcome_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<MeasurementOutcome>("outcome");
    QTest::newRow("end") << "StartStopTest_2" << MeasurementOutcome::AbortedByEnd;
    QTest::newRow("reset") << "StartStopTest_3" << MeasurementOutcome::AbortedByReset;
    // Closing by hand is the operator's abort, however it is done; only a
    // line that went away is line loss.
    QTest::newRow("close button") << "openCom" << MeasurementOutcome::AbortedByOperator;
    QTest::newRow("port menu's close") << "menu" << MeasurementOutcome::AbortedByOperator;
    QTest::newRow("quit") << "quit" << MeasurementOutcome::AbortedByOperator;
    QTest::newRow("line lost") << "hang-up" << MeasurementOutcome::AbortedByLineLoss;
}

void TestConsoleRecords::abortsGiveTheirOutcome()
{
    QFETCH(QString, how);
    QFETCH(MeasurementOutcome, outcome);
    ConsoleOnPty console;
    auto &[pty, w] = console;
    QVERIFY(console.open());
    ConsoleMenus &menus = w->installMenus();
    startMeasurement(*w, pty);
    QVERIFY(pty.writeMaster(cuffFrame(128)));
    QTRY_COMPARE(w->recordKeeper().tracker().current().samples.size(), std::size_t(3));

    ModalBoxes boxes;
    if (how == QLatin1String("hang-up")) {
        pty.closeMaster();
    } else if (how == QLatin1String("menu")) {
        menus.openClosePort->trigger();
    } else if (how == QLatin1String("quit")) {
        menus.quit->trigger();
        w.reset(); // as the program does once its window closed
    } else {
        click(*w, how.toLatin1().constData());
    }

    QTRY_COMPARE(storedRecords(location()).size(), std::size_t(1));
    const MeasurementRecord r = storedRecords(location()).front();
    QCOMPARE(outcomeName(r.outcome), outcomeName(outcome));
    QCOMPARE(r.systolic, 0);
    QCOMPARE(r.diastolic, 0);
    QCOMPARE(r.samples.size(), std::size_t(3));
    QVERIFY(r.isVirtual); // a pseudo-terminal
    QCOMPARE(boxes.count(), how == QLatin1String("hang-up") ? 1 : 0);
}

void TestConsoleRecords::quitEndsWhatTheModuleRuns_data()
{
    QTest::addColumn<QString>("start");      // the button that starts it; empty: none
    QTest::addColumn<QByteArray>("module");  // what the module then sends
    QTest::addColumn<int>("phase");          // a SessionPhase::Phase, once that came
    QTest::addColumn<QString>("how");        // "quit" (文件 → 退出), "close" (the window's), "destroyed"
    QTest::addColumn<QByteArray>("sent");    // what the module gets at the quit
    QTest::addColumn<QString>("stored");     // the outcome stored; empty: no record

    const QByteArray measuring = restartFrame() + cuffFrame(150) + cuffFrame(132);
    const QByteArray end = commandFrameBytes(NibpCommand::EndManualMeasurement);
    const QString operatorAbort = outcomeName(MeasurementOutcome::AbortedByOperator);
    const int measuringPhase = int(SessionPhase::Phase::Measuring);
    QTest::newRow("measurement, 文件 → 退出")
        << "StartStopTest" << measuring << measuringPhase << "quit" << end << operatorAbort;
    QTest::newRow("measurement, window closed")
        << "StartStopTest" << measuring << measuringPhase << "close" << end << operatorAbort;
    // The program's end without a close: the window goes with main().
    QTest::newRow("measurement, window destroyed")
        << "StartStopTest" << measuring << measuringPhase << "destroyed" << end << operatorAbort;
    QTest::newRow("measurement the module started")
        << "" << measuring << measuringPhase << "quit" << end << operatorAbort;
    // The leak test has no end command: a reset lets the cuff down.
    QTest::newRow("leak test") << "StartStopTest_9" << restartFrame() + cuffFrame(250)
                               << int(SessionPhase::Phase::LeakTesting) << "quit"
                               << commandFrameBytes(NibpCommand::SystemReset) << "";
    QTest::newRow("calibration") << "StartStopTest_7" << cuffFrame(50) + cuffFrame(100)
                                 << int(SessionPhase::Phase::Calibrating) << "quit"
                                 << commandFrameBytes(NibpCommand::EndCalibration) << "";
    QTest::newRow("idle") << "" << QByteArray() << int(SessionPhase::Phase::Idle) << "quit" << QByteArray() << "";
    QTest::newRow("measurement finished")
        << "StartStopTest" << measuring + statusFrame("M0,E00,S118,090,079,P066,..")
        << int(SessionPhase::Phase::MeasurementEnded) << "quit" << QByteArray()
        << outcomeName(MeasurementOutcome::Result);
}

// Quitting leaves the module safe and the record honest: what the module
// runs is ended with its end command before the port closes, and a
// measurement cut short is the operator's abort, not the end command's.
void TestConsoleRecords::quitEndsWhatTheModuleRuns()
{
    QFETCH(QString, start);
    QFETCH(QByteArray, module);
    QFETCH(int, phase);
    QFETCH(QString, how);
    QFETCH(QByteArray, sent);
    QFETCH(QString, stored);

    ConsoleOnPty console;
    auto &[pty, w] = console;
    QVERIFY(console.open());
    ConsoleMenus &menus = w->installMenus();
    if (!start.isEmpty()) {
        click(*w, start.toLatin1().constData());
        QCOMPARE(pty.readMasterAtLeast(7).size(), 7);
    }
    QVERIFY(pty.writeMaster(module));
    QTRY_COMPARE(int(w->sessionWatcher().phase().phase()), phase);
    QTRY_COMPARE(w->decoder().bytesFed(), quint64(module.size()));

    if (how == QLatin1String("quit")) {
        menus.quit->trigger();
    } else if (how == QLatin1String("close")) {
        w->close();
    }
    if (how != QLatin1String("destroyed")) {
        // At once, not when the program ends.
        QVERIFY(!w->port().isOpen());
        QCOMPARE(pty.readMaster(), sent);
    }
    w.reset();
    if (how == QLatin1String("destroyed"))
        QCOMPARE(pty.readMaster(), sent);

    const std::vector<MeasurementRecord> records = storedRecords(location());
    QCOMPARE(records.size(), std::size_t(stored.isEmpty() ? 0 : 1));
    if (!stored.isEmpty()) {
        QCOMPARE(outcomeName(records.front().outcome), stored);
        QCOMPARE(records.front().samples.size(), std::size_t(2));
    }
}

void TestConsoleRecords::outcomesShowInWords_data()
{
    QTest::addColumn<MeasurementOutcome>("outcome");
    QTest::addColumn<QString>("shown");
    QTest::newRow("result") << MeasurementOutcome::Result << "有结果";
    QTest::newRow("no result") << MeasurementOutcome::NoResult << "无结果";
    QTest::newRow("error") << MeasurementOutcome::Error << "错误";
    QTest::newRow("aborted by end") << MeasurementOutcome::AbortedByEnd << "因结束测量中止";
    QTest::newRow("aborted by reset") << MeasurementOutcome::AbortedByReset << "因系统复位中止";
    QTest::newRow("aborted by line loss") << MeasurementOutcome::AbortedByLineLoss << "因断线中止";
    QTest::newRow("timeout") << MeasurementOutcome::Timeout << "超时";
    QTest::newRow("aborted by operator") << MeasurementOutcome::AbortedByOperator << "因操作员中止";
    QTest::newRow("no answer") << MeasurementOutcome::NoAnswer << "模块无应答";
}

// The window shows each outcome in words; the store keeps its English name.
void TestConsoleRecords::outcomesShowInWords()
{
    QFETCH(MeasurementOutcome, outcome);
    QFETCH(QString, shown);
    QCOMPARE(RecordTexts::outcome(outcome), shown);
    QCOMPARE(outcomeName(outcome), QString::fromLatin1(QTest::currentDataTag()));
}

// A location that cannot be a SQLite file (below a plain file): one status
// bar message at start; measurements still show, and no further message.
void TestConsoleRecords::unwritableStoreLeavesTheConsoleRunning()
{
    QFile blocker(dir->filePath(QStringLiteral("plain-file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = dir->filePath(QStringLiteral("plain-file/records.sqlite"));
    QSettings().setValue(locationKey, bad);

    ConsoleOnPty console;
    auto &[pty, w] = console;
    QVERIFY(console.open());
    // The store is opened in the background: the message comes when it failed.
    QTRY_VERIFY(!w->statusBar()->currentMessage().isEmpty());
    const QString message = w->statusBar()->currentMessage();
    QVERIFY2(message.startsWith(QStringLiteral("测量记录未保存：")), qPrintable(message));
    QVERIFY2(message.contains(bad), qPrintable(message));

    QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
    startMeasurement(*w, pty);
    QVERIFY(pty.writeMaster(statusFrame("M0,E00,S118,090,079,P066,..")));
    QTRY_VERIFY(!w->recordKeeper().tracker().measuring());
    QTRY_COMPARE(labelText(*w, "label_12"), QStringLiteral("118"));
    QCOMPARE(messages.count(), 0);
    QVERIFY(w->port().isOpen());

    // The console still answers: the next command goes out.
    click(*w, "StartStopTest_6");
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::QueryStatus));
}

// Module A: four determinations whose differences (module - reference) are
// systolic +2, -1, +5, 0 (mean 1.5, SD sqrt(7) = 2.65, limits -3.69 and
// 6.69: pass) and diastolic +10, +12, +8, +6 (mean 9, SD sqrt(20/3) = 2.58,
// limits 3.94 and 14.06: fail); one of module A forty days old; one of
// module B without a reference, with a cuff curve.
std::unique_ptr<RecordsWindow> TestConsoleRecords::windowOnTable()
{
    RecordStore store;
    if (!store.open(location()))
        qWarning() << store.errorString();
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-600);
    auto add = [&](const QString &module, QDateTime start, int sys, int dia, std::optional<ReferencePressure> ref,
                   std::vector<CuffSample> samples = {}) {
        MeasurementRecord r;
        r.start = start;
        r.end = start.addSecs(30);
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.moduleId = module;
        r.systolic = sys;
        r.meanPressure = (sys + 2 * dia) / 3;
        r.diastolic = dia;
        r.pulseRate = 70;
        r.outcome = MeasurementOutcome::Result;
        r.reference = ref;
        r.samples = std::move(samples);
        if (!store.insert(r))
            qWarning() << store.errorString();
    };
    add(QStringLiteral("A"), now.addSecs(1), 122, 90, ReferencePressure{120, 80});
    add(QStringLiteral("A"), now.addSecs(2), 109, 82, ReferencePressure{110, 70});
    add(QStringLiteral("A"), now.addSecs(3), 135, 93, ReferencePressure{130, 85});
    add(QStringLiteral("A"), now.addSecs(4), 100, 66, ReferencePressure{100, 60});
    add(QStringLiteral("A"), now.addDays(-40), 180, 40, ReferencePressure{100, 60});
    add(QStringLiteral("B"), now.addSecs(5), 117, 77, std::nullopt, {{0.0, 0}, {0.5, 150}, {1.25, 140}});
    auto window = std::make_unique<RecordsWindow>();
    window->show();
    return window;
}

namespace {

// Holds the SQLite write lock of the store at `path`, as another program
// writing a long transaction would, until release().
class WriteLock
{
public:
    explicit WriteLock(const QString &path)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("write-lock"));
        db.setDatabaseName(path);
        held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~WriteLock() { release(); }
    bool isHeld() const { return held; }
    void release()
    {
        if (!db.isValid())
            return;
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("write-lock"));
        held = false;
    }

private:
    QSqlDatabase db;
    bool held = false;
};

} // namespace

// Another program holds the store's write lock as a measurement ends: the
// window goes on showing what arrives at once, says the record waits, and
// stores it once the lock is gone.
void TestConsoleRecords::lockedStoreNeverFreezesTheWindow()
{
    {
        RecordStore store;
        QVERIFY2(store.open(location()), qPrintable(store.errorString()));
    }
    WriteLock lock(location());
    QVERIFY(lock.isHeld());
    ConsoleOnPty console;
    auto &[pty, w] = console;
    QVERIFY(console.open());
    startMeasurement(*w, pty);
    QVERIFY(pty.writeMaster(statusFrame("M0,E00,S121,094,081,P073,..")));
    QTRY_VERIFY(!w->recordKeeper().tracker().measuring());

    // The next frames show within the window's refresh, not after a write.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(pty.writeMaster(statusFrame("M0,E00,S133,099,082,P070,..")));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*w, "label_12"), QStringLiteral("133"), 10000);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QStringLiteral("the window was held %1 ms").arg(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(w->statusBar()->currentMessage().startsWith(QStringLiteral("测量记录暂未保存")), 15000);
    QCOMPARE(storedRecords(location()).size(), std::size_t(0));

    lock.release();
    QTRY_COMPARE_WITH_TIMEOUT(storedRecords(location()).size(), std::size_t(1), 15000);
    QCOMPARE(storedRecords(location()).front().systolic, 121);
}

// The console quits while the store is still locked: the record goes to
// the spool beside the store, and the next start stores it.
void TestConsoleRecords::recordNotStoredAtQuitIsStoredAtTheNextStart()
{
    {
        RecordStore store;
        QVERIFY2(store.open(location()), qPrintable(store.errorString()));
    }
    const QString spool = location() + QStringLiteral(".spool");
    WriteLock lock(location());
    QVERIFY(lock.isHeld());
    {
        ConsoleOnPty console;
        auto &[pty, w] = console;
        QVERIFY(console.open());
        startMeasurement(*w, pty);
        QVERIFY(pty.writeMaster(statusFrame("M0,E00,S118,090,079,P066,..")));
        QTRY_VERIFY(!w->recordKeeper().tracker().measuring());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("1 measurement record\\(s\\) not stored yet")));
        w.reset(); // quit
    }
    QVERIFY(QFileInfo::exists(spool));
    lock.release();
    QCOMPARE(storedRecords(location()).size(), std::size_t(0));

    // The next start stores what the spool kept.
    ConsoleOnPty console;
    QVERIFY(console.open());
    QTRY_COMPARE_WITH_TIMEOUT(storedRecords(location()).size(), std::size_t(1), 15000);
    const MeasurementRecord r = storedRecords(location()).front();
    QCOMPARE(r.systolic, 118);
    QCOMPARE(r.samples.size(), std::size_t(2));
    QTRY_VERIFY(!QFileInfo::exists(spool));
}

// A record of the virtual module is listed as such and counts in the
// figures only when asked for.
void TestConsoleRecords::virtualRecordsAreMarkedAndLeftOutOfFigures()
{
    auto window = windowOnTable();
    {
        RecordStore store;
        QVERIFY(store.open(location()));
        MeasurementRecord r;
        r.start = QDateTime::currentDateTimeUtc().addSecs(-60);
        r.end = r.start.addSecs(30);
        r.port = QStringLiteral("/dev/pts/7");
        r.moduleId = QStringLiteral("A");
        r.systolic = 200;
        r.meanPressure = 150;
        r.diastolic = 120;
        r.outcome = MeasurementOutcome::Result;
        r.reference = ReferencePressure{120, 80};
        r.isVirtual = true;
        QVERIFY(store.insert(r));
    }
    window->reload();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    QCOMPARE(table->model()->rowCount(), 7);
    QCOMPARE(table->model()->headerData(RecordListModel::Virtual, Qt::Horizontal).toString(), QStringLiteral("虚拟模块"));
    QCOMPARE(cell(table, 6, RecordListModel::Virtual), QStringLiteral("虚拟"));
    QCOMPARE(cell(table, 1, RecordListModel::Virtual), QString());

    child<QLineEdit>(*window, QStringLiteral("moduleFilter"))->setText(QStringLiteral("A"));
    child<QCheckBox>(*window, QStringLiteral("moduleFilterOn"))->setChecked(true);
    child<QCheckBox>(*window, QStringLiteral("dateFilterOn"))->setChecked(true);
    table->selectAll();
    auto *figures = child<QTableWidget>(*window, QStringLiteral("figuresTable"));
    QCOMPARE(cell(figures, 0, 0), QStringLiteral("4")); // the virtual one left out
    auto *include = child<QCheckBox>(*window, QStringLiteral("includeVirtualCheck"));
    QCOMPARE(include->text(), QStringLiteral("包括虚拟模块的记录"));
    QVERIFY(!include->isChecked());
    include->setChecked(true);
    QCOMPARE(cell(figures, 0, 0), QStringLiteral("5"));
}

// Browsing needs no writing: a store of an older schema that this window
// cannot migrate now (another program holds its write lock) is listed
// as it is.
void TestConsoleRecords::windowReadsAStoreItCannotWrite()
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
        db.setDatabaseName(location());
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
                 " '/dev/ttyUSB0', 'OLD', 0, 124, 95, 80, 70, 0, 'result', 120, 80)",
             })
            QVERIFY2(q.exec(QLatin1String(sql)), qPrintable(q.lastError().text()));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));
    WriteLock lock(location());
    QVERIFY(lock.isHeld());
    RecordsWindow window;
    auto *table = child<QTableView>(window, QStringLiteral("recordTable"));
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(cell(table, 0, RecordListModel::ModuleId), QStringLiteral("OLD"));
    QCOMPARE(cell(table, 0, RecordListModel::Reference), QStringLiteral("120/80"));
    lock.release();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(location());
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("SELECT version FROM schema_version")) && q.next());
    QCOMPARE(q.value(0).toInt(), 2); // read as it is, not migrated
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void TestConsoleRecords::windowFiltersByModuleAndDate()
{
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    QCOMPARE(table->model()->rowCount(), 6);
    QCOMPARE(cell(table, 0, 5), QStringLiteral("180")); // oldest first

    child<QLineEdit>(*window, QStringLiteral("moduleFilter"))->setText(QStringLiteral("A"));
    child<QCheckBox>(*window, QStringLiteral("moduleFilterOn"))->setChecked(true);
    QCOMPARE(table->model()->rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(cell(table, row, 3), QStringLiteral("A"));

    // The last thirty days by default; then only the old one.
    child<QCheckBox>(*window, QStringLiteral("dateFilterOn"))->setChecked(true);
    QCOMPARE(table->model()->rowCount(), 4);
    const QDate old = QDateTime::currentDateTimeUtc().addSecs(-600).addDays(-40).toLocalTime().date();
    child<QDateEdit>(*window, QStringLiteral("sinceDate"))->setDate(old);
    child<QDateEdit>(*window, QStringLiteral("untilDate"))->setDate(old);
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(cell(table, 0, 5), QStringLiteral("180"));

    child<QLineEdit>(*window, QStringLiteral("moduleFilter"))->setText(QStringLiteral("B"));
    emit child<QLineEdit>(*window, QStringLiteral("moduleFilter"))->editingFinished();
    QCOMPARE(table->model()->rowCount(), 0);
}

void TestConsoleRecords::referenceIsSetOnTheSelectedRecord()
{
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    auto *set = child<QPushButton>(*window, QStringLiteral("setReferenceButton"));
    QVERIFY(!set->isEnabled()); // nothing selected

    table->selectRow(5); // module B
    QVERIFY(set->isEnabled());

    // Nothing entered (0/0), then upside down: refused, said, nothing stored.
    auto *message = child<QLabel>(*window, QStringLiteral("messageLabel"));
    for (const auto &bad : {std::pair<int, int>{0, 0}, {80, 120}}) {
        child<QSpinBox>(*window, QStringLiteral("referenceSystolic"))->setValue(bad.first);
        child<QSpinBox>(*window, QStringLiteral("referenceDiastolic"))->setValue(bad.second);
        set->click();
        QVERIFY2(message->text().contains(QStringLiteral("当前为 %1/%2，未保存").arg(bad.first).arg(bad.second)),
                 qPrintable(message->text()));
        QCOMPARE(cell(table, 5, 11), QString());
        QVERIFY(!storedRecords(location()).back().reference);
    }

    child<QSpinBox>(*window, QStringLiteral("referenceSystolic"))->setValue(118);
    child<QSpinBox>(*window, QStringLiteral("referenceDiastolic"))->setValue(79);
    auto *figures = child<QTableWidget>(*window, QStringLiteral("figuresTable"));
    QCOMPARE(cell(figures, 0, 0), QStringLiteral("0"));
    QSignalSpy changed(table->model(), &QAbstractItemModel::dataChanged);
    set->click();
    // The table is told of the one changed cell, and nothing else moves.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), table->model()->index(5, 11));
    QCOMPARE(changed.first().at(1).toModelIndex(), table->model()->index(5, 11));
    QCOMPARE(cell(table, 5, 11), QStringLiteral("118/79"));
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1); // still selected
    QCOMPARE(cell(figures, 0, 0), QStringLiteral("1"));           // the figures count it now
    QVERIFY(child<QPushButton>(*window, QStringLiteral("clearReferenceButton"))->isEnabled());

    const auto stored = storedRecords(location());
    QCOMPARE(stored.back().moduleId, QStringLiteral("B"));
    QCOMPARE(stored.back().reference, std::optional<ReferencePressure>(ReferencePressure{118, 79}));

    child<QPushButton>(*window, QStringLiteral("clearReferenceButton"))->click();
    QCOMPARE(cell(table, 5, 11), QString());
    QVERIFY(!storedRecords(location()).back().reference);
}

void TestConsoleRecords::figuresOfTheSelectionMatchHandWorkedTable()
{
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    auto *figures = child<QTableWidget>(*window, QStringLiteral("figuresTable"));
    // Rows 1..4 are the four recent determinations of module A; row 5 has
    // no reference and does not count.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row = 1; row <= 5; ++row)
        table->selectRow(row);
    const QStringList systolic = {"4", "1.50", "2.65", "-3.69", "6.69", "通过"};
    const QStringList diastolic = {"4", "9.00", "2.58", "3.94", "14.06", "未通过"};
    for (int column = 0; column < 6; ++column) {
        QCOMPARE(cell(figures, 0, column), systolic[column]);
        QCOMPARE(cell(figures, 1, column), diastolic[column]);
    }

    table->clearSelection();
    table->selectRow(1);
    QCOMPARE(cell(figures, 0, 0), QStringLiteral("1"));
    QCOMPARE(cell(figures, 0, 5), QStringLiteral("配对不足（n = 1，至少需 2 对）"));
}

void TestConsoleRecords::selectionIsExportedAsCsv()
{
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->selectRow(5); // selected last to first: exported in the listed order
    table->selectRow(1);
    const QString path = dir->filePath(QStringLiteral("out.csv"));
    QVERIFY2(window->exportCsv(path, window->selectedRecords()), qPrintable(window->errorString()));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("id,start,end,port,module_id,mode,systolic,mean,diastolic,pulse,error_code,"
                                      "outcome,reference_systolic,reference_diastolic,virtual"));
    const QStringList first = lines[1].split(QLatin1Char(','));
    QCOMPARE(first.size(), 15);
    QCOMPARE(first.mid(3), QStringList({"/dev/ttyUSB0", "A", "adult", "122", "100", "90", "70", "0", "result",
                                        "120", "80", "0"}));
    QVERIFY(QDateTime::fromString(first[1], Qt::ISODateWithMs).isValid());
    QVERIFY(lines[2].endsWith(QStringLiteral(",B,adult,117,90,77,70,0,result,,,0")));

    // A path that cannot be written: an error naming it, nothing half written.
    const QString badPath = dir->filePath(QStringLiteral("missing/out.csv"));
    QVERIFY(!window->exportCsv(badPath, window->selectedRecords()));
    QVERIFY2(window->errorString().contains(badPath), qPrintable(window->errorString()));
    QVERIFY(!QFile::exists(badPath));
}

void TestConsoleRecords::selectedRecordsCurveIsPlotted()
{
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    auto *plot = child<QCustomPlot>(*window, QStringLiteral("curvePlot"));
    table->selectRow(5);
    QCPGraph *graph = plot->graph(0);
    QCOMPARE(graph->dataCount(), 3);
    const double keys[] = {0.0, 0.5, 1.25};
    const double values[] = {0, 150, 140};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(graph->data()->at(i)->key, keys[i]);
        QCOMPARE(graph->data()->at(i)->value, values[i]);
    }
    table->selectRow(1); // no samples
    QCOMPARE(graph->dataCount(), 0);
}

// A store that cannot be opened empties the list; the figures, the curve
// and the reference buttons of the record selected before go with it.
void TestConsoleRecords::storeThatCannotOpenLeavesNothingSelected()
{
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    auto *figures = child<QTableWidget>(*window, QStringLiteral("figuresTable"));
    auto *set = child<QPushButton>(*window, QStringLiteral("setReferenceButton"));
    auto *plot = child<QCustomPlot>(*window, QStringLiteral("curvePlot"));
    table->selectRow(5); // module B, with samples
    QVERIFY(set->isEnabled());
    QCOMPARE(plot->graph(0)->dataCount(), 3);

    // Under a plain file: no folder can be made there.
    QFile plain(dir->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    child<QLineEdit>(*window, QStringLiteral("locationEdit"))->setText(dir->filePath(QStringLiteral("plain/x.sqlite")));
    child<QPushButton>(*window, QStringLiteral("applyLocationButton"))->click();
    QCOMPARE(table->model()->rowCount(), 0);
    QVERIFY(!set->isEnabled());
    QCOMPARE(cell(figures, 0, 0), QStringLiteral("0"));
    QCOMPARE(plot->graph(0)->dataCount(), 0);
    QVERIFY(!child<QLabel>(*window, QStringLiteral("messageLabel"))->text().isEmpty());
}

void TestConsoleRecords::criterionOneSaysWhatItCanClaim_data()
{
    QTest::addColumn<int>("determinations");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("scope");
    QTest::newRow("none") << 0 << "无数据" << QString();
    QTest::newRow("one") << 1 << "配对不足（n = 1，至少需 2 对）"
                         << "准则 1 的数字只来自 1 次读数；验证至少需要 255 次（85 名受试者）";
    QTest::newRow("six") << 6 << "通过" << "准则 1 的数字只来自 6 次读数；验证至少需要 255 次（85 名受试者）";
    QTest::newRow("254") << 254 << "通过" << "准则 1 的数字只来自 254 次读数；验证至少需要 255 次（85 名受试者）";
    QTest::newRow("255") << 255 << "通过" << QString();
    QTest::newRow("300") << 300 << "通过" << QString();
}

// Criterion 1 figures over fewer readings than a validation needs say so
// beside them; no determination at all is no data, not a fail.
void TestConsoleRecords::criterionOneSaysWhatItCanClaim()
{
    QFETCH(int, determinations);
    QFETCH(QString, verdict);
    QFETCH(QString, scope);
    {
        RecordStore store;
        QVERIFY2(store.open(location()), qPrintable(store.errorString()));
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-4000);
        // One record without a reference (no determination), then the
        // determinations, readings 1 mmHg apart around their reference.
        for (int i = 0; i <= determinations; ++i) {
            MeasurementRecord r;
            r.start = start.addSecs(10 * i);
            r.end = r.start.addSecs(5);
            r.port = QStringLiteral("/dev/ttyUSB0");
            r.systolic = 120 + i % 3 - 1;
            r.diastolic = 80 + i % 2;
            r.outcome = MeasurementOutcome::Result;
            if (i > 0)
                r.reference = ReferencePressure{120, 80};
            QVERIFY2(store.insert(r), qPrintable(store.errorString()));
        }
    }
    RecordsWindow window;
    auto *table = child<QTableView>(window, QStringLiteral("recordTable"));
    QCOMPARE(table->model()->rowCount(), determinations + 1);
    table->selectAll();
    auto *figures = child<QTableWidget>(window, QStringLiteral("figuresTable"));
    QCOMPARE(cell(figures, 0, 0), QString::number(determinations));
    QCOMPARE(cell(figures, 0, 5), verdict);
    QCOMPARE(cell(figures, 1, 5), verdict);
    auto *label = child<QLabel>(window, QStringLiteral("scopeLabel"));
    QCOMPARE(label->text(), scope);
    QCOMPARE(label->isVisibleTo(&window), !scope.isEmpty());
    // The same rule as the reports of nibp-cli.
    if (determinations > 0)
        QCOMPARE(::criterionOneScope(determinations).isEmpty(), scope.isEmpty());
}

// Subjects are set on the selected records, stored, shown in their column
// after reopening, and the criterion 2 figures of the selection follow.
void TestConsoleRecords::subjectsAreSetAndJudgedByCriterionTwo()
{
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    auto *edit = child<QLineEdit>(*window, QStringLiteral("subjectEdit"));
    auto *set = child<QPushButton>(*window, QStringLiteral("setSubjectButton"));
    auto *two = child<QTableWidget>(*window, QStringLiteral("criterionTwoTable"));
    QCOMPARE(table->model()->headerData(RecordListModel::Subject, Qt::Horizontal).toString(), QStringLiteral("受试者"));
    QVERIFY(!set->isEnabled()); // nothing selected

    // The four recent determinations of module A, none with a subject: no data.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row = 1; row <= 4; ++row)
        table->selectRow(row);
    const QStringList none = {"0", "0", "", "", "", "无数据"};
    for (int column = 0; column < 6; ++column)
        QCOMPARE(cell(two, 0, column), none[column]);

    // Rows 1 and 2 are subject S-01 (systolic +2, -1; diastolic +10, +12),
    // rows 3 and 4 S-02 (+5, 0; +8, +6).
    table->clearSelection();
    table->selectRow(1);
    table->selectRow(2);
    QVERIFY(set->isEnabled());
    edit->setText(QStringLiteral("  S-01 "));
    set->click();
    QCOMPARE(cell(table, 1, RecordListModel::Subject), QStringLiteral("S-01"));
    QCOMPARE(cell(table, 2, RecordListModel::Subject), QStringLiteral("S-01"));
    QCOMPARE(cell(table, 3, RecordListModel::Subject), QString());
    QCOMPARE(cell(two, 0, 0), QStringLiteral("1"));
    QCOMPARE(cell(two, 0, 5), QStringLiteral("受试者不足（1 名，至少需 2 名）"));
    table->clearSelection();
    table->selectRow(3);
    table->selectRow(4);
    edit->setText(QStringLiteral("S-02"));
    QTest::keyClick(edit, Qt::Key_Return); // Return sets it too

    // Reopened: stored, listed, judged.
    window.reset();
    window = std::make_unique<RecordsWindow>();
    window->show();
    table = child<QTableView>(*window, QStringLiteral("recordTable"));
    two = child<QTableWidget>(*window, QStringLiteral("criterionTwoTable"));
    const QStringList subjects = {"", "S-01", "S-01", "S-02", "S-02", ""};
    for (int row = 0; row < 6; ++row)
        QCOMPARE(cell(table, row, RecordListModel::Subject), subjects[row]);
    const std::vector<MeasurementRecord> stored = storedRecords(location());
    QCOMPARE(stored[1].subject, QStringLiteral("S-01"));
    QCOMPARE(stored[4].subject, QStringLiteral("S-02"));

    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row = 1; row <= 5; ++row)
        table->selectRow(row);
    // Systolic: subject means +0.5 and +2.5, their SD 1.41; the mean of all
    // four readings +1.5 allows 6.78. Diastolic: means 11 and 7, SD 2.83;
    // a mean of +9 is beyond 5 mmHg, where no SD passes.
    const QStringList systolic = {"2", "4", "1.50", "1.41", "6.78", "通过"};
    const QStringList diastolic = {"2", "4", "9.00", "2.83", "-", "未通过"};
    for (int column = 0; column < 6; ++column) {
        QCOMPARE(cell(two, 0, column), systolic[column]);
        QCOMPARE(cell(two, 1, column), diastolic[column]);
    }
    // Criterion 1 over the same four, with its label.
    QCOMPARE(child<QLabel>(*window, QStringLiteral("scopeLabel"))->text(),
             QStringLiteral("准则 1 的数字只来自 4 次读数；验证至少需要 255 次（85 名受试者）"));

    // Spaces only clear it, on the selected records alone.
    table->clearSelection();
    table->selectRow(1);
    child<QLineEdit>(*window, QStringLiteral("subjectEdit"))->setText(QStringLiteral("   "));
    child<QPushButton>(*window, QStringLiteral("setSubjectButton"))->click();
    QCOMPARE(cell(table, 1, RecordListModel::Subject), QString());
    QCOMPARE(storedRecords(location())[1].subject, QString());
    QCOMPARE(storedRecords(location())[2].subject, QStringLiteral("S-01"));
}

void TestConsoleRecords::badSubjectIsRefusedAndNothingLost_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("message");
    QTest::newRow("65 characters") << QString(65, QChar(0x674E)) << "受试者编号至多 64 个字符，当前为 65 个，未保存。";
    QTest::newRow("tab") << "S\t01" << "受试者编号不能含控制字符或换行，未保存。";
    QTest::newRow("line break") << "S\n01" << "受试者编号不能含控制字符或换行，未保存。";
    QTest::newRow("escape") << QStringLiteral("S") + QChar(0x1b) + QStringLiteral("01")
                            << "受试者编号不能含控制字符或换行，未保存。";
}

// A subject id the rule refuses is said, stores nothing, changes no row,
// and stays in the edit to be corrected.
void TestConsoleRecords::badSubjectIsRefusedAndNothingLost()
{
    QFETCH(QString, subject);
    QFETCH(QString, message);
    auto window = windowOnTable();
    auto *table = child<QTableView>(*window, QStringLiteral("recordTable"));
    auto *edit = child<QLineEdit>(*window, QStringLiteral("subjectEdit"));
    table->selectRow(1);
    edit->setText(QStringLiteral("S-01"));
    child<QPushButton>(*window, QStringLiteral("setSubjectButton"))->click();
    QCOMPARE(storedRecords(location())[1].subject, QStringLiteral("S-01"));

    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->selectRow(2);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
    edit->setText(subject);
    child<QPushButton>(*window, QStringLiteral("setSubjectButton"))->click();
    QCOMPARE(child<QLabel>(*window, QStringLiteral("messageLabel"))->text(), message);
    QCOMPARE(edit->text(), subject);
    QCOMPARE(cell(table, 1, RecordListModel::Subject), QStringLiteral("S-01"));
    QCOMPARE(cell(table, 2, RecordListModel::Subject), QString());
    const std::vector<MeasurementRecord> stored = storedRecords(location());
    QCOMPARE(stored[1].subject, QStringLiteral("S-01"));
    QCOMPARE(stored[2].subject, QString());
}

QTEST_MAIN(TestConsoleRecords)
#include "tst_consolerecords.moc"

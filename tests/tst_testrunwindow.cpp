// The 测试流程 window through the real console on the virtual module's
// pseudo-terminal: nibp-sim with its bench faults and its reference meter,
// a short plan of the line-end kind, the reference read from the meter's
// port or typed into the set point's row, an abort, and what a run leaves
// behind: the verdict, the reports and the run in the record store.

#include "consolemenus.h"
#include "consolewindow.h"
#include "consolewindows.h"
#include "findchild.h"
#include "recordsettings.h"
#include "recordstore.h"
#include "simprocess.h"
#include "tempfiles.h"
#include "testrunwindow.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Step definitions are raw JSON fragments that planText joins into a plan. The accuracy step's
// rising and falling lists give the six rows of the accuracy table (0, 100, 200 up, then 200, 100,
// 0 down). Its maxError of 3 is the bound the offset and gain faults are set against.
// typedReferenceIntoTheRow replaces the rising/falling text byte for byte, so that substring must
// keep its exact spacing.
const QByteArray leakStep = R"({ "procedure": "leak", "title": "Air leakage", "timeout": 30, "settlingTime": 0.2,
      "fitTime": 1.2, "minimumFitTime": 1, "limits": { "maxLeakRate": 6 } })";
const QByteArray accuracyStep = R"({ "procedure": "static-accuracy", "title": "Static accuracy", "timeout": 40,
      "rising": [0, 100, 200], "falling": [200, 100, 0], "window": 0.3, "tolerance": 0.5, "matchRange": 10,
      "limits": { "maxError": 3 } })";
// The measurement step is the third row of the steps table in meterReferences, and it is expected
// to pass under every fault row.
const QByteArray measurementStep = R"({ "procedure": "measurement", "title": "Measurement time limits",
      "timeout": 60, "checks": ["overpressure", "inflation-time", "rapid-exhaust"], "deflatedPressure": 15,
      "minimumStartPressure": 100, "endAtPressure": 150,
      "limits": { "maxPressure": 300, "maxReleaseTime": 4, "maxInflationTime": 180, "maxExhaustTime": 10 } })";

// Joins the steps with ",\n" inside a fixed name and version, without escaping, so each fragment
// must already be valid JSON on its own.
QByteArray planText(const QByteArrayList &steps)
{
    return "{\n  \"name\": \"Short line-end plan\",\n  \"version\": \"1\",\n  \"steps\": [\n    "
           + steps.join(",\n    ") + "\n  ]\n}\n";
}

// A missing item gives an empty string, so the list always has rowCount entries; this lets the
// abort test compare a step's unset verdict as "".
QStringList column(const QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

// The console on nibp-sim's port, open, with its 测试流程 window shown
// through the 工具 menu.
struct Bench
{
    // The simulator process; it is declared first, so it is destroyed after both windows.
    SimProcess sim;
    // The pseudo-terminal path the module answers on, as returned by sim.start; it is empty when
    // the simulator failed to start.
    QString modulePath;
    // The main window; windows is created from w.get(), so w must outlive it.
    std::unique_ptr<MainWindow> w;
    std::unique_ptr<ConsoleWindows> windows;
    // Owned by windows, not by the Bench; it is null until start has triggered the menu action.
    TestRunWindow *window = nullptr;

    // The order matters: the simulator first, then the main window on its port, then
    // ConsoleWindows, before the port is opened and the menu is triggered. It returns true only
    // when the port is open and the 测试流程 window exists and is shown.
    bool start(const QStringList &simArguments)
    {
        modulePath = sim.start(simArguments);
        if (modulePath.isEmpty())
            return false;
        w = windowWithPorts(modulePath);
        windows = std::make_unique<ConsoleWindows>(w.get());
        click(*w, "openCom");
        w->installMenus().testRun->trigger();
        window = windows->testRunWindow();
        return w->portSession().isOpen() && window && window->isVisible();
    }
    ~Bench()
    {
        windows.reset(); // before the main window
    }

    // The plan is chosen before the entries are typed. These exact values are what meterReferences
    // later expects a fresh window to start with.
    void fill(const QString &plan, const QString &serial, const QString &reportFolder)
    {
        window->choosePlanFile(plan);
        child<QLineEdit>(*window, QStringLiteral("unitSerialEdit"))->setText(serial);
        child<QLineEdit>(*window, QStringLiteral("operatorEdit"))->setText(QStringLiteral("Ann"));
        child<QLineEdit>(*window, QStringLiteral("stationEdit"))->setText(QStringLiteral("B1"));
        child<QLineEdit>(*window, QStringLiteral("instrumentEdit"))->setText(QStringLiteral("DPI 620, SN 1234"));
        child<QDateEdit>(*window, QStringLiteral("dueEdit"))->setDate(QDate(2027, 1, 31));
        child<QLineEdit>(*window, QStringLiteral("reportFolderEdit"))->setText(reportFolder);
    }
    // It selects the meter path and the simulator's meter port. This is meaningful only when the
    // simulator was started with --reference-port.
    void useMeter()
    {
        child<QRadioButton>(*window, QStringLiteral("meterButton"))->setChecked(true);
        child<QComboBox>(*window, QStringLiteral("meterPortBox"))->setCurrentText(sim.meterPath());
    }
};

} // namespace

// The private slots are the test functions QTest runs; the private section is helper state, not
// tests.
class TestTestRunWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void saysWhenNoPortIsOpen();
    void meterReferences_data();
    void meterReferences();
    void abortEndsTheStepAndReports();
    void lockedStoreDoesNotHoldTheWindow();
    void typedReferenceIntoTheRow();

private:
    // It always writes plan.json in the scratch folder, replacing any earlier plan. It returns an
    // empty string when the open fails or the write is short.
    QString writePlan(const QByteArray &text);
    // It is recreated by init, so each test function and each data row gets its own plan file and
    // reports folder.
    std::unique_ptr<QTemporaryDir> scratch;
};

// QTest calls init before every test function and before each data row of meterReferences. The
// availability check makes every test fail, not pass, when the simulator cannot run.
void TestTestRunWindow::init()
{
    QVERIFY(SimProcess::available());
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
}

QString TestTestRunWindow::writePlan(const QByteArray &text)
{
    QFile file(scratch->filePath(QStringLiteral("plan.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return file.fileName();
}

// Before the port is open the window says so and runs nothing; the shipped
// plans are listed.
void TestTestRunWindow::saysWhenNoPortIsOpen()
{
    // A bare pseudo-terminal pair with no simulator: the port can open, but nothing answers. The
    // test only checks what happens before any command is sent.
    PtyPair pty;
    QVERIFY(pty.isValid());
    auto w = windowWithPorts(pty.slavePath());
    ConsoleWindows windows(w.get());
    // The window is opened while the port is still closed, so it must report the closed port from
    // the start.
    w->installMenus().testRun->trigger();
    TestRunWindow *window = windows.testRunWindow();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("测试流程"));

    QCOMPARE(child<QLabel>(*window, QStringLiteral("portLabel"))->text(), QStringLiteral("串口未打开：请先在主窗口打开串口，再开始测试"));
    QVERIFY(!child<QPushButton>(*window, QStringLiteral("startButton"))->isEnabled());
    // startRun must refuse the run and say why, not merely leave the button disabled.
    QVERIFY(!window->startRun());
    QCOMPARE(child<QLabel>(*window, QStringLiteral("messageLabel"))->text(), QStringLiteral("串口未打开：请先在主窗口打开串口"));

    QStringList plans;
    const QComboBox *planBox = child<QComboBox>(*window, QStringLiteral("planBox"));
    for (int i = 0; i < planBox->count(); ++i)
        plans << planBox->itemText(i);
    // Plans are listed as "file — title"; the repeatability plan must appear exactly once.
    QVERIFY2(plans.contains(QStringLiteral("line-end.json — Production line-end test")), qPrintable(plans.join('\n')));
    QVERIFY2(plans.filter(QStringLiteral("repeatability.json — ")).size() == 1, qPrintable(plans.join('\n')));

    // The port is opened after the window is shown, so the label and the button must follow the
    // session's state live.
    click(*w, "openCom");
    QVERIFY(w->portSession().isOpen());
    QCOMPARE(child<QLabel>(*window, QStringLiteral("portLabel"))->text(),
             QStringLiteral("串口 %1 已打开：测试在此串口上运行").arg(pty.slavePath()));
    QVERIFY(child<QPushButton>(*window, QStringLiteral("startButton"))->isEnabled());

    // Missing entries are named, nothing is sent.
    child<QLineEdit>(*window, QStringLiteral("unitSerialEdit"))->clear();
    child<QLineEdit>(*window, QStringLiteral("operatorEdit"))->clear();
    // The spy is attached just before startRun. A count of zero shows that missing entries are
    // caught before anything reaches the port.
    QSignalSpy sent(&w->portSession(), &PortSession::commandSent);
    QVERIFY(!window->startRun());
    QCOMPARE(child<QLabel>(*window, QStringLiteral("messageLabel"))->text(), QStringLiteral("请填写：单元序列号、操作员、工位"));
    QCOMPARE(sent.count(), 0);
}

// Each row gives simulator fault arguments with the overall verdict, the per-step verdicts and the
// six per-point verdicts they must produce.
void TestTestRunWindow::meterReferences_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("stepVerdicts");
    QTest::addColumn<QStringList>("pointVerdicts"); // 0 100 200 rising, 200 100 0 falling

    // With offset 2, each point reads 2 mmHg high, which is within maxError 3, so every point and
    // every step passes.
    QTest::newRow("offset 2: passes") << QStringList{"--offset", "2"} << "通过"
                                      << QStringList{"通过", "通过", "通过"}
                                      << QStringList{"通过", "通过", "通过", "通过", "通过", "通过"};
    // With offset 4, the error of 4 exceeds maxError 3 at all six points. Only the middle
    // (accuracy) step fails; the leak and measurement steps still pass.
    QTest::newRow("offset 4: fails at every set point")
        << QStringList{"--offset", "4"} << "未通过" << QStringList{"通过", "未通过", "通过"}
        << QStringList{"未通过", "未通过", "未通过", "未通过", "未通过", "未通过"};
    // With gain 1.02, the reading is 204 at 200 (error 4 > 3) but 102 at 100 (error 2) and 0 at 0.
    // So only the two 200 rows fail, the third and fourth in table order.
    QTest::newRow("gain 1.02: fails at 200 mmHg only")
        << QStringList{"--gain", "1.02"} << "未通过" << QStringList{"通过", "未通过", "通过"}
        << QStringList{"通过", "通过", "未通过", "未通过", "通过", "通过"};
}

// A whole plan against nibp-sim's reference meter: the verdict of each step
// and set point, the reports written, the run stored with its measurement,
// and the entries remembered.
void TestTestRunWindow::meterReferences()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, verdict);
    QFETCH(QStringList, stepVerdicts);
    QFETCH(QStringList, pointVerdicts);

    Bench bench;
    // The calibration levels 0,100,200,100,0 follow the plan's set points in order.
    // --reference-port gives the simulator a meter to read, and the row's faults are appended
    // last.
    QVERIFY(bench.start(QStringList{"--speed", "5", "--calibration-levels", "0,100,200,100,0", "--calibration-hold",
                                    "3", "--reference-port"}
                        + faults));
    // The serial comes from the data tag: its first 9 characters, with spaces made dashes and
    // colons dropped. For example, "offset 2: passes" gives "offset 2:", then "SN-offset-2". Each
    // row gets its own serial, and so its own report names and store query.
    const QString serial = QStringLiteral("SN-%1").arg(QString::fromLatin1(QTest::currentDataTag()).left(9).simplified()
                                                            .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                            .remove(QLatin1Char(':')));
    const QString reports = scratch->filePath(QStringLiteral("reports"));
    // The steps are given in this order so that rows 1 to 3 of the steps table match the expected
    // names.
    bench.fill(writePlan(planText({leakStep, accuracyStep, measurementStep})), serial, reports);
    bench.useMeter();
    TestRunWindow *window = bench.window;
    // On failure the message label's text is printed, since it holds the reason startRun refused.
    QVERIFY2(window->startRun(), qPrintable(child<QLabel>(*window, QStringLiteral("messageLabel"))->text()));
    QVERIFY(child<QPushButton>(*window, QStringLiteral("abortButton"))->isEnabled());
    QVERIFY(!child<QPushButton>(*window, QStringLiteral("startButton"))->isEnabled());

    // The set points are prompted for in the window, in Chinese.
    QLabel *prompt = child<QLabel>(*window, QStringLiteral("promptLabel"));
    // The 0 prompt must be seen before the 100 prompt; QTRY polls, so the 0 prompt has to last
    // through its hold.
    QTRY_COMPARE_WITH_TIMEOUT(prompt->text(), QStringLiteral("加压至 0 mmHg 并保持"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(prompt->text(), QStringLiteral("加压至 100 mmHg 并保持"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->lastRun().has_value(), 60000);

    QCOMPARE(child<QLabel>(*window, QStringLiteral("verdictLabel"))->text(), verdict);
    const QTableWidget *steps = child<QTableWidget>(*window, QStringLiteral("stepsTable"));
    QCOMPARE(column(steps, 0), (QStringList{"1. 气路漏气", "2. 静态压力准确度", "3. 测量时间与压力限值"}));
    QCOMPARE(column(steps, 1), (QStringList{"已结束", "已结束", "已结束"}));
    QCOMPARE(column(steps, 2), stepVerdicts);
    const QTableWidget *points = child<QTableWidget>(*window, QStringLiteral("accuracyTable"));
    QCOMPARE(column(points, 0), (QStringList{"0 ↑", "100 ↑", "200 ↑", "200 ↓", "100 ↓", "0 ↓"}));
    QCOMPARE(column(points, 4), pointVerdicts);
    // The reading, reference and error columns (1 to 3) must be filled on every row, not only the
    // verdict column.
    for (int row = 0; row < points->rowCount(); ++row) {
        QVERIFY(!points->item(row, 1)->text().isEmpty());
        QVERIFY(!points->item(row, 2)->text().isEmpty());
        QVERIFY(!points->item(row, 3)->text().isEmpty());
    }

    // The reports, named after the unit, and the certificate's verdict.
    const RunRecord &record = *window->lastRun();
    QCOMPARE(record.verdict, verdict == QStringLiteral("通过") ? Verdict::Pass : Verdict::Fail);
    QVERIFY(!record.aborted());
    QCOMPARE(window->reportFiles().size(), 3);
    // The listing is sorted by name, so the three reports come as .json, .pdf, .xml. The serial
    // prefix ties them to this row, since scratch is fresh per row.
    const QStringList files = QDir(reports).entryList({serial + QStringLiteral("-*")}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    QVERIFY(files.at(0).endsWith(QLatin1String(".json")) && files.at(1).endsWith(QLatin1String(".pdf"))
            && files.at(2).endsWith(QLatin1String(".xml")));
    QVERIFY(QFileInfo(reports + QLatin1Char('/') + files.at(1)).size() > 1000);
    // The PDF's text is checked only when a text extractor is found on PATH; otherwise only its
    // size is checked.
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        const QString text = pdfText(reports + QLatin1Char('/') + files.at(1));
        QVERIFY2(text.contains(serial) && text.contains(QStringLiteral("DPI 620, SN 1234")), qPrintable(text));
        QVERIFY2(text.contains(verdict == QStringLiteral("通过") ? QStringLiteral("PASS") : QStringLiteral("FAIL")),
                 qPrintable(text));
    }
    QVERIFY(fileText(reports + QLatin1Char('/') + files.at(2)).contains(QStringLiteral("<testsuite name=\"%1\"").arg(serial)));

    // Stored in the console's store, linked to the measurement it made.
    RecordStore store;
    QVERIFY2(store.open(), qPrintable(store.errorString()));
    UnitRunFilter filter;
    filter.unitSerial = serial;
    // Starting one second before the run excludes runs of the same serial from earlier executions,
    // so exactly one should match.
    filter.since = record.start.addSecs(-1);
    const auto runs = store.unitRuns(filter);
    QVERIFY(runs && runs->size() == 1);
    QCOMPARE(runs->at(0).id, record.id);
    QCOMPARE(runs->at(0).verdict, verdictName(record.verdict));
    // The run records the module's port path, not the meter's.
    QCOMPARE(runs->at(0).port, bench.modulePath);
    QCOMPARE(runs->at(0).measurementIds.size(), std::size_t(1));
    QVERIFY(child<QLabel>(*window, QStringLiteral("reportsLabel"))->text().startsWith(QStringLiteral("运行记录已保存（编号 %1）").arg(record.id)));

    // The next window starts with the same entries.
    TestRunWindow again(&bench.w->portSession());
    QCOMPARE(child<QLineEdit>(again, QStringLiteral("unitSerialEdit"))->text(), serial);
    QCOMPARE(child<QLineEdit>(again, QStringLiteral("operatorEdit"))->text(), QStringLiteral("Ann"));
    QCOMPARE(child<QLineEdit>(again, QStringLiteral("stationEdit"))->text(), QStringLiteral("B1"));
    QCOMPARE(child<QLineEdit>(again, QStringLiteral("instrumentEdit"))->text(), QStringLiteral("DPI 620, SN 1234"));
    QCOMPARE(child<QDateEdit>(again, QStringLiteral("dueEdit"))->date(), QDate(2027, 1, 31));
    // The path is compared after fromNativeSeparators, since the window may show native
    // separators.
    QCOMPARE(QDir::fromNativeSeparators(child<QLineEdit>(again, QStringLiteral("reportFolderEdit"))->text()), reports);
    QVERIFY(child<QRadioButton>(again, QStringLiteral("meterButton"))->isChecked());
    QCOMPARE(child<QComboBox>(again, QStringLiteral("meterPortBox"))->currentText(), bench.sim.meterPath());
}

// 中止 ends the running step, ends the calibration on the module, and still
// writes every report, marked incomplete.
void TestTestRunWindow::abortEndsTheStepAndReports()
{
    Bench bench;
    // The plan starts with the accuracy step and ends with the leak step, so an abort during
    // accuracy leaves the leak step untouched.
    QVERIFY(bench.start({"--speed", "5", "--calibration-levels", "0,100,200,100,0", "--reference-port"}));
    const QString reports = scratch->filePath(QStringLiteral("reports"));
    bench.fill(writePlan(planText({accuracyStep, leakStep})), QStringLiteral("SN-ABORT"), reports);
    bench.useMeter();
    TestRunWindow *window = bench.window;
    // The spy is attached before startRun so it sees every command of the run; argument 1 of
    // commandSent is the NibpCommand.
    QSignalSpy sent(&bench.w->portSession(), &PortSession::commandSent);
    QVERIFY(window->startRun());
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*window, QStringLiteral("promptLabel"))->text(), QStringLiteral("加压至 100 mmHg 并保持"),
                              20000);
    click(*window, "abortButton");
    QTRY_VERIFY_WITH_TIMEOUT(window->lastRun().has_value(), 10000);

    QList<NibpCommand> commands;
    for (const QList<QVariant> &arguments : sent)
        commands << arguments.at(1).value<NibpCommand>();
    // Exactly two commands: the calibration start, and the end the abort sends. The leak step
    // never reaches the port.
    QCOMPARE(commands, (QList<NibpCommand>{NibpCommand::StartCalibration, NibpCommand::EndCalibration}));
    QCOMPARE(child<QLabel>(*window, QStringLiteral("verdictLabel"))->text(), QStringLiteral("未完成"));
    QCOMPARE(child<QLabel>(*window, QStringLiteral("messageLabel"))->text(), QStringLiteral("测试未完成：操作员中止"));
    const QTableWidget *steps = child<QTableWidget>(*window, QStringLiteral("stepsTable"));
    // The step never started has an empty verdict and the status 等待, while the aborted one is 已结束
    // and 未完成.
    QCOMPARE(column(steps, 2), (QStringList{"未完成", ""}));
    QCOMPARE(column(steps, 1), (QStringList{"已结束", "等待"}));
    QVERIFY(!child<QPushButton>(*window, QStringLiteral("abortButton"))->isEnabled());
    QVERIFY(child<QPushButton>(*window, QStringLiteral("startButton"))->isEnabled());

    const RunRecord &record = *window->lastRun();
    QCOMPARE(record.verdict, Verdict::Incomplete);
    // The stored reason is the window's own abortReason constant, the text the JSON, XML and PDF
    // reports begin with.
    QCOMPARE(record.incompleteReason, QString::fromLatin1(TestRunWindow::abortReason));
    QCOMPARE(window->reportFiles().size(), 3);
    for (const QString &path : window->reportFiles())
        QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));
    const QString json = fileText(window->reportFiles().filter(QStringLiteral(".json")).value(0));
    QVERIFY2(json.startsWith(QLatin1String("{\n    \"incomplete\": \"aborted by the operator\",")), qPrintable(json));
    QVERIFY(fileText(window->reportFiles().filter(QStringLiteral(".xml")).value(0))
                .startsWith(QLatin1String("<!-- INCOMPLETE: SN-ABORT: aborted by the operator -->\n")));
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        const QString text = pdfText(window->reportFiles().filter(QStringLiteral(".pdf")).value(0));
        QVERIFY2(text.startsWith(QLatin1String("INCOMPLETE: aborted by the operator")), qPrintable(text));
    }
    RecordStore store;
    QVERIFY(store.open());
    UnitRunFilter filter;
    filter.unitSerial = QStringLiteral("SN-ABORT");
    filter.since = record.start.addSecs(-1);
    const auto runs = store.unitRuns(filter);
    QVERIFY(runs && runs->size() == 1);
    // The store keeps the incomplete verdict under the name "incomplete".
    QCOMPARE(runs->at(0).verdict, QStringLiteral("incomplete"));
}
// Another program holds the records file locked as the run ends: the window
// goes on (the run is stored on a thread of its own) and the run is stored
// once the lock is let go.
void TestTestRunWindow::lockedStoreDoesNotHoldTheWindow()
{
    Bench bench;
    QVERIFY(bench.start({"--speed", "5", "--calibration-levels", "0,100,200,100,0", "--reference-port"}));
    bench.fill(writePlan(planText({accuracyStep})), QStringLiteral("SN-LOCKED"), scratch->filePath(QStringLiteral("reports")));
    bench.useMeter();
    TestRunWindow *window = bench.window;
    QVERIFY(window->startRun());
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*window, QStringLiteral("promptLabel"))->text(), QStringLiteral("加压至 100 mmHg 并保持"),
                              20000);

    // The location is resolved the way the console does it: the setting when set, else the default
    // location.
    const QString location = storeLocationSetting().isEmpty() ? RecordStore::defaultLocation() : storeLocationSetting();
    {
        RecordStore made; // the file and its tables exist before they are locked
        QVERIFY2(made.open(location), qPrintable(made.errorString()));
    }
    {
        // A separate connection name keeps this lock from clashing with the default connection.
        // BEGIN EXCLUSIVE stops other connections from writing to the file until rollback.
        QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
        lock.setDatabaseName(location);
        QVERIFY(lock.open());
        QSqlQuery hold(lock);
        QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        // The checks right after the click do not wait: the verdict must already be shown, while
        // the stored run is still pending behind the lock.
        click(*window, "abortButton");
        // Back from the click at once, the verdict shown, the run waiting for the store.
        QCOMPARE(child<QLabel>(*window, QStringLiteral("verdictLabel"))->text(), QStringLiteral("未完成"));
        // Until the store has the run, there is no lastRun, no saved-record label, and start stays
        // disabled.
        QVERIFY(!window->lastRun());
        QVERIFY(child<QLabel>(*window, QStringLiteral("reportsLabel"))->text().isEmpty());
        QVERIFY(!child<QPushButton>(*window, QStringLiteral("startButton"))->isEnabled());

        // Releasing the lock lets the pending store go through. The query and the connection are
        // finished inside the block, so no QSqlDatabase is alive when removeDatabase runs.
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        hold.finish();
        lock.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    // The long timeout leaves time for the store to finish once the lock is released.
    QTRY_VERIFY_WITH_TIMEOUT(window->lastRun().has_value(), 30000);
    const RunRecord &record = *window->lastRun();
    QVERIFY2(child<QLabel>(*window, QStringLiteral("reportsLabel"))->text().startsWith(QStringLiteral("运行记录已保存（编号 %1）").arg(record.id)),
             qPrintable(child<QLabel>(*window, QStringLiteral("reportsLabel"))->text()));
    RecordStore store;
    QVERIFY2(store.open(location), qPrintable(store.errorString()));
    UnitRunFilter filter;
    filter.unitSerial = QStringLiteral("SN-LOCKED");
    filter.since = record.start.addSecs(-1);
    const auto runs = store.unitRuns(filter);
    QVERIFY2(runs, qPrintable(store.errorString()));
    QCOMPARE(int(runs->size()), 1);
    QCOMPARE(runs->at(0).id, record.id);
    // Start is enabled again only after the run has been stored.
    QVERIFY(child<QPushButton>(*window, QStringLiteral("startButton"))->isEnabled());
}


// Without a meter the operator types each reading into the row of the set
// point held; a word, or a reading for a set point not held, is refused.
void TestTestRunWindow::typedReferenceIntoTheRow()
{
    Bench bench;
    // There is no --reference-port, so references must be typed. Offset 2 makes every error +2.0.
    // The 8-second hold leaves time to type during each plateau.
    QVERIFY(bench.start({"--speed", "2", "--offset", "2", "--calibration-levels", "0,100,0", "--calibration-hold", "8"}));
    QByteArray step = accuracyStep;
    // This shrinks the step to four points (0, 100 up; 100, 0 down), matching the simulator's
    // 0,100,0 levels.
    step.replace("\"rising\": [0, 100, 200], \"falling\": [200, 100, 0]", "\"rising\": [0, 100], \"falling\": [100, 0]");
    bench.fill(writePlan(planText({step})), QStringLiteral("SN-TYPED"), scratch->filePath(QStringLiteral("reports")));
    TestRunWindow *window = bench.window;
    child<QRadioButton>(*window, QStringLiteral("typedButton"))->setChecked(true);
    // In typed mode the meter's port box is disabled.
    QVERIFY(!child<QComboBox>(*window, QStringLiteral("meterPortBox"))->isEnabled());
    QVERIFY(window->startRun());
    QTableWidget *points = child<QTableWidget>(*window, QStringLiteral("accuracyTable"));
    QLabel *message = child<QLabel>(*window, QStringLiteral("messageLabel"));
    QLabel *prompt = child<QLabel>(*window, QStringLiteral("promptLabel"));

    // Types `text` into the reference cell of `row` as the operator does.
    const auto type = [points](int row, const QString &text) {
        QTableWidgetItem *item = points->item(row, 2);
        points->setCurrentItem(item);
        points->editItem(item);
        QLineEdit *editor = points->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
    };

    QTRY_COMPARE_WITH_TIMEOUT(prompt->text(), QStringLiteral("加压至 0 mmHg 并保持，然后在表中输入标准读数"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(points->rowCount(), 4, 5000);
    // A module reading in column 1 means the plateau was found, so the row now waits for its
    // reference.
    QTRY_VERIFY_WITH_TIMEOUT(!points->item(0, 1)->text().isEmpty(), 10000); // the plateau at 0 is found
    QCOMPARE(points->item(0, 4)->text(), QStringLiteral("待标准读数"));
    // A word is refused, with a message naming what was typed.
    type(0, QStringLiteral("zero"));
    QTRY_COMPARE(message->text(), QStringLiteral("“zero”不是读数：请输入标准器显示的数值，单位 mmHg（或在数值后写 kPa）"));
    // A value typed into the 100 row while 0 is held is refused, and the cell is emptied again.
    type(1, QStringLiteral("100"));
    QTRY_VERIFY2(message->text().startsWith(QStringLiteral("读数 100.0 mmHg 未采用：")), qPrintable(message->text()));
    QTRY_VERIFY(points->item(1, 2)->text().isEmpty());
    // Accepted at 0: with offset 2 the module reads 2 against a reference of 0, giving the +2.0
    // below, within maxError 3.
    type(0, QStringLiteral("0"));
    QTRY_COMPARE(message->text(), QStringLiteral("读数 0.0 mmHg 已采用（0 mmHg）"));
    QTRY_COMPARE(points->item(0, 2)->text(), QStringLiteral("0.0"));
    QCOMPARE(points->item(0, 2)->toolTip(), QStringLiteral("操作员输入"));
    QTRY_COMPARE(points->item(0, 3)->text(), QStringLiteral("+2.0"));
    QCOMPARE(points->item(0, 4)->text(), QStringLiteral("通过"));

    // 100 is held for both directions, then 0 again.
    QTRY_COMPARE_WITH_TIMEOUT(prompt->text(), QStringLiteral("加压至 100 mmHg 并保持，然后在表中输入标准读数"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!points->item(1, 1)->text().isEmpty(), 10000);
    // A unit after the number is accepted. The one reading typed at row 1 also fills row 2, since
    // 100 is held for both directions.
    type(1, QStringLiteral("100 mmHg"));
    QTRY_COMPARE(points->item(2, 2)->text(), QStringLiteral("100.0"));
    QTRY_COMPARE_WITH_TIMEOUT(prompt->text(), QStringLiteral("加压至 0 mmHg 并保持，然后在表中输入标准读数"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!points->item(3, 1)->text().isEmpty(), 10000);
    type(3, QStringLiteral("0"));
    QTRY_VERIFY_WITH_TIMEOUT(window->lastRun().has_value(), 10000);

    QCOMPARE(child<QLabel>(*window, QStringLiteral("verdictLabel"))->text(), QStringLiteral("通过"));
    // Every point has an error of +2.0, within the bound, so all four pass.
    QCOMPARE(column(points, 3), (QStringList{"+2.0", "+2.0", "+2.0", "+2.0"}));
    QCOMPARE(column(points, 4), (QStringList{"通过", "通过", "通过", "通过"}));
    const StepResult &result = window->lastRun()->steps.at(0).result;
    QCOMPARE(result.verdict, Verdict::Pass);
    // Every point must be marked as having a typed reference, not a meter reading.
    for (const AccuracyPoint &point : result.points)
        QVERIFY(point.typedReference);
}

// QTEST_MAIN creates the application the widgets need and runs the slots. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestTestRunWindow)
#include "tst_testrunwindow.moc"

// The bench runner against a scripted module on a real pseudo-terminal: the
// test plays the module's side (support/fakebenchmodule.h) and, for static
// accuracy, a reference meter on a second pseudo-terminal.

#include "fakebenchmodule.h"
#include "portsession.h"
#include "ptypair.h"
#include "referencereading.h"
#include "runrecordjson.h"
#include "unitrun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <variant>

namespace {

// A plan with short times, so that a run takes seconds: leak (settling
// 0.5 s, 3 s fitted), static accuracy at 0 and 100 mmHg rising and falling
// (0.5 s windows), each step with `timeout` seconds.
QByteArray planText(double timeout, bool leak = true, bool accuracy = true, bool measurement = false)
{
    QByteArrayList steps;
    if (leak)
        steps << QByteArray(R"({ "procedure": "leak", "title": "Air leakage", "timeout": %T, "settlingTime": 0.5,
      "fitTime": 3, "minimumFitTime": 2, "limits": { "maxLeakRate": 6 } })");
    if (accuracy)
        steps << QByteArray(R"({ "procedure": "static-accuracy", "title": "Static accuracy", "timeout": %T,
      "rising": [0, 100], "falling": [100, 0], "window": 0.5, "tolerance": 0.5, "matchRange": 10,
      "limits": { "maxError": 3 } })");
    if (measurement)
        steps << QByteArray(R"({ "procedure": "measurement", "title": "Measurement", "timeout": %T,
      "checks": ["rapid-exhaust"], "endAtPressure": 150, "limits": { "maxExhaustTime": 10 } })");
    QByteArray text = "{\n  \"name\": \"Short bench plan\",\n  \"version\": \"1\",\n  \"steps\": [\n    "
                      + steps.join(",\n    ") + "\n  ]\n}\n";
    return text.replace("%T", QByteArray::number(timeout));
}

// Parses the text under the name "short.json". A plan error stops the whole test binary with
// qFatal, so a broken plan text is reported at once rather than as a failed comparison.
TestPlan plan(const QByteArray &text)
{
    auto parsed = TestPlan::parse(text, QStringLiteral("short.json"));
    if (auto *error = std::get_if<PlanError>(&parsed))
        qFatal("%s", qPrintable(error->toString()));
    // Only reached when the variant holds a TestPlan, because the error case has already exited.
    return std::get<TestPlan>(parsed);
}

// Gives a fixed setup for every run. The serial "SN-1" is checked again in the JSON document by
// recordDocumentSaysIncompleteFirst.
RunSetup setup()
{
    RunSetup s;
    s.unitSerial = QStringLiteral("SN-1");
    s.operatorName = QStringLiteral("Ann");
    s.station = QStringLiteral("Bench 1");
    s.softwareVersion = QStringLiteral("test");
    return s;
}

// Turns the commands into their names, so a failing QCOMPARE against a QStringList prints readable
// command names.
QStringList names(const std::vector<NibpCommand> &commands)
{
    QStringList list;
    for (NibpCommand command : commands)
        list << QLatin1String(commandName(command));
    return list;
}

// Walks the module's calibration levels as the runner prompts for them.
void followPrompts(UnitRun &run, FakeBenchModule &module)
{
    // The module is the context object, so the connection goes away with the module. A prompt such
    // as "set 100 mmHg and hold" sets the level to 100.0. Prompts that do not start with that
    // phrase leave the level as it is.
    QObject::connect(&run, &UnitRun::prompt, &module, [&module](const QString &text) {
        static const QRegularExpression setPoint(QStringLiteral("^set ([0-9.]+) mmHg and hold"));
        const auto match = setPoint.match(text);
        if (match.hasMatch())
            module.setLevel(match.captured(1).toDouble());
    });
}

} // namespace

// QtTest runs each slot in declaration order, once per row that its _data slot adds.
class TestUnitRun : public QObject
{
    Q_OBJECT

private slots:
    void meterLines_data();
    void meterLines();
    void verdicts_data();
    void verdicts();
    void abortStopsTheModule_data();
    void abortStopsTheModule();
    void lineLostMakesItIncomplete();
    void recordDocumentSaysIncompleteFirst();
};

void TestUnitRun::meterLines_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("line");
    // A value below -1000, such as the -2000.0 used in the rows, means the line must give no
    // reading.
    QTest::addColumn<double>("expected"); // < -1000: nothing

    const QString standard = QLatin1String(defaultReferenceFormat);
    QTest::newRow("default") << standard << "mmHg" << "150.2 mmHg" << 150.2;
    QTest::newRow("default, text around") << standard << "mmHg" << "P= -0.4mmHg ok" << -0.4;
    QTest::newRow("default, kPa line does not match") << standard << "mmHg" << "20.0 kPa" << -2000.0;
    // The kPa in the match converts the figure even though the unit option says mmHg: 20 becomes
    // 20 * mmHgPerKPa.
    QTest::newRow("kPa named by the match") << "([0-9.]+)\\s*kPa" << "mmHg" << "20 kPa" << 20 * mmHgPerKPa;
    QTest::newRow("kPa by the option") << "^([0-9.]+)$" << "kPa" << "20" << 20 * mmHgPerKPa;
    // Here the match names mmHg, so 100 stays 100.0 even though the option says kPa.
    QTest::newRow("mmHg in the match wins") << "([0-9.]+) ?(?:mmHg)" << "kPa" << "100 mmHg" << 100.0;
    QTest::newRow("no number") << "(.*)" << "mmHg" << "hello" << -2000.0;
    // The group matches but captures nothing, so no number can be read.
    QTest::newRow("empty capture") << "P=([0-9]*)" << "mmHg" << "P=" << -2000.0;
}

void TestUnitRun::meterLines()
{
    QFETCH(QString, format);
    QFETCH(QString, unit);
    QFETCH(QString, line);
    QFETCH(double, expected);
    const QRegularExpression re(format);
    // Every row's format must be accepted before any line is parsed with it.
    QVERIFY(referenceFormatProblem(re).isEmpty());
    // The rows only use unit names "mmHg" and "kPa", which the dereference relies on.
    const auto reading = referenceFromLine(re, line, *pressureUnitNamed(unit));
    if (expected < -1000) {
        QVERIFY(!reading);
    } else {
        QVERIFY(reading);
        QCOMPARE(*reading, expected);
    }
    // Formats that cannot give one number are refused with a reason.
    QVERIFY(referenceFormatProblem(QRegularExpression(QStringLiteral("(a)(b)"))).contains("2 capture groups"));
    QVERIFY(referenceFormatProblem(QRegularExpression(QStringLiteral("[0-9"))).contains("not a regular"));
    // A typed value may use a decimal comma and surrounding spaces, so " 99,5 " reads 99.5. "2
    // kPa" is converted to mmHg, and psi is not accepted.
    QCOMPARE(*typedReference(QStringLiteral(" 99,5 ")), 99.5);
    QCOMPARE(*typedReference(QStringLiteral("2 kPa")), 2 * mmHgPerKPa);
    QVERIFY(!typedReference(QStringLiteral("12 psi")));
}

void TestUnitRun::verdicts_data()
{
    QTest::addColumn<double>("leakRate");
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("leakVerdict");
    QTest::addColumn<QString>("accuracyVerdict");
    QTest::addColumn<QString>("overall");

    // The plan's limits are maxLeakRate 6 and maxError 3. A rate of 60 fails the leak step, an
    // offset of 5 fails accuracy, and any failing step makes the overall verdict fail.
    QTest::newRow("tight and true") << 0.0 << 1.0 << "pass" << "pass" << "pass";
    QTest::newRow("leaking") << 60.0 << 0.0 << "fail" << "pass" << "fail";
    QTest::newRow("reading high") << 0.0 << 5.0 << "pass" << "fail" << "fail";
}

void TestUnitRun::verdicts()
{
    QFETCH(double, leakRate);
    QFETCH(double, offset);
    QFETCH(QString, leakVerdict);
    QFETCH(QString, accuracyVerdict);
    QFETCH(QString, overall);

    // There are two pseudo-terminals: one carries the module protocol, the other carries the
    // reference meter's lines.
    PtyPair line, meterLine;
    QVERIFY(line.isValid() && meterLine.isValid());
    FakeBenchModule module(line, &meterLine);
    module.leakRate = leakRate;
    module.leakHold = 8; // longer than the step fits: the runner ends the module's test
    module.offset = offset;

    PortSession session;
    SerialSettings settings;
    // The session opens the slave side, and the fake module answers from the other side of the
    // same pair.
    settings.portName = line.slavePath();
    QVERIFY(session.open(settings));
    // The meter parses the default format in mmHg, and its readings are passed to the run through
    // the connection below.
    ReferenceMeter meter(QRegularExpression(QLatin1String(defaultReferenceFormat)), PressureUnit::MmHg);
    SerialSettings meterSettings;
    meterSettings.portName = meterLine.slavePath();
    QVERIFY(meter.open(meterSettings));

    // Each step gets 20 s. Leak and accuracy are both enabled, so the plan has exactly two steps.
    UnitRun run(plan(planText(20)), &session, setup());
    connect(&meter, &ReferenceMeter::reading, &run, &UnitRun::referenceReading);
    followPrompts(run, module);
    QSignalSpy steps(&run, &UnitRun::stepFinished);
    QSignalSpy finished(&run, &UnitRun::finished);
    run.start();
    // Spins the event loop until the run finishes or 30 s pass. The ptys, meter and module all
    // need the loop to move.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);

    const RunRecord &record = run.record();
    QCOMPARE(steps.count(), 2);
    QCOMPARE(record.steps.size(), std::size_t(2));
    QCOMPARE(verdictName(record.steps[0].result.verdict), leakVerdict);
    QCOMPARE(verdictName(record.steps[1].result.verdict), accuracyVerdict);
    QCOMPARE(verdictName(record.verdict), overall);
    QVERIFY(!record.aborted());
    QCOMPARE(record.port, session.devicePath());
    // Parsing the same text again gives the same hash, which shows the record carries the hash of
    // the plan it ran.
    QCOMPARE(record.planSha256, plan(planText(20)).sha256);
    QVERIFY(record.start.isValid() && record.end >= record.start);

    // The leak figure is the module's scripted rate.
    const MeasuredValue &rate = record.steps[0].result.values.front();
    QCOMPARE(rate.name, QStringLiteral("leak rate"));
    // The fitted rate only needs to fall within 10 of the scripted one, because it is estimated
    // from a 3 s fit.
    QVERIFY2(std::abs(rate.value - leakRate) < 10, qPrintable(QString::number(rate.value)));
    // Every set point was judged with the meter's reading: the error is the offset.
    int judged = 0;
    for (const AccuracyPoint &point : record.steps[1].result.points) {
        // Points without a set point are not judged, so they are neither counted nor checked.
        if (!point.setPoint)
            continue;
        ++judged;
        QVERIFY(point.reference);
        // The reference came from the meter line, not from an operator typing it.
        QVERIFY(!point.typedReference);
        // The module reads high by exactly the offset, so with offset 5 every judged error is 5.
        QCOMPARE(*point.error(), offset);
    }
    QCOMPARE(judged, 4); // 0, 100 rising, 100 (the top, held once), 0 falling
    // The module was asked for each test, its leak test ended once the step
    // had its figure, and its calibration ended.
    QTRY_COMPARE(names(module.received()),
                 QStringList({"StartLeakTest", "SystemReset", "StartCalibration", "EndCalibration"}));
}

void TestUnitRun::abortStopsTheModule_data()
{
    QTest::addColumn<bool>("leak");
    QTest::addColumn<bool>("accuracy");
    QTest::addColumn<bool>("measurement");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("stepAborted");
    QTest::addColumn<int>("stopCommand");
    QTest::addColumn<QString>("reason");

    // stepAborted is the index of the step that must end incomplete. stopCommand is the last
    // command the module must hear.
    QTest::newRow("operator in static accuracy") << true << true << false << false << 1
                                                 << int(NibpCommand::EndCalibration) << "interrupted";
    QTest::newRow("operator in a measurement") << false << false << true << false << 0
                                               << int(NibpCommand::EndManualMeasurement) << "interrupted";
    // The module stays silent and the step times out after 1 s, so the run ends without any abort
    // call, and the reason starts with "no answer".
    QTest::newRow("no answer to the leak test") << true << true << false << true << 0
                                                << int(NibpCommand::SystemReset) << "no answer";
}

void TestUnitRun::abortStopsTheModule()
{
    QFETCH(bool, leak);
    QFETCH(bool, accuracy);
    QFETCH(bool, measurement);
    QFETCH(bool, silent);
    QFETCH(int, stepAborted);
    QFETCH(int, stopCommand);
    QFETCH(QString, reason);

    PtyPair line;
    QVERIFY(line.isValid());
    FakeBenchModule module(line);
    module.silent = silent;
    module.peak = 120; // below endAtPressure: the measurement goes on until it is stopped
    PortSession session;
    SerialSettings settings;
    settings.portName = line.slavePath();
    QVERIFY(session.open(settings));

    // A silent module gets a 1 s timeout so its first step expires quickly. The others get 30 s so
    // that only the abort can end them.
    UnitRun run(plan(planText(silent ? 1 : 30, leak, accuracy, measurement)), &session, setup());
    QSignalSpy finished(&run, &UnitRun::finished);
    run.start();
    if (!silent) {
        // Waits for the runner to enter the step that will be interrupted before checking the
        // module.
        QTRY_VERIFY_WITH_TIMEOUT(run.currentStep() == stepAborted, 15000);
        // The step has started the module (how many commands came before
        // depends on how soon the module let the leak test's cuff down).
        QTRY_VERIFY_WITH_TIMEOUT(module.calibrating() || module.hasReceived(NibpCommand::StartManualMeasurement),
                                 5000);
        // The reason text starts with the row's expected prefix "interrupted".
        run.abort(QStringLiteral("interrupted by the operator"));
    }
    // In the silent row nothing aborts the run, so this wait covers the step timeout.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    const RunRecord &record = run.record();
    QCOMPARE(record.verdict, Verdict::Incomplete);
    QVERIFY2(record.incompleteReason.startsWith(reason), qPrintable(record.incompleteReason));
    const StepRecord &aborted = record.steps[std::size_t(stepAborted)];
    QVERIFY(aborted.ran);
    QCOMPARE(aborted.result.verdict, Verdict::Incomplete);
    // The step's own reason includes the run's reason rather than a separate message.
    QVERIFY2(aborted.result.reason.contains(record.incompleteReason), qPrintable(aborted.result.reason));
    // Every later step is marked as not run, with the run's reason after "not run: ". A plan with
    // only a measurement step has no later steps, so the loop does nothing.
    for (std::size_t i = std::size_t(stepAborted) + 1; i < record.steps.size(); ++i) {
        QVERIFY(!record.steps[i].ran);
        QCOMPARE(record.steps[i].result.reason, QStringLiteral("not run: ") + record.incompleteReason);
    }
    // The module heard the command that stops what it was doing, last.
    QTRY_COMPARE(module.received().empty() ? -1 : int(module.received().back()), stopCommand);
}

void TestUnitRun::lineLostMakesItIncomplete()
{
    PtyPair line;
    QVERIFY(line.isValid());
    // The module is held on the heap and stopped explicitly before the master side is closed.
    auto module = std::make_unique<FakeBenchModule>(line);
    // Holding the leak for 30 s keeps the run inside the leak step while the line is taken away.
    module->leakHold = 30;
    PortSession session;
    SerialSettings settings;
    settings.portName = line.slavePath();
    QVERIFY(session.open(settings));
    line.closeSlave();

    UnitRun run(plan(planText(60)), &session, setup());
    QSignalSpy finished(&run, &UnitRun::finished);
    run.start();
    // The run is now waiting on the leak test, so losing the line interrupts that step.
    QTRY_VERIFY(module->hasReceived(NibpCommand::StartLeakTest));
    module->stop();
    // Closing the master side makes the session lose its line, so the run must end with a reason
    // that starts with "line lost: ".
    line.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    const RunRecord &record = run.record();
    QCOMPARE(record.verdict, Verdict::Incomplete);
    QVERIFY2(record.incompleteReason.startsWith(QLatin1String("line lost: ")), qPrintable(record.incompleteReason));
    QCOMPARE(record.steps[0].result.verdict, Verdict::Incomplete);
    // The loss ends the run, so the accuracy step never starts.
    QVERIFY(!record.steps[1].ran);
}

void TestUnitRun::recordDocumentSaysIncompleteFirst()
{
    RunRecord record;
    record.setup = setup();
    // Uses fixed times, with the end 60 s after the start, so the document does not depend on the
    // clock.
    record.start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    record.end = record.start.addSecs(60);
    StepRecord step;
    step.title = QStringLiteral("Air leakage");
    step.result.procedure = QStringLiteral("leak");
    step.result.verdict = Verdict::Pass;
    step.ran = true;
    record.steps.push_back(step);
    // With one passing step and no incomplete reason, the overall verdict works out to Pass.
    record.verdict = overallVerdict(record);
    QCOMPARE(record.verdict, Verdict::Pass);
    QByteArray document = runRecordDocument(record);
    // The "incomplete" key comes first, with the value false, at four-space indentation, before
    // any other field.
    QVERIFY2(document.startsWith("{\n    \"incomplete\": false,\n"), document.constData());
    QCOMPARE(QJsonDocument::fromJson(document).object().value("unitSerial").toString(), QStringLiteral("SN-1"));

    // The quotes in the reason check that it is escaped as a JSON string.
    record.incompleteReason = QStringLiteral("interrupted \"now\"");
    // A reason alone turns the run Incomplete, even though its only step passed.
    record.verdict = overallVerdict(record);
    QCOMPARE(record.verdict, Verdict::Incomplete);
    document = runRecordDocument(record);
    // The key now holds the reason itself, with its quotes written as \" inside the string.
    QVERIFY2(document.startsWith("{\n    \"incomplete\": \"interrupted \\\"now\\\"\",\n"), document.constData());
    const QJsonObject object = QJsonDocument::fromJson(document).object();
    QCOMPARE(object.value("incomplete").toString(), record.incompleteReason);
    QCOMPARE(object.value("verdict").toString(), QStringLiteral("incomplete"));
    QCOMPARE(object.value("steps").toArray().size(), 1);
}

// Runs the tests under a QCoreApplication, which the QTRY macros, the signal spies and the pty
// notifiers need. The moc include supplies the meta-object for the class declared in this file.
QTEST_GUILESS_MAIN(TestUnitRun)
#include "tst_unitrun.moc"

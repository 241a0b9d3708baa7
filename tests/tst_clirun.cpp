// nibp-cli run as an operator runs it: the real program on pseudo-terminals
// whose module side this test plays (support/fakebenchmodule.h), references
// typed on its standard input or sent by a meter line, Ctrl-C, the reports
// it writes and the arguments it refuses.

#include "fakebenchmodule.h"
#include "ptypair.h"
#include "simprocess.h"
#include "tempfiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>

namespace {

// Builds the path of a program installed in the same directory as this test binary, so each test
// starts the nibp-cli and nibp-sim that were built alongside it rather than any found on the PATH.
QString program(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// Static accuracy step for the fake module: rising through 0 and 100, then falling, which gives
// four set points. The 0.5 s window is the plateau the module must hold before a reading counts,
// and an error above 3 mmHg fails the step.
const QByteArray accuracyStep = R"({ "procedure": "static-accuracy", "title": "Static accuracy", "timeout": 60,
      "rising": [0, 100], "falling": [100, 0], "window": 0.5, "tolerance": 0.5, "matchRange": 10,
      "limits": { "maxError": 3 } })";
// Leak step for the fake module. The 6 mmHg/min limit is what the module set up with leakRate 60
// in meterReferencesOnTwoPorts is expected to exceed.
const QByteArray leakStep = R"({ "procedure": "leak", "title": "Air leakage", "timeout": 30, "settlingTime": 0.5,
      "fitTime": 3, "minimumFitTime": 2, "limits": { "maxLeakRate": 6 } })";
// Measurement step that checks rapid exhaust. endAtPressure 150 lets interruptedRunStillReports
// keep the measurement running by peaking the module below it.
const QByteArray measurementStep = R"({ "procedure": "measurement", "title": "Measurement", "timeout": 120,
      "checks": ["rapid-exhaust"], "endAtPressure": 150, "limits": { "maxExhaustTime": 10 } })";

// The virtual module runs `simSpeed` times faster than the bench's clock: a
// plan's times for it are module seconds over simSpeed, a leak rate per
// bench minute is simSpeed times the module's.
constexpr double simSpeed = 20;

// Converts a time in module seconds to bench seconds as text with at most six significant digits.
// For example, 600 module seconds becomes "30" and 3.1 becomes "0.155".
QByteArray benchSeconds(double moduleSeconds)
{
    return QByteArray::number(moduleSeconds / simSpeed, 'g', 6);
}

// nibp-sim's calibration plays the static accuracy step's 14 set points
// (the top one held once); its window lies inside each 5 s hold.
const QStringList simLevels{"--calibration-levels", "0,50,100,150,200,250,300,250,200,150,100,50,0",
                            "--calibration-hold", "5"};

// Static accuracy step matched to simLevels. The timeout is benchSeconds(600) = 30 and the window
// is benchSeconds(3.1) = 0.155. Both rising and falling lists have seven levels, so
// faultsOfTheVirtualModule expects 14 judged points.
QByteArray simAccuracyStep()
{
    return R"({ "procedure": "static-accuracy", "title": "Static accuracy", "timeout": )" + benchSeconds(600)
           + R"(, "rising": [0, 50, 100, 150, 200, 250, 300], "falling": [300, 250, 200, 150, 100, 50, 0],
      "window": )" + benchSeconds(3.1) + R"(, "tolerance": 0.5, "matchRange": 10, "limits": { "maxError": 3 } })";
}

// The leak test held 130 s, 120 s of it fitted: 6 mmHg at 3 mmHg/min, enough
// for whole-mmHg frames.
QByteArray simLeakStep()
{
    // With simSpeed 20, this yields settlingTime 0.1, fitTime 6, minimumFitTime 3 and maxLeakRate
    // 120. A module leak of 3 mmHg/min reads as 60 and passes; 9 mmHg/min reads as 180 and fails.
    return R"({ "procedure": "leak", "title": "Air leakage", "timeout": )" + benchSeconds(600)
           + R"(, "settlingTime": )" + benchSeconds(2) + R"(, "fitTime": )" + benchSeconds(120)
           + R"(, "minimumFitTime": )" + benchSeconds(60) + R"(, "limits": { "maxLeakRate": )"
           + QByteArray::number(6 * simSpeed) + " } }";
}

// Builds one measurement step with a single check and the given limits object text. The timeout is
// in module seconds and is converted to bench seconds, so the default 300 becomes 15.
QByteArray simMeasurementStep(const QByteArray &check, const QByteArray &limits, double timeout = 300)
{
    // Rapid exhaust is timed from 150 mmHg, where the step ends the measurement.
    const QByteArray endAt = check == "rapid-exhaust" ? R"("endAtPressure": 150, )" : "";
    return R"({ "procedure": "measurement", "title": "Measurement", "timeout": )" + benchSeconds(timeout)
           + R"(, "checks": [")" + check + R"("], )" + endAt + R"("limits": { )" + limits + " } }";
}

// Wraps the step texts in a plan document named "Short bench plan", one step per indented line.
// Because leakStep's raw string spans two lines, its "maxLeakRate" key lands on the plan file's
// sixth line, the line that refused_data expects in the error.
QByteArray planText(const QByteArrayList &steps)
{
    return "{\n  \"name\": \"Short bench plan\",\n  \"version\": \"1\",\n  \"steps\": [\n    "
           + steps.join(",\n    ") + "\n  ]\n}\n";
}

// nibp-cli run as a child process, its output gathered as it comes.
class CliProcess
{
public:
    // The output handlers are connected before start, so no output is lost. Each chunk read is
    // decoded from UTF-8 and appended, which means out and err always hold everything the program
    // has written so far for the QTRY_ checks to search.
    explicit CliProcess(const QStringList &arguments)
    {
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += QString::fromUtf8(process.readAllStandardError()); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(program("nibp-cli"), QStringList{"run"} + arguments);
    }
    // Kills a program that is still running and waits for it, so no nibp-cli outlives a failed or
    // timed-out test row and holds its port.
    ~CliProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool finished() const { return process.state() == QProcess::NotRunning; }
    // Returns -1 when the program crashed or was killed. A run ended by a signal therefore never
    // matches an expected exit code.
    int exitCode() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }
    // Writes to the program's standard input, which is how an operator's typed reference reaches
    // it. The caller supplies the newline.
    void type(const QByteArray &line) { process.write(line); }
    // Sends SIGINT to the child's process id, just as Ctrl-C in a terminal would.
    void interrupt() { ::kill(pid_t(process.processId()), SIGINT); }

    QProcess process;
    // Everything read from standard output, accumulated by the readyRead handler.
    QString out;
    QString err;
};

// Another nibp-cli subcommand to its end: exit code and standard output.
std::pair<int, QString> cliOutput(const QStringList &arguments)
{
    // Runs the subcommand to its end, waiting up to 30 s. A timeout reports exit code -1 and empty
    // output.
    QProcess process;
    process.start(program("nibp-cli"), arguments);
    if (!process.waitForFinished(30000))
        return {-1, QString()};
    // Standard output is followed by standard error in one string, so a refusal message is found
    // whichever stream carries it.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// The JUnit file as CI servers read it: per test case of the one suite, its
// name and "failure" or "skipped" (or nothing); the suites' and the suite's
// counts; the suite's properties.
struct JUnitCases
{
    // Empty when the file was read and parsed; otherwise either the open failure or the XML
    // parser's error.
    QString error;
    QMap<QString, QString> totals;     // attributes of <testsuites>
    QMap<QString, QString> suite;      // attributes of <testsuite>
    QMap<QString, QString> properties; // of the suite
    // names, outcomes and messages are parallel lists with one entry per testcase element, in
    // document order.
    QStringList names;
    QStringList outcomes; // "failure", "skipped" or ""
    QStringList messages;
};

// Reads the file with a streaming XML reader. inCase tracks whether the reader is inside a
// testcase element, so that a property element counts only at suite level and a failure or skipped
// element is charged to the most recent case.
JUnitCases readJUnit(const QString &path)
{
    JUnitCases cases;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        cases.error = QStringLiteral("cannot read ") + path;
        return cases;
    }
    QXmlStreamReader xml(&file);
    // Copies every attribute of the element the reader is on into a name-to-value map.
    const auto attributes = [&xml] {
        QMap<QString, QString> map;
        for (const QXmlStreamAttribute &a : xml.attributes())
            map.insert(a.name().toString(), a.value().toString());
        return map;
    };
    bool inCase = false;
    while (!xml.atEnd()) {
        // The end of a testcase is checked before the start-element filter, so a property or
        // failure that follows a closed case is no longer taken as part of it.
        if (xml.readNext() == QXmlStreamReader::EndElement && xml.name() == QLatin1String("testcase"))
            inCase = false;
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("testsuites")) {
            cases.totals = attributes();
        } else if (name == QLatin1String("testsuite")) {
            cases.suite = attributes();
        } else if (name == QLatin1String("testcase")) {
            inCase = true;
            // Each case starts as "" in both outcome and message. It only becomes "failure" or
            // "skipped" if such a child element follows before the case closes.
            cases.names << xml.attributes().value(QLatin1String("name")).toString();
            cases.outcomes << QString();
            cases.messages << QString();
        } else if (name == QLatin1String("property") && !inCase) {
            // Suite properties are keyed by name, so a repeated property name keeps its last
            // value.
            cases.properties.insert(xml.attributes().value(QLatin1String("name")).toString(),
                                    xml.attributes().value(QLatin1String("value")).toString());
        } else if ((name == QLatin1String("failure") || name == QLatin1String("skipped")) && inCase) {
            // last() is safe here because inCase is only true after a testcase has appended its
            // entries.
            cases.outcomes.last() = name;
            cases.messages.last() = xml.attributes().value(QLatin1String("message")).toString();
        }
    }
    // A parse error keeps whatever was read before it but sets error, which
    // faultsOfTheVirtualModule requires to be empty.
    if (xml.hasError())
        cases.error = xml.errorString();
    return cases;
}

// Returns the first non-empty line of the PDF's text, or an empty string if there is none. The
// reports place "Test certificate" or the INCOMPLETE notice there.
QString pdfFirstLine(const QString &path)
{
    return pdfText(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}

} // namespace

// Each test drives nibp-cli run end to end: against FakeBenchModule on one side of a
// pseudo-terminal, against a nibp-sim process, or with arguments it must refuse. It checks exit
// codes, the tab-separated result line on standard output, progress on standard error, and the
// JUnit, JSON, PDF and database reports.
class TestCliRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void typedReferences_data();
    void typedReferences();
    void meterReferencesOnTwoPorts();
    void interruptedRunStillReports();
    void againstTheVirtualModule_data();
    void againstTheVirtualModule();
    void faultsOfTheVirtualModule_data();
    void faultsOfTheVirtualModule();
    void killedModuleLeavesAnIncompleteRun();
    void refused_data();
    void refused();
    void runsListingRefusals_data();
    void runsListingRefusals();
    void help();

private:
    // Writes the plan text into this test's scratch directory. It returns the full path, or an
    // empty string if the file could not be written in full.
    QString writePlan(const QByteArray &text, const QString &name = QStringLiteral("plan.json"));
    // Replaced before each test, so each row's reports, plans and record store start out empty and
    // never mix with another row's.
    std::unique_ptr<QTemporaryDir> scratch;
};

void TestCliRun::init()
{
    // Assigning a new QTemporaryDir destroys the previous one, which removes that directory and
    // its contents.
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
}

QString TestCliRun::writePlan(const QByteArray &text, const QString &name)
{
    QFile file(scratch->filePath(name));
    // A short write counts as a failure, just like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return file.fileName();
}

void TestCliRun::typedReferences_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("exitCode");

    // The module reads offset mmHg high while the operator types the set point itself. Each
    // point's error is therefore the offset: 2 is within the 3 mmHg limit and passes with exit 0,
    // while 4 fails with exit 1.
    QTest::newRow("within the limit") << 2.0 << "pass" << 0;
    QTest::newRow("beyond the limit") << 4.0 << "fail" << 1;
}

// The operator is prompted for each set point, holds it, types the reading.
void TestCliRun::typedReferences()
{
    QFETCH(double, offset);
    QFETCH(QString, verdict);
    QFETCH(int, exitCode);

    PtyPair line;
    QVERIFY(line.isValid());
    // The fake module answers nibp-cli on the pty's master side. Its offset is applied to the
    // readings it reports.
    FakeBenchModule module(line);
    module.offset = offset;
    const QString plan = writePlan(planText({accuracyStep}));
    // --reference-typed takes the reference readings from standard input. The JSON and JUnit
    // reports and the record store all go to the scratch directory.
    CliProcess cli({plan, line.slavePath(), "--serial", "SN-T1", "--operator", "Ann", "--station", "B1",
                    "--reference-typed", "--junit", scratch->filePath("junit.xml"), "--json", scratch->filePath("json"),
                    "--db", scratch->filePath("records.sqlite")});
    // The prompt appears on standard error and names the set point the operator must hold. The
    // capture is that number.
    const QRegularExpression prompt(QStringLiteral("SN-T1: set ([0-9]+) mmHg and hold, then type the reference reading\n"));
    int prompts = 0;
    // A typed number with nothing held yet is refused, and so is a word.
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains(prompt), 10000);
    // The first prompt has appeared, but the module has not been given a level yet, so nothing is
    // steady and the typed 0 must be rejected.
    cli.type("0\n");
    QTRY_VERIFY(cli.err.contains(QLatin1String("reading 0.0 mmHg ignored: no unit holds a steady pressure now")));
    cli.type("zero\n");
    QTRY_VERIFY(cli.err.contains(QLatin1String("\"zero\" is not a reading")));
    // One pass per prompt: count all prompts on standard error so far. If a new one has appeared,
    // hold its set point on the module and type it as the reference. Otherwise, stop once the
    // program has finished or printed the step result, or wait for the next prompt.
    for (;;) {
        // Scans the whole of err each time, keeping the count of prompts and the set point of the
        // last one.
        QRegularExpressionMatchIterator matches = prompt.globalMatch(cli.err);
        int count = 0;
        QString setPoint;
        while (matches.hasNext()) {
            setPoint = matches.next().captured(1);
            ++count;
        }
        // No new prompt since the last reading was taken.
        if (count == prompts) {
            QTRY_VERIFY_WITH_TIMEOUT(cli.finished() || prompt.globalMatch(cli.err).hasNext(), 10000);
            // The step's result line means no further prompt will come.
            if (cli.finished() || cli.err.contains(QLatin1String("Static accuracy: ")))
                break;
            // Wait for the next prompt.
            QTRY_VERIFY_WITH_TIMEOUT(cli.finished() || cli.err.count(QLatin1String("and hold, then type")) > prompts
                                         || cli.err.contains(QLatin1String("Static accuracy: ")),
                                     10000);
            continue;
        }
        // A new prompt appeared, so count it as handled before acting on it.
        prompts = count;
        // The fake module now reports this level with its offset added, and starts a plateau.
        module.setLevel(setPoint.toDouble());
        QTRY_VERIFY(module.heldFor() > 0.8); // the 0.5 s window has made a plateau
        // The reading typed is exactly the set point, so the recorded error is what the module's
        // offset makes of it.
        cli.type(setPoint.toUtf8() + " mmHg\n");
        // Waits for the reading to be confirmed before looking for the next prompt, so that the
        // same prompt is never answered twice.
        QTRY_VERIFY_WITH_TIMEOUT(cli.err.count(QLatin1String("mmHg taken for 1 unit(s)")) == prompts, 5000);
    }
    QCOMPARE(prompts, 3); // 0, 100 (rising and falling at once), 0
    QTRY_VERIFY_WITH_TIMEOUT(cli.finished(), 10000);
    QCOMPARE(cli.exitCode(), exitCode);
    // Standard output carries one line per unit: serial, port and verdict. A failing unit adds a
    // tab and the failed step.
    QCOMPARE(cli.out, QStringLiteral("SN-T1\t%1\t%2%3\n")
                          .arg(line.slavePath(), verdict,
                               verdict == QLatin1String("pass") ? QString()
                                                                : QStringLiteral("\tstep 1 (Static accuracy) fail")));
    QVERIFY2(cli.err.contains(QStringLiteral("SN-T1: step 1/1 Static accuracy: %1").arg(verdict)), qPrintable(cli.err));
    QTRY_VERIFY(module.hasReceived(NibpCommand::EndCalibration));

    // The JSON document holds the typed references and the errors.
    const QStringList documents = QDir(scratch->filePath("json")).entryList({"SN-T1-*.json"});
    QCOMPARE(documents.size(), 1);
    // The report's file name starts with the serial. The directory is expected to hold exactly one
    // such file.
    const QJsonObject object
        = QJsonDocument::fromJson(fileText(scratch->filePath("json/") + documents.first()).toUtf8()).object();
    QCOMPARE(object.value("verdict").toString(), verdict);
    QCOMPARE(object.value("operator").toString(), QStringLiteral("Ann"));
    // Reads the points of the first step, which is the static accuracy step and the only one in
    // this plan.
    const QJsonArray points = object.value("steps").toArray().at(0).toObject().value("points").toArray();
    int typed = 0;
    for (const QJsonValue &point : points) {
        // Point entries whose setPoint is null are skipped and not counted as typed readings.
        if (point.toObject().value("setPoint").isNull())
            continue;
        QVERIFY(point.toObject().value("typedReference").toBool());
        // Each typed point's error equals the row's offset, for example 4.0 in the failing row.
        QCOMPARE(point.toObject().value("error").toDouble(), offset);
        ++typed;
    }
    // One point each for 0 rising, 100 rising, 100 falling and 0 falling, taken from
    // accuracyStep's two lists.
    QCOMPARE(typed, 4);
    QVERIFY(fileText(scratch->filePath("junit.xml")).contains(QStringLiteral("<testsuite name=\"SN-T1\"")));
}

// Two units at once on one reference meter (in kPa), one of them leaking.
void TestCliRun::meterReferencesOnTwoPorts()
{
    PtyPair line1, line2, meterLine;
    QVERIFY(line1.isValid() && line2.isValid() && meterLine.isValid());
    // Only the tight module carries the meter line, so both units are judged against the one
    // meter's reading, just as they would be on a shared manifold.
    FakeBenchModule tight(line1, &meterLine);
    FakeBenchModule leaking(line2);
    // The leaking unit's rate is chosen to exceed leakStep's maxLeakRate limit of 6, so B2 fails
    // step 2.
    leaking.leakRate = 60;
    tight.meterFormat = "P=%1kPa\r\n";
    // The number of mmHg in one kPa. It converts the meter's mmHg level into the kPa value written
    // in meterFormat.
    tight.meterUnit = 7.50062;
    // The meter line sends the true level in kPa: keep the two modules' levels together.
    // Static accuracy first: both units begin it together, as on one manifold.
    const QString plan = writePlan(planText({accuracyStep, leakStep}));
    // Two ports with the serials given in the same order, comma-separated, so A1 is on line1 and
    // B2 on line2. The capture group in --reference-format picks out the number from each meter
    // line.
    CliProcess cli({plan, line1.slavePath(), line2.slavePath(), "--serial", "A1,B2", "--operator", "Ann",
                    "--station", "B1", "--reference-port", meterLine.slavePath(), "--reference-format",
                    "P=([0-9.]+)kPa", "--pdf", scratch->filePath("pdf"), "--db", scratch->filePath("records.sqlite")});
    // Connected after CliProcess's own handler, so by the time this runs cli.err already holds the
    // chunk just read. The connection ends when tight is destroyed.
    QObject::connect(&cli.process, &QProcess::readyReadStandardError, &tight, [&] {
        static const QRegularExpression setPoint(QStringLiteral("set ([0-9]+) mmHg and hold\n"));
        QRegularExpressionMatchIterator it = setPoint.globalMatch(cli.err);
        QString last;
        while (it.hasNext())
            last = it.next().captured(1);
        if (!last.isEmpty()) {
            // The meter shows kPa: the modules hold the level in mmHg.
            if (tight.level() != last.toDouble()) {
                tight.setLevel(last.toDouble());
                leaking.setLevel(last.toDouble());
            }
        }
    });
    // Runs to completion with no typed input. The meter and the level-following handler are
    // enough.
    QTRY_VERIFY_WITH_TIMEOUT(cli.finished(), 60000);
    // Exit 1 because one unit failed, even though the other passed.
    QVERIFY2(cli.exitCode() == 1, qPrintable(cli.err));
    const QStringList lines = cli.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("A1\t%1\tpass").arg(line1.slavePath()));
    QCOMPARE(lines.at(1), QStringLiteral("B2\t%1\tfail\tstep 2 (Air leakage) fail").arg(line2.slavePath()));
    // One progress line per step and port.
    for (const QString &expected : {QStringLiteral("A1: step 1/2 Static accuracy: pass"),
                                    QStringLiteral("A1: step 2/2 Air leakage: pass"),
                                    QStringLiteral("B2: step 1/2 Static accuracy: pass"),
                                    QStringLiteral("B2: step 2/2 Air leakage: fail")})
        QVERIFY2(cli.err.count(expected) == 1, qPrintable(expected + QLatin1Char('\n') + cli.err));
    // One certificate per unit.
    const QStringList pdfs = QDir(scratch->filePath("pdf")).entryList({"*.pdf"});
    QCOMPARE(pdfs.size(), 2);
    // A complete run's certificate opens with this title, not with an INCOMPLETE notice.
    QCOMPARE(pdfFirstLine(scratch->filePath("pdf/") + pdfs.at(0)), QStringLiteral("Test certificate"));
}

// Ctrl-C ends the running step, stops the module and still writes every
// report, marked incomplete on its first line.
void TestCliRun::interruptedRunStillReports()
{
    PtyPair line;
    QVERIFY(line.isValid());
    FakeBenchModule module(line);
    // With the peak below the step's endAtPressure of 150, the measurement never ends by itself,
    // so the interrupt is what ends it.
    module.peak = 120; // below endAtPressure: the measurement holds until it is ended
    const QString plan = writePlan(planText({measurementStep, leakStep}));
    CliProcess cli({plan, line.slavePath(), "--serial", "SN-C", "--operator", "Ann", "--station", "B1", "--junit",
                    scratch->filePath("junit.xml"), "--json", scratch->filePath("json"), "--pdf",
                    scratch->filePath("pdf"), "--db", scratch->filePath("records.sqlite")});
    // Interrupt only once the measurement is under way on the module.
    QTRY_VERIFY_WITH_TIMEOUT(module.hasReceived(NibpCommand::StartManualMeasurement), 10000);
    cli.interrupt();
    QTRY_VERIFY_WITH_TIMEOUT(cli.finished(), 10000);
    // Exit 8 is the code that nibp-cli --help gives for an incomplete run (see help()).
    QCOMPARE(cli.exitCode(), 8);
    QTRY_VERIFY(module.hasReceived(NibpCommand::EndManualMeasurement));
    // The run stops after the interrupted step, so the leak step is never started.
    QVERIFY(!module.hasReceived(NibpCommand::StartLeakTest));
    QCOMPARE(cli.out, QStringLiteral("SN-C\t%1\tincomplete\tincomplete: interrupted by the operator\n")
                          .arg(line.slavePath()));
    QVERIFY(cli.err.contains(QLatin1String("SN-C: step 1/2 Measurement: incomplete (interrupted by the operator")));

    // The JUnit file's first line is an XML comment naming the serial and the reason.
    QVERIFY(fileText(scratch->filePath("junit.xml"))
                .startsWith(QLatin1String("<!-- INCOMPLETE: SN-C: interrupted by the operator -->\n")));
    const QStringList documents = QDir(scratch->filePath("json")).entryList({"*.json"});
    QCOMPARE(documents.size(), 1);
    QVERIFY(fileText(scratch->filePath("json/") + documents.first())
                .startsWith(QLatin1String("{\n    \"incomplete\": \"interrupted by the operator\",")));
    const QStringList pdfs = QDir(scratch->filePath("pdf")).entryList({"*.pdf"});
    QCOMPARE(pdfs.size(), 1);
    QCOMPARE(pdfFirstLine(scratch->filePath("pdf/") + pdfs.first()),
             QStringLiteral("INCOMPLETE: interrupted by the operator"));

    // The store holds the run, and the measurement it ended linked to it.
    const QString db = scratch->filePath("records.sqlite");
    // The export's first row is a header, so two rows means exactly one measurement was stored.
    const auto measurements = cliOutput({"export", "--db", db});
    QCOMPARE(measurements.first, 0);
    const QStringList rows = measurements.second.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    // The measurement has id 1, belongs to SN-C and is recorded as ended by the end command.
    QVERIFY2(rows.at(1).startsWith(QStringLiteral("1,")) && rows.at(1).contains(QStringLiteral(",SN-C,"))
                 && rows.at(1).contains(QStringLiteral(",aborted by end")),
             qPrintable(rows.at(1)));
    const auto runs = cliOutput({"export", "--runs", "--db", db});
    QCOMPARE(runs.first, 0);
    const QStringList runRows = runs.second.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(runRows.size(), 2);
    QVERIFY2(runRows.at(1).startsWith(QStringLiteral("1,")), qPrintable(runRows.at(1)));
    // The run row ends with its verdict, its reason and one more field, 1.
    QVERIFY2(runRows.at(1).endsWith(QStringLiteral(",incomplete,interrupted by the operator,1")), qPrintable(runRows.at(1)));
    const auto listed = cliOutput({"report", "--runs", "--serial", "SN-C", "--since", "2026-01-01", "--db", db});
    QCOMPARE(listed.first, 0);
    QVERIFY2(listed.second.contains(QStringLiteral("\tSN-C\t%1\tB1\tAnn\tShort bench plan\tincomplete\t"
                                                   "interrupted by the operator\n")
                                        .arg(line.slavePath())),
             qPrintable(listed.second));
    // A serial with no runs still lists successfully, printing only the header.
    const auto none = cliOutput({"report", "--runs", "--serial", "SN-X", "--db", db});
    QCOMPARE(none.second.count(QLatin1Char('\n')), 1); // the header alone
    // Read here as a single JSON object, the stored run's "incomplete" reason and its linked
    // measurement ids.
    const auto json = cliOutput({"export", "--runs", "--json", "--db", db});
    const QJsonObject object = QJsonDocument::fromJson(json.second.toUtf8()).object();
    QCOMPARE(object.value("incomplete").toString(), QStringLiteral("interrupted by the operator"));
    // The one measurement ended by the interrupt is linked to the run.
    QCOMPARE(object.value("measurementIds").toArray().size(), 1);
    // The reports name the run's id.
    QVERIFY(fileText(scratch->filePath("junit.xml")).contains(QStringLiteral("<property name=\"runId\" value=\"1\"/>")));
}

void TestCliRun::againstTheVirtualModule_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("leak");
    QTest::addColumn<QString>("accuracy");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("exitCode");

    // Row values in order: nibp-sim fault arguments, then the expected leak and accuracy verdicts,
    // the overall verdict, and the exit code.
    QTest::newRow("a good module") << QStringList{"--offset", "1"} << "pass" << "pass" << "pass" << 0;
    QTest::newRow("reading 5 mmHg high") << QStringList{"--offset", "5"} << "pass" << "fail" << "fail" << 1;
    QTest::newRow("gain 1.05") << QStringList{"--gain", "1.05"} << "pass" << "fail" << "fail" << 1;
    // A leak alone fails the run even though accuracy passes, so the overall verdict is fail with
    // exit 1.
    QTest::newRow("leaking") << QStringList{"--leak-rate", "30"} << "fail" << "pass" << "fail" << 1;
}

// nibp-sim with its bench-test faults and its reference meter, at 5 times
// its speed (so a leak of N mmHg/min in module time is 5 N on the clock).
void TestCliRun::againstTheVirtualModule()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, leak);
    QFETCH(QString, accuracy);
    QFETCH(QString, verdict);
    QFETCH(int, exitCode);

    SimProcess module;
    // Calibration levels 0, 100, 0 match accuracyStep's rising and falling lists. --reference-port
    // makes nibp-sim also serve a meter line, whose path meterPath returns.
    const QString modulePath
        = module.start(QStringList{"--speed", "5", "--calibration-levels", "0,100,0", "--reference-port"} + faults);
    QVERIFY2(!module.meterPath().isEmpty(), "nibp-sim started with its reference port");
    // Written out in full rather than through simLeakStep, because these times are for speed 5,
    // not simSpeed.
    const QByteArray simLeak = R"({ "procedure": "leak", "title": "Air leakage", "timeout": 30, "settlingTime": 0.2,
      "fitTime": 1.2, "minimumFitTime": 1, "limits": { "maxLeakRate": 6 } })";
    QByteArray simAccuracy = accuracyStep;
    // The chained replaces edit accuracyStep's exact text. If that constant's spacing or values
    // changed, they would silently leave the window at 0.5 and the timeout at 60.
    simAccuracy.replace("\"window\": 0.5", "\"window\": 0.3").replace("\"timeout\": 60", "\"timeout\": 12");
    const QString plan = writePlan(planText({simLeak, simAccuracy}));
    CliProcess cli({plan, modulePath, "--serial", "V1", "--operator", "Ann", "--station", "B1",
                    "--reference-port", module.meterPath(), "--json", scratch->filePath("json"), "--db",
                    scratch->filePath("records.sqlite")});
    // Runs unattended: the leak step first, then static accuracy read from the simulator's own
    // meter.
    QTRY_VERIFY_WITH_TIMEOUT(cli.finished(), 60000);
    QVERIFY2(cli.exitCode() == exitCode, qPrintable(cli.err));
    QVERIFY2(cli.err.contains(QStringLiteral("V1: step 1/2 Air leakage: %1").arg(leak)), qPrintable(cli.err));
    QVERIFY2(cli.err.contains(QStringLiteral("V1: step 2/2 Static accuracy: %1").arg(accuracy)), qPrintable(cli.err));
    QVERIFY2(cli.out.startsWith(QStringLiteral("V1\t%1\t%2").arg(modulePath, verdict)), qPrintable(cli.out));
}

void TestCliRun::faultsOfTheVirtualModule_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArrayList>("steps");
    // Counts the sequential runs against the same simulator. Later runs reuse the same record
    // store and JUnit path, so only the last run's JUnit file is checked.
    QTest::addColumn<int>("runs");        // nibp-cli run this often, one after the other, on the module
    QTest::addColumn<QStringList>("verdicts"); // per step
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("valueName"); // a value of the last step, by the start of its name
    QTest::addColumn<double>("low");      // its range, in the report's units (bench seconds: a
                                          // frame held up by a busy machine makes a time longer)
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("offset");   // static accuracy: every error is the module's
    QTest::addColumn<double>("gain");     // whole-mmHg reading round(p * gain + offset) - p

    // s is 0.05 here, so for example 13.5 * s to 16 * s is 0.675 to 0.8 bench seconds.
    const double s = 1 / simSpeed; // a module second on the bench's clock
    // Measurement step checking overpressure: the peak must stay under 300 mmHg and release within
    // benchSeconds(4) = 0.2.
    const QByteArray overpressure = simMeasurementStep("overpressure", R"("maxPressure": 300, "maxReleaseTime": )"
                                                                           + benchSeconds(4));
    const QByteArray exhaust = simMeasurementStep("rapid-exhaust", R"("maxExhaustTime": )" + benchSeconds(10));
    // Inflation timed against benchSeconds(60) = 3, with a step timeout of 120 module seconds, so
    // a stuck valve fails on time well before the step times out.
    const QByteArray inflation = simMeasurementStep("inflation-time", R"("maxInflationTime": )" + benchSeconds(60), 120);
    const QStringList none;
    // Holds nibp-sim's leak test for 130 module seconds, enough for simLeakStep's settling and fit
    // times.
    const QStringList longLeakHold{"--leak-test-hold", "130"};

    // A 320 mmHg peak passes the 300 limit, and the recorded peak is expected within 1 mmHg of it.
    // The offset and gain columns are 0, which skips the accuracy checks.
    QTest::newRow("overpressure 320") << QStringList{"--overpressure", "320"} << QByteArrayList{overpressure} << 1
                                      << QStringList{"fail"} << 1 << "peak cuff pressure" << 319.0 << 321.0 << 0.0
                                      << 0.0;
    QTest::newRow("no overpressure") << none << QByteArrayList{overpressure} << 1 << QStringList{"pass"} << 0
                                     << "peak cuff pressure" << 165.0 << 180.0 << 0.0 << 0.0;
    // 14 s of exhaust in module time is over the 10 s limit. The range is given in bench seconds,
    // with its upper end widened for a busy machine.
    QTest::newRow("exhaust in 14 s") << QStringList{"--exhaust-seconds", "14"} << QByteArrayList{exhaust} << 1
                                     << QStringList{"fail"} << 1 << "exhaust time from " << 13.5 * s << 16.0 * s
                                     << 0.0 << 0.0;
    QTest::newRow("exhaust at 60 mmHg/s") << none << QByteArrayList{exhaust} << 1 << QStringList{"pass"} << 0
                                          << "exhaust time from " << 1.8 * s << 4.0 * s << 0.0 << 0.0;
    QTest::newRow("stuck valve") << QStringList{"--stuck-valve"} << QByteArrayList{inflation} << 1
                                 << QStringList{"fail"} << 1 << "inflation time" << 60 * s << 120 * s << 0.0 << 0.0;
    QTest::newRow("valve free") << none << QByteArrayList{inflation} << 1 << QStringList{"pass"} << 0
                                << "inflation time" << 15 * s << 45 * s << 0.0 << 0.0;
    // No value name: only the per-point accuracy errors are checked, each expected at lround(p * 1
    // + 4) - p = 4, which is over the 3 mmHg limit.
    QTest::newRow("reading 4 mmHg high") << QStringList{"--offset", "4"} << QByteArrayList{simAccuracyStep()} << 1
                                         << QStringList{"fail"} << 1 << QString() << 0.0 << 0.0 << 4.0 << 1.0;
    QTest::newRow("reading 2 mmHg high") << QStringList{"--offset", "2"} << QByteArrayList{simAccuracyStep()} << 1
                                         << QStringList{"pass"} << 0 << QString() << 0.0 << 0.0 << 2.0 << 1.0;
    // 2, 3, 3, 4, 4, 5 and 5 mmHg at 0 ... 300 (52.5 is read 53): fails above 200 mmHg.
    QTest::newRow("offset 2, gain 1.01") << QStringList{"--offset", "2", "--gain", "1.01"}
                                         << QByteArrayList{simAccuracyStep()} << 1 << QStringList{"fail"} << 1
                                         << QString() << 0.0 << 0.0 << 2.0 << 1.01;
    // 3 mmHg/min in module time is 60 per bench minute, and it is expected between 56 and 64,
    // under the limit of 120.
    QTest::newRow("leaking 3 mmHg/min") << QStringList{"--leak-rate", "3"} + longLeakHold
                                        << QByteArrayList{simLeakStep()} << 1 << QStringList{"pass"} << 0
                                        << "leak rate" << 2.8 * simSpeed << 3.2 * simSpeed << 0.0 << 0.0;
    // 9 mmHg/min becomes 180 per bench minute, over the limit of 120.
    QTest::newRow("leaking 9 mmHg/min") << QStringList{"--leak-rate", "9"} + longLeakHold
                                        << QByteArrayList{simLeakStep()} << 1 << QStringList{"fail"} << 1
                                        << "leak rate" << 8.8 * simSpeed << 9.2 * simSpeed << 0.0 << 0.0;
    // The measurement starts once the module has let its cuff out after the
    // calibration's last level (0 mmHg) and said so.
    QTest::newRow("calibration, then a measurement")
        << QStringList{"--offset", "1"} << QByteArrayList{simAccuracyStep(), exhaust} << 1
        << QStringList{"pass", "pass"} << 0 << "exhaust time from " << 1.8 * s << 4.0 * s << 1.0 << 1.0;
    // The status frame the module sends after the first run's last step is
    // no answer to the second run's leak test.
    QTest::newRow("two runs in a row") << longLeakHold << QByteArrayList{exhaust, simLeakStep()} << 2
                                       << QStringList{"pass", "pass"} << 0 << "leak rate" << -0.2 * simSpeed
                                       << 0.2 * simSpeed << 0.0 << 0.0;
}

// nibp-sim with each bench-test fault, and without it, its own reference
// meter on the bench: the verdicts of the steps, the figures behind them in
// the unit's JSON report.
void TestCliRun::faultsOfTheVirtualModule()
{
    QFETCH(QStringList, faults);
    QFETCH(QByteArrayList, steps);
    QFETCH(int, runs);
    QFETCH(QStringList, verdicts);
    QFETCH(int, exitCode);
    QFETCH(QString, valueName);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, offset);
    QFETCH(double, gain);

    SimProcess module;
    // A fixed seed plus fixed blood pressure and pulse make the simulator's measurements repeat
    // from run to run. The calibration levels come from simLevels and the row's faults are
    // appended last.
    const QString modulePath = module.start(QStringList{"--speed", QString::number(simSpeed), "--systolic", "120",
                                                        "--diastolic", "80", "--pulse", "72", "--seed", "7",
                                                        "--reference-port"}
                                            + simLevels + faults);
    QVERIFY2(!module.meterPath().isEmpty(), "nibp-sim started with its reference port");
    const QString plan = writePlan(planText(steps));
    // Ends up holding the JSON report of the last run, which every check after the loop reads.
    QJsonObject document;
    for (int run = 1; run <= runs; ++run) {
        // Each run gets its own JSON and PDF directory, so every run's single report can be found
        // by name.
        const QString json = scratch->filePath(QStringLiteral("json%1").arg(run));
        CliProcess cli({plan, modulePath, "--serial", "V1", "--operator", "Ann", "--station", "B1",
                        "--reference-port", module.meterPath(), "--json", json, "--db",
                        scratch->filePath("records.sqlite"), "--junit", scratch->filePath("junit.xml"), "--pdf",
                        scratch->filePath("pdf%1").arg(run)});
        QTRY_VERIFY_WITH_TIMEOUT(cli.finished(), 60000);
        QVERIFY2(cli.exitCode() == exitCode, qPrintable(cli.err));
        const QStringList documents = QDir(json).entryList({"V1-*.json"});
        QCOMPARE(documents.size(), 1);
        // Each directory holds exactly one V1 report, checked just before this, so first() is that
        // run's document.
        document = QJsonDocument::fromJson(fileText(json + QLatin1Char('/') + documents.first()).toUtf8()).object();
        const QJsonArray stepObjects = document.value("steps").toArray();
        QCOMPARE(stepObjects.size(), verdicts.size());
        for (int i = 0; i < verdicts.size(); ++i) {
            const QJsonObject step = stepObjects.at(i).toObject();
            QVERIFY2(step.value("verdict").toString() == verdicts.at(i),
                     qPrintable(QStringLiteral("run %1, step %2: %3 (%4)")
                                    .arg(run)
                                    .arg(i + 1)
                                    .arg(step.value("verdict").toString(), step.value("reason").toString())));
        }
    }

    // From here on, everything refers to the last run's report.
    const QJsonArray stepObjects = document.value("steps").toArray();
    const QString overall = document.value("verdict").toString();

    // The JUnit file and the certificate of the last run say the same.
    const JUnitCases junit = readJUnit(scratch->filePath("junit.xml"));
    QVERIFY2(junit.error.isEmpty(), qPrintable(junit.error));
    // The JUnit totals count failed steps. A passed step has no outcome element.
    const int failures = int(verdicts.count(QStringLiteral("fail")));
    QCOMPARE(junit.totals.value("tests"), QString::number(verdicts.size()));
    QCOMPARE(junit.totals.value("failures"), QString::number(failures));
    QCOMPARE(junit.suite.value("name"), QStringLiteral("V1"));
    QCOMPARE(junit.suite.value("tests"), QString::number(verdicts.size()));
    QCOMPARE(junit.suite.value("failures"), QString::number(failures));
    QCOMPARE(junit.properties.value("verdict"), overall);
    QCOMPARE(junit.properties.value("unitSerial"), QStringLiteral("V1"));
    // The length of a SHA-256 digest written as hex.
    QCOMPARE(junit.properties.value("planSha256").size(), 64);
    // pdf%1 with runs substituted is the last run's certificate directory.
    const QStringList pdfs = QDir(scratch->filePath("pdf%1").arg(runs)).entryList({"V1-*.pdf"});
    QCOMPARE(pdfs.size(), 1);
    const QString certificate = pdfText(scratch->filePath("pdf%1/").arg(runs) + pdfs.first());
    const QStringList lines = certificate.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The verdict appears in capitals on a line of its own, for example PASS.
    QVERIFY2(lines.contains(overall.toUpper()), qPrintable(certificate)); // in large type, on a line of its own
    QCOMPARE(junit.names.size(), verdicts.size());
    for (int i = 0; i < verdicts.size(); ++i) {
        const QString title = stepObjects.at(i).toObject().value("title").toString();
        QCOMPARE(junit.names.at(i), title);
        // JUnit marks a failed step "failure". A passing step has no outcome, which readJUnit
        // records as an empty string.
        QCOMPARE(junit.outcomes.at(i), QString::fromLatin1(verdicts.at(i) == QLatin1String("fail") ? "failure" : ""));
        QVERIFY2(certificate.contains(QStringLiteral("Step %1: %2").arg(i + 1).arg(title)), qPrintable(certificate));
    }
    if (!valueName.isEmpty() && verdicts.last() == QLatin1String("fail")) {
        // The failure names the measured value and its limit.
        QVERIFY2(junit.messages.last().contains(valueName) && junit.messages.last().contains(QLatin1String("limit")),
                 qPrintable(junit.messages.last()));
    }

    if (!valueName.isEmpty()) {
        const QJsonArray values = stepObjects.last().toObject().value("values").toArray();
        // Matches by the start of the name, because the full value name can carry more, such as
        // the pressure an exhaust is timed from.
        const auto named = std::find_if(values.begin(), values.end(), [&](const QJsonValue &v) {
            return v.toObject().value("name").toString().startsWith(valueName);
        });
        QVERIFY2(named != values.end(), qPrintable(valueName));
        const double value = named->toObject().value("value").toDouble();
        // Inclusive range check. It also runs for passing rows, so the figure behind a pass is
        // checked as well.
        QVERIFY2(value >= low && value <= high,
                 qPrintable(QStringLiteral("%1: %2, expected %3 to %4").arg(valueName).arg(value).arg(low).arg(high)));
    }
    // Rows that are not accuracy rows give offset and gain as 0 and skip this. Accuracy rows use
    // gain 1 or 1.01 and are always checked, even with offset 0.
    if (offset != 0 || gain != 0) {
        // Every set point's error is what the module's whole-mmHg reading
        // makes of the true pressure the meter shows, and judged by +-3 mmHg.
        const QJsonObject accuracy = stepObjects.first().toObject();
        QCOMPARE(accuracy.value("title").toString(), QStringLiteral("Static accuracy"));
        int judged = 0;
        for (const QJsonValue &v : accuracy.value("points").toArray()) {
            const QJsonObject point = v.toObject();
            if (point.value("setPoint").isNull())
                continue;
            const double p = point.value("setPoint").toDouble();
            // The simulator reads whole mmHg, so the error is the rounded reading minus the true
            // level. For example, at 50 mmHg with gain 1.01 and offset 2, 50.5 + 2 = 52.5 rounds
            // to 53, giving an error of 3.
            const double expected = double(std::lround(p * gain + offset)) - p;
            const double error = point.value("error").toDouble();
            QVERIFY2(std::abs(error - expected) <= 0.1,
                     qPrintable(QStringLiteral("%1 mmHg %2: error %3, expected %4")
                                    .arg(p)
                                    .arg(point.value("rising").toBool() ? "rising" : "falling")
                                    .arg(error)
                                    .arg(expected)));
            ++judged;
        }
        // Seven rising and seven falling set points from simAccuracyStep, all judged.
        QCOMPARE(judged, 14);
        for (const QJsonValue &v : accuracy.value("values").toArray()) {
            const QJsonObject value = v.toObject();
            if (!value.value("name").toString().startsWith(QLatin1String("error at ")))
                continue;
            // Each per-set-point error value must carry its own verdict, pass within ±3 mmHg and
            // fail beyond it, consistent with its value.
            const bool within = std::abs(value.value("value").toDouble()) <= 3;
            QCOMPARE(value.value("verdict").toString(), QString::fromLatin1(within ? "pass" : "fail"));
        }
    }
}

// The module dies in the middle of static accuracy: the run is incomplete
// (exit 8), its reports written, each saying so first.
void TestCliRun::killedModuleLeavesAnIncompleteRun()
{
    SimProcess module;
    // The same calibration levels as faultsOfTheVirtualModule, but with no faults and no fixed
    // measurement values.
    const QString modulePath
        = module.start(QStringList{"--speed", QString::number(simSpeed), "--reference-port"} + simLevels);
    QVERIFY2(!module.meterPath().isEmpty(), "nibp-sim started with its reference port");
    // Static accuracy comes first, so the module dies during it and the leak step never runs.
    const QString plan = writePlan(planText({simAccuracyStep(), simLeakStep()}));
    CliProcess cli({plan, modulePath, "--serial", "K1", "--operator", "Ann", "--station", "B1",
                    "--reference-port", module.meterPath(), "--junit", scratch->filePath("junit.xml"), "--json",
                    scratch->filePath("json"), "--pdf", scratch->filePath("pdf"), "--db",
                    scratch->filePath("records.sqlite")});
    // The prompt for 100 mmHg means the set points before it have already been played.
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains(QLatin1String("K1: set 100 mmHg and hold")), 30000);
    // Killing nibp-sim closes both its module line and its meter line, whichever nibp-cli notices
    // first.
    module.process().kill();
    QTRY_VERIFY_WITH_TIMEOUT(cli.finished(), 20000);
    QVERIFY2(cli.exitCode() == 8, qPrintable(cli.err));
    // The module's line or its meter's, whichever goes first.
    QVERIFY2(cli.out.startsWith(QStringLiteral("K1\t%1\tincomplete\tincomplete: ").arg(modulePath))
                 && cli.out.contains(QLatin1String("line lost")),
             qPrintable(cli.out));

    const QStringList documents = QDir(scratch->filePath("json")).entryList({"K1-*.json"});
    QCOMPARE(documents.size(), 1);
    const QString text = fileText(scratch->filePath("json/") + documents.first());
    // The reason comes first in the document, so the check only searches its first 200 characters
    // for "line lost".
    QVERIFY2(text.startsWith(QLatin1String("{\n    \"incomplete\": \"")) && text.left(200).contains("line lost"),
             qPrintable(text.left(200)));
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    QCOMPARE(object.value("verdict").toString(), QStringLiteral("incomplete"));
    const QJsonArray steps = object.value("steps").toArray();
    QCOMPARE(steps.at(0).toObject().value("verdict").toString(), QStringLiteral("incomplete"));
    // The set points held before the line was lost are kept.
    QVERIFY(!steps.at(0).toObject().value("points").toArray().isEmpty());
    // A step that never started is still listed in the report, marked as not run.
    QCOMPARE(steps.at(1).toObject().value("ran").toBool(), false);
    const QString junit = fileText(scratch->filePath("junit.xml"));
    // The INCOMPLETE comment is the JUnit file's first line, which is where the reason must
    // appear.
    QVERIFY2(junit.startsWith(QLatin1String("<!-- INCOMPLETE: K1: ")) && junit.section(QLatin1Char('\n'), 0, 0).contains("line lost"),
             qPrintable(junit.left(200)));
    const QStringList pdfs = QDir(scratch->filePath("pdf")).entryList({"K1-*.pdf"});
    QCOMPARE(pdfs.size(), 1);
    const QString pdfLine = pdfFirstLine(scratch->filePath("pdf/") + pdfs.first());
    QVERIFY2(pdfLine.startsWith(QLatin1String("INCOMPLETE: ")) && pdfLine.contains(QLatin1String("line lost")),
             qPrintable(pdfLine));
    // The incomplete run is still stored and listed by serial and verdict.
    const auto runs = cliOutput({"report", "--runs", "--db", scratch->filePath("records.sqlite")});
    QVERIFY2(runs.second.contains(QLatin1String("\tK1\t")) && runs.second.contains(QLatin1String("\tincomplete\t")),
             qPrintable(runs.second));
}

void TestCliRun::refused_data()
{
    QTest::addColumn<QByteArray>("planText");
    QTest::addColumn<QStringList>("arguments"); // PLAN stands for the plan file, PTY for a port
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // A plan that is valid on its own, so each row using it is refused only for its arguments.
    const QByteArray leakPlan = planText({leakStep});
    const QStringList who{"--operator", "Ann", "--station", "B1"};
    // Misspelling the key makes the plan parser refuse it, naming the file, the line, the step and
    // the keys it does know.
    QTest::newRow("plan refused with its line")
        << QByteArray(planText({leakStep}).replace("\"maxLeakRate\"", "\"maxLeakRat\""))
        << QStringList{"PLAN", "PTY", "--serial", "S1"} + who << 2
        << "plan.json:6: step 1 (leak): unknown key \"maxLeakRat\" (known: maxLeakRate)";
    // A name that is neither a file nor a shipped plan. The message goes on to list the shipped
    // plans, so only its start is matched.
    QTest::newRow("no such plan") << leakPlan << QStringList{"no-such-plan", "PTY", "--serial", "S1"} + who << 2
                                  << "no plan file \"no-such-plan\" and no shipped plan of that name (shipped: ";
    QTest::newRow("serial missing") << leakPlan << QStringList{"PLAN", "PTY"} + who << 2 << "--serial is required";
    // Two ports but only one serial number.
    QTest::newRow("too few serials") << leakPlan << QStringList{"PLAN", "PTY", "PTY2", "--serial", "S1"} + who << 2
                                     << "2 port(s) but 1 serial number(s)";
    QTest::newRow("serial repeated") << leakPlan << QStringList{"PLAN", "PTY", "PTY2", "--serial", "S1,S1"} + who
                                     << 2 << "a serial number is given twice";
    QTest::newRow("empty serial") << leakPlan << QStringList{"PLAN", "PTY", "PTY2", "--serial", "S1,"} + who << 2
                                  << "--serial has an empty serial number";
    QTest::newRow("no operator") << leakPlan << QStringList{"PLAN", "PTY", "--serial", "S1", "--station", "B1"} << 2
                                 << "--operator is required";
    QTest::newRow("port twice") << leakPlan << QStringList{"PLAN", "PTY", "PTY", "--serial", "S1,S2"} + who << 2
                                << "a port is named twice";
    QTest::newRow("two references")
        << leakPlan
        << QStringList{"PLAN", "PTY", "--serial", "S1", "--reference-typed", "--reference-port", "PTY2"} + who << 2
        << "--reference-port and --reference-typed exclude each other";
    QTest::newRow("format with two groups")
        << leakPlan << QStringList{"PLAN", "PTY", "--serial", "S1", "--reference-format", "(P)=([0-9]+)"} + who << 2
        << "--reference-format: \"(P)=([0-9]+)\" has 2 capture groups";
    QTest::newRow("unit") << leakPlan << QStringList{"PLAN", "PTY", "--serial", "S1", "--reference-unit", "psi"} + who
                          << 2 << "--reference-unit takes mmHg or kPa, not \"psi\"";
    QTest::newRow("due date") << leakPlan
                              << QStringList{"PLAN", "PTY", "--serial", "S1", "--reference-due", "soon"} + who << 2
                              << "--reference-due takes a date";
    QTest::newRow("accuracy without a reference")
        << planText({accuracyStep}) << QStringList{"PLAN", "PTY", "--serial", "S1"} + who << 2
        << "has a static accuracy step: name the reference, --reference-port PORT or --reference-typed";
    // Exit 3 comes from a port that cannot be opened. The argument and plan refusals above it all
    // exit 2.
    QTest::newRow("port missing") << leakPlan
                                  << QStringList{"PLAN", "/dev/nibp-no-such-port", "--serial", "S1"} + who << 3
                                  << "cannot open /dev/nibp-no-such-port";
    // A path under /proc where the store cannot be created, which gives exit 6. The message only
    // has to name the path.
    QTest::newRow("store not writable") << leakPlan
                                        << QStringList{"PLAN", "PTY", "--serial", "S1", "--db",
                                                       "/proc/nibp/records.sqlite"} + who
                                        << 6 << "/proc/nibp/records.sqlite";
    QTest::newRow("reference port missing")
        << leakPlan
        << QStringList{"PLAN", "PTY", "--serial", "S1", "--reference-port", "/dev/nibp-no-meter"} + who << 3
        << "cannot open the reference port /dev/nibp-no-meter";
}

// Refused before anything is sent: the message on standard error, nothing
// on standard output, no command on the line.
void TestCliRun::refused()
{
    QFETCH(QByteArray, planText);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    PtyPair line, line2;
    QVERIFY(line.isValid() && line2.isValid());
    // Even rows that do not use PLAN get a plan file written, so arguments naming it always point
    // at a real file.
    const QString plan = writePlan(planText);
    // The anchored patterns replace only whole arguments, so PTY does not also rewrite PTY2 and no
    // argument merely containing PLAN is touched.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^PLAN$")), plan);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^PTY$")), line.slavePath());
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^PTY2$")), line2.slavePath());
    // Rows without their own --db use the scratch store, so no test touches a record store outside
    // the scratch directory.
    if (!arguments.contains(QLatin1String("--db")))
        arguments << "--db" << scratch->filePath("records.sqlite");
    // The run subcommand is added by CliProcess, so arguments here start at the plan.
    CliProcess cli(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(cli.finished(), 20000);
    QCOMPARE(cli.exitCode(), exitCode);
    QVERIFY2(cli.err.startsWith(QLatin1String("nibp-cli: ")), qPrintable(cli.err));
    QVERIFY2(cli.err.contains(message), qPrintable(cli.err));
    QCOMPARE(cli.out, QString());
    // Nothing has reached the module's side of the first port: the refusal happened before any
    // command was sent.
    QCOMPARE(line.readMaster(), QByteArray());
}

void TestCliRun::runsListingRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("serial without runs") << QStringList{"report", "--serial", "SN1"} << "--serial selects unit runs: add --runs";
    QTest::newRow("export serial without runs") << QStringList{"export", "--serial", "SN1"} << "add --runs";
    QTest::newRow("module id with runs") << QStringList{"export", "--runs", "--module-id", "SN1"}
                                         << "--runs selects a unit by --serial, not --module-id";
    QTest::newRow("plot with runs") << QStringList{"report", "--runs", "--plot", "x.png"}
                                    << "--plot is for measurements, not --runs";
    QTest::newRow("since") << QStringList{"report", "--runs", "--since", "soon"} << "--since takes a date";
}

void TestCliRun::runsListingRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The scratch store is appended to every row, so each refusal comes from the other arguments
    // and not from a missing store.
    const auto result = cliOutput(arguments + QStringList{"--db", scratch->filePath("records.sqlite")});
    // Every listing refusal here exits with 2, the same code as a refused run argument.
    QCOMPARE(result.first, 2);
    QVERIFY2(result.second.contains(message), qPrintable(result.second));
}

void TestCliRun::help()
{
    QProcess process;
    // "help run" prints the run subcommand's usage on standard output.
    process.start(program("nibp-cli"), {"help", "run"});
    QVERIFY(process.waitForFinished(10000));
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(text.startsWith(QLatin1String("Usage: nibp-cli run [options] PLAN PORT...")));
    for (const char *option : {"--serial", "--operator", "--station", "--reference-port", "--reference-format",
                               "--reference-typed", "--reference-instrument", "--reference-due", "--junit", "--json",
                               "--pdf", "--db"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
    // The exit codes are listed once, in the program's own help.
    QVERIFY(text.contains(QLatin1String("Exit codes: see \"nibp-cli --help\".")));
    // The same QProcess is restarted once the first program has finished, this time for the
    // program's general help, where the exit codes are listed.
    process.start(program("nibp-cli"), {"--help"});
    QVERIFY(process.waitForFinished(10000));
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains(QLatin1String("  8  run: a unit run is incomplete")));
}

// Runs the tests without a GUI application, since only processes, files and ptys are involved.
QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_clirun.moc"

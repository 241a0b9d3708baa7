// The reports of a unit run: the JUnit XML read back with QXmlStreamReader
// field by field, the JSON document, and the PDF certificate turned into
// text by pdftotext (poppler-utils).

#include "junitreport.h"
#include "pdfcertificate.h"
#include "reportfiles.h"
#include "runrecordjson.h"
#include "tempfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <map>

namespace {

// Builds a finished leak step with one value judged against an upper limit of 6 and no lower
// limit, and one value that is only shown. It also holds 61 samples at times 2 to 62 s, falling
// from 250 by rate/60 per second. With rate 8.5 the judged value is above 6, which gives runRecord
// its failing unit; with rate 2 it stays under.
StepRecord leakStep(double rate)
{
    StepRecord step;
    step.title = QStringLiteral("Air leakage");
    step.ran = true;
    step.started = 0.5;
    step.ended = 70.5;
    step.result.procedure = QStringLiteral("leak");
    // std::nullopt leaves the lower limit absent. The JUnit check sees this as no "leak
    // rate.lowerLimit" property, and the JSON check as an explicit null.
    step.result.values.push_back(judged(QStringLiteral("leak rate"), rate, QStringLiteral("mmHg/min"),
                                        std::nullopt, 6));
    step.result.values.push_back(shown(QStringLiteral("module error code"), 0, QString()));
    // i runs from 0 to 60 inclusive, giving the 61 samples that jsonReport counts; sample i sits
    // at time 2 + i.
    for (int i = 0; i <= 60; ++i)
        step.result.samples.push_back({2.0 + i, 250 - rate / 60 * i});
    // The line matches the samples exactly. Pressure 250 − rate/60·(t − 2) rearranges to slope
    // −rate/60 and intercept 250 + rate/60·2, so rate 6 gives −0.1 and 250.2. The last two
    // arguments, 4 and 62, are the range the reports print as "from 4.0 s to 62.0 s".
    step.result.line = FittedLine{-rate / 60, 250 + rate / 60 * 2, 4, 62};
    // Called after every value is pushed, so the step's verdict is settled from the complete list.
    settleVerdict(step.result, QString());
    return step;
}

// Builds the accuracy step. When ran is false it returns at once with only the Incomplete verdict
// and the reason, so the step has no points, values or times, and the reports show it as skipped.
StepRecord accuracyStep(double offset, bool ran)
{
    StepRecord step;
    step.title = QStringLiteral("Static accuracy");
    step.ran = ran;
    step.result.procedure = QStringLiteral("static-accuracy");
    if (!ran) {
        step.result.verdict = Verdict::Incomplete;
        step.result.reason = QStringLiteral("not run: interrupted by the operator");
        return step;
    }
    step.started = 71;
    step.ended = 300;
    // The set points go up and back down, so index 2 is the 300 mmHg peak that jsonReport checks.
    // The module reads the set point plus the offset against an exact reference, so every error
    // equals the offset: 1 stays inside −3..3, while 4 fails at all five points.
    for (double p : {0.0, 150.0, 300.0, 150.0, 0.0}) {
        AccuracyPoint point;
        point.module = p + offset;
        point.reference = p;
        point.setPoint = p;
        step.result.points.push_back(point);
        // QString::arg prints a whole double without decimals, giving names such as "error at 150
        // mmHg" that the JUnit check looks up.
        step.result.values.push_back(judged(QStringLiteral("error at %1 mmHg").arg(p), offset,
                                            QStringLiteral("mmHg"), -3, 3));
    }
    settleVerdict(step.result, QString());
    return step;
}

// Assembles one run with fixed setup fields, so every suite and report can be compared with the
// same literals. Only the serial, the leak rate, the offset and whether the run was aborted vary.
RunRecord runRecord(const QString &serial, double leakRate, double offset, bool aborted)
{
    RunRecord record;
    record.setup.unitSerial = serial;
    record.setup.operatorName = QStringLiteral("Zhang Wei");
    record.setup.station = QStringLiteral("Line 2 bench 3");
    record.setup.referenceInstrument = QStringLiteral("DPI 620 SN 4411");
    record.setup.referenceDue = QDate(2027, 1, 31);
    record.setup.softwareVersion = QStringLiteral("1.0.0");
    record.port = QStringLiteral("/dev/ttyUSB0");
    record.planName = QStringLiteral("Production line-end test");
    record.planVersion = QStringLiteral("1.0");
    record.planFile = QStringLiteral("line-end.json");
    // Sixty-four characters, the length of a hexadecimal SHA-256 digest, so the PDF check can find
    // it even when it is wrapped.
    record.planSha256 = QString(64, QLatin1Char('a'));
    record.start = QDateTime(QDate(2026, 3, 1), QTime(8, 15), Qt::UTC);
    // The run lasts 301 s, which the JUnit suite reports as its time attribute.
    record.end = record.start.addSecs(301);
    record.steps.push_back(leakStep(leakRate));
    // An aborted run carries the reason at record level and keeps the accuracy step as not run. It
    // therefore still has two steps, and the JUnit totals count both.
    if (aborted) {
        record.incompleteReason = QStringLiteral("interrupted by the operator");
        record.steps.push_back(accuracyStep(offset, false));
    } else {
        record.steps.push_back(accuracyStep(offset, true));
    }
    // Computed last, once both steps are in the record.
    record.verdict = overallVerdict(record);
    return record;
}

// One testcase element as parsed. verdictElement stays empty for a passing case, and properties
// collects every property element met after the testcase began.
struct Case
{
    QString name;
    QString classname;
    QString verdictElement; // "", "failure", "error", "skipped"
    QString message;
    std::map<QString, QString> properties;
};

struct Suite
{
    std::map<QString, QString> attributes;
    std::map<QString, QString> properties;
    std::vector<Case> cases;
};

// comments holds only the comments seen before the first testsuite. error holds the reader's
// message, and is empty when the document parsed to its end.
struct Parsed
{
    QStringList comments;
    std::map<QString, QString> attributes;
    std::vector<Suite> suites;
    QString error;
};

// A repeated attribute name keeps its last value.
std::map<QString, QString> attributes(const QXmlStreamReader &xml)
{
    std::map<QString, QString> map;
    for (const QXmlStreamAttribute &a : xml.attributes())
        map[a.name().toString()] = a.value().toString();
    return map;
}

// Walks the document once, keeping pointers to the latest suite and testcase. Each pointer is
// taken right after its emplace_back, because a later emplace_back into the same vector may move
// the elements. Lookups use at(), so a testcase or property missing a required attribute throws
// std::out_of_range instead of yielding an empty field.
Parsed parse(const QByteArray &text)
{
    Parsed parsed;
    QXmlStreamReader xml(text);
    Suite *suite = nullptr;
    Case *testcase = nullptr;
    // atEnd also becomes true on a reader error, which is then reported through hasError below.
    while (!xml.atEnd()) {
        xml.readNext();
        // Once a suite has started, comments are ignored, so a comment inside a suite cannot pass
        // for the incomplete-run banner.
        if (xml.isComment() && !suite)
            parsed.comments << xml.text().toString().trimmed();
        if (!xml.isStartElement())
            continue;
        const QStringRef name = xml.name();
        if (name == QLatin1String("testsuites")) {
            parsed.attributes = attributes(xml);
        } else if (name == QLatin1String("testsuite")) {
            parsed.suites.emplace_back();
            suite = &parsed.suites.back();
            suite->attributes = attributes(xml);
            // Reset so that properties following the suite start go to the suite, not to a
            // testcase of the previous suite.
            testcase = nullptr;
        } else if (name == QLatin1String("testcase") && suite) {
            suite->cases.emplace_back();
            testcase = &suite->cases.back();
            const auto a = attributes(xml);
            testcase->name = a.at(QStringLiteral("name"));
            testcase->classname = a.at(QStringLiteral("classname"));
        } else if (name == QLatin1String("property") && suite) {
            // End elements are not tracked. A property therefore belongs to the most recent
            // testcase of the current suite, or to the suite itself while no testcase has started.
            const auto a = attributes(xml);
            (testcase ? testcase->properties : suite->properties)[a.at(QStringLiteral("name"))]
                = a.at(QStringLiteral("value"));
        } else if ((name == QLatin1String("failure") || name == QLatin1String("error")
                    || name == QLatin1String("skipped"))
                   && testcase) {
            testcase->verdictElement = name.toString();
            // operator[] on the copied map yields an empty message when the element has no message
            // attribute, where at() would throw.
            testcase->message = attributes(xml)[QStringLiteral("message")];
        }
    }
    if (xml.hasError())
        parsed.error = xml.errorString();
    return parsed;
}

} // namespace

class TestBenchReports : public QObject
{
    Q_OBJECT

private slots:
    void junitFieldByField();
    void junitOfAnEmptyRunList();
    void jsonReport();
    void pdfCertificate_data();
    void pdfCertificate();
    void unwritablePlaces();
};

// Three runs cover every verdict the suites and cases can carry: a pass (rate 2, offset 1), a
// double failure (rate 8.5 above 6, offset 4 beyond ±3) and an aborted run.
void TestBenchReports::junitFieldByField()
{
    const std::vector<RunRecord> records{runRecord(QStringLiteral("SN-PASS"), 2, 1, false),
                                         runRecord(QStringLiteral("SN-FAIL"), 8.5, 4, false),
                                         runRecord(QStringLiteral("SN-STOP"), 2, 0, true)};
    const QByteArray text = junitXml(records);
    // An incomplete run says so on the first line.
    QVERIFY2(text.startsWith("<!-- INCOMPLETE: SN-STOP: interrupted by the operator -->"), text.left(200).constData());
    // Parsing must succeed before any field is compared, since the later at() calls would throw on
    // a truncated document.
    const Parsed parsed = parse(text);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(parsed.comments, QStringList{"INCOMPLETE: SN-STOP: interrupted by the operator"});

    QCOMPARE(parsed.attributes.at("name"), QStringLiteral("Production line-end test"));
    // Three runs of two steps make 6 tests. The failing run fails both of its steps, giving 2
    // failures, and the aborted run's unrun step is the 1 skipped.
    QCOMPARE(parsed.attributes.at("tests"), QStringLiteral("6"));
    QCOMPARE(parsed.attributes.at("failures"), QStringLiteral("2"));
    QCOMPARE(parsed.attributes.at("errors"), QStringLiteral("0"));
    QCOMPARE(parsed.attributes.at("skipped"), QStringLiteral("1"));
    QCOMPARE(parsed.suites.size(), std::size_t(3));

    // Every suite carries the run's data.
    for (std::size_t i = 0; i < 3; ++i) {
        const Suite &suite = parsed.suites[i];
        QCOMPARE(suite.attributes.at("name"), records[i].setup.unitSerial);
        // The start time in UTC, in whole seconds, with a trailing Z.
        QCOMPARE(suite.attributes.at("timestamp"), QStringLiteral("2026-03-01T08:15:00Z"));
        QCOMPARE(suite.attributes.at("hostname"), QStringLiteral("Line 2 bench 3"));
        QCOMPARE(suite.attributes.at("time"), QStringLiteral("301"));
        QCOMPARE(suite.properties.at("unitSerial"), records[i].setup.unitSerial);
        QCOMPARE(suite.properties.at("operator"), QStringLiteral("Zhang Wei"));
        QCOMPARE(suite.properties.at("station"), QStringLiteral("Line 2 bench 3"));
        QCOMPARE(suite.properties.at("referenceInstrument"), QStringLiteral("DPI 620 SN 4411"));
        QCOMPARE(suite.properties.at("referenceDue"), QStringLiteral("2027-01-31"));
        QCOMPARE(suite.properties.at("softwareVersion"), QStringLiteral("1.0.0"));
        QCOMPARE(suite.properties.at("planName"), QStringLiteral("Production line-end test"));
        QCOMPARE(suite.properties.at("planSha256"), QString(64, QLatin1Char('a')));
        QCOMPARE(suite.properties.at("port"), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(suite.cases.size(), std::size_t(2));
        QCOMPARE(suite.cases[0].name, QStringLiteral("Air leakage"));
        // The classname is the unit serial, a dot, then the step's procedure name.
        QCOMPARE(suite.cases[0].classname, records[i].setup.unitSerial + QStringLiteral(".leak"));
        QCOMPARE(suite.cases[1].name, QStringLiteral("Static accuracy"));
    }
    QCOMPARE(parsed.suites[0].properties.at("verdict"), QStringLiteral("pass"));
    // The incomplete property is written only for incomplete runs.
    QCOMPARE(parsed.suites[0].properties.count("incomplete"), std::size_t(0));
    QCOMPARE(parsed.suites[1].properties.at("verdict"), QStringLiteral("fail"));
    QCOMPARE(parsed.suites[2].properties.at("verdict"), QStringLiteral("incomplete"));
    QCOMPARE(parsed.suites[2].properties.at("incomplete"), QStringLiteral("interrupted by the operator"));
    QCOMPARE(parsed.suites[1].attributes.at("failures"), QStringLiteral("2"));
    QCOMPARE(parsed.suites[2].attributes.at("skipped"), QStringLiteral("1"));

    // Values, units, limits and verdicts of a step.
    const Case &passed = parsed.suites[0].cases[0];
    // A passing case has none of the failure, error or skipped children.
    QCOMPARE(passed.verdictElement, QString());
    // Values are written as plain numbers, so 2.0 appears as "2".
    QCOMPARE(passed.properties.at("leak rate"), QStringLiteral("2"));
    QCOMPARE(passed.properties.at("leak rate.unit"), QStringLiteral("mmHg/min"));
    QCOMPARE(passed.properties.at("leak rate.upperLimit"), QStringLiteral("6"));
    QCOMPARE(passed.properties.count("leak rate.lowerLimit"), std::size_t(0));
    QCOMPARE(passed.properties.at("leak rate.verdict"), QStringLiteral("pass"));
    QCOMPARE(passed.properties.at("module error code.verdict"), QStringLiteral("shown"));
    QCOMPARE(parsed.suites[0].cases[1].properties.at("error at 150 mmHg.lowerLimit"), QStringLiteral("-3"));

    // A failure names the measured value and the limit.
    const Case &leaking = parsed.suites[1].cases[0];
    QCOMPARE(leaking.verdictElement, QStringLiteral("failure"));
    // A one-sided limit reads "at most" followed by the upper limit and its unit.
    QCOMPARE(leaking.message, QStringLiteral("leak rate 8.5 mmHg/min, limit at most 6 mmHg/min"));
    QCOMPARE(leaking.properties.at("leak rate.verdict"), QStringLiteral("fail"));
    const Case &inaccurate = parsed.suites[1].cases[1];
    QCOMPARE(inaccurate.verdictElement, QStringLiteral("failure"));
    // Failing values are joined with "; ", and a two-sided limit reads "lower to upper". Only the
    // start is compared, since all five points fail.
    QVERIFY2(inaccurate.message.startsWith("error at 0 mmHg 4 mmHg, limit -3 to 3 mmHg; error at 150 mmHg 4 mmHg"),
             qPrintable(inaccurate.message));

    // A step the aborted run never reached is skipped, with the reason.
    const Case &notRun = parsed.suites[2].cases[1];
    QCOMPARE(notRun.verdictElement, QStringLiteral("skipped"));
    QCOMPARE(notRun.message, QStringLiteral("not run: interrupted by the operator"));
    // The aborted run's leak step did run and passed, so only its second case is skipped.
    QCOMPARE(parsed.suites[2].cases[0].verdictElement, QString());
}

// An empty run list still gives a well-formed document, with a zero test count and no suites.
void TestBenchReports::junitOfAnEmptyRunList()
{
    const Parsed parsed = parse(junitXml({}));
    QVERIFY(parsed.error.isEmpty());
    QCOMPARE(parsed.attributes.at("tests"), QStringLiteral("0"));
    QVERIFY(parsed.suites.empty());
}

void TestBenchReports::jsonReport()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RunRecord record = runRecord(QStringLiteral("SN/7 x"), 8.5, 0, false);
    QString path, error;
    QVERIFY2(writeJsonReport(record, dir.filePath("json"), &path, &error), qPrintable(error));
    // The slash and the space in the serial become underscores, followed by the compact UTC start
    // time, so a serial cannot add folders to the path.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("SN_7_x-20260301T081500Z.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Pins the indented layout, and that the incomplete flag is the first key, not only the parsed
    // content.
    QVERIFY2(text.startsWith("{\n    \"incomplete\": false,"), text.left(80).constData());
    QJsonParseError parseError;
    const QJsonObject object = QJsonDocument::fromJson(text, &parseError).object();
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QCOMPARE(object.value("unitSerial").toString(), QStringLiteral("SN/7 x"));
    QCOMPARE(object.value("operator").toString(), QStringLiteral("Zhang Wei"));
    QCOMPARE(object.value("referenceDue").toString(), QStringLiteral("2027-01-31"));
    QCOMPARE(object.value("plan").toObject().value("sha256").toString(), QString(64, QLatin1Char('a')));
    // Unlike the JUnit timestamp, the JSON start keeps its milliseconds.
    QCOMPARE(object.value("start").toString(), QStringLiteral("2026-03-01T08:15:00.000Z"));
    QCOMPARE(object.value("verdict").toString(), QStringLiteral("fail"));
    const QJsonObject leak = object.value("steps").toArray().at(0).toObject();
    QCOMPARE(leak.value("verdict").toString(), QStringLiteral("fail"));
    const QJsonObject rate = leak.value("values").toArray().at(0).toObject();
    QCOMPARE(rate.value("value").toDouble(), 8.5);
    QCOMPARE(rate.value("upperLimit").toDouble(), 6.0);
    // isNull is false for a missing key, so this check requires an explicit null for the absent
    // lower limit.
    QVERIFY(rate.value("lowerLimit").isNull());
    QCOMPARE(leak.value("samples").toArray().size(), 61);
    QCOMPARE(leak.value("line").toObject().value("to").toDouble(), 62.0);
    const QJsonArray points = object.value("steps").toArray().at(1).toObject().value("points").toArray();
    QCOMPARE(points.size(), 5);
    QCOMPARE(points.at(2).toObject().value("setPoint").toDouble(), 300.0);
}

// Each row gives the first text line expected in the certificate and the verdict word printed on a
// line of its own.
void TestBenchReports::pdfCertificate_data()
{
    QTest::addColumn<double>("leakRate");
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("pass") << 2.0 << 1.0 << false << "Test certificate" << "PASS";
    QTest::newRow("fail") << 8.5 << 1.0 << false << "Test certificate" << "FAIL";
    QTest::newRow("incomplete") << 2.0 << 0.0 << true << "INCOMPLETE: interrupted by the operator"
                                << "INCOMPLETE";
}

void TestBenchReports::pdfCertificate()
{
    QFETCH(double, leakRate);
    QFETCH(double, offset);
    QFETCH(bool, aborted);
    QFETCH(QString, firstLine);
    QFETCH(QString, verdict);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RunRecord record = runRecord(QStringLiteral("SN-42"), leakRate, offset, aborted);
    QString path, error;
    QVERIFY2(writePdfCertificateInto(record, dir.path(), &path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must begin with the PDF signature before its text is examined.
    QVERIFY(file.read(5) == "%PDF-");

    // pdfText is asked to keep the layout, so the certificate's lines survive as text lines; the
    // split drops the empty ones.
    const QString text = pdfText(path, /*layout=*/true);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.first().trimmed() == firstLine, qPrintable(text.left(300)));
    // The verdict in large type stands on a line of its own.
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.trimmed() == verdict; }),
             qPrintable(text));
    for (const QString &expected :
         {QStringLiteral("SN-42"), QStringLiteral("Zhang Wei"), QStringLiteral("Line 2 bench 3"),
          QStringLiteral("DPI 620 SN 4411"), QStringLiteral("2027-01-31"), QStringLiteral("Production line-end test"),
          QStringLiteral("Step 1: Air leakage"), QStringLiteral("Step 2: Static accuracy"),
          QStringLiteral("2026-03-01 08:15:00")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" missing in:\n") + text));
    // The plan hash, possibly broken over two lines.
    QVERIFY(QString(text).remove(QRegularExpression(QStringLiteral("\\s"))).contains(QString(64, QLatin1Char('a'))));
    // The plots with their titles: the leak hold always, the accuracy errors when measured.
    QVERIFY(text.contains(QStringLiteral("Air leakage: cuff pressure during the hold")));
    // The accuracy plot appears only when that step ran, so it is missing exactly in the aborted
    // row.
    QCOMPARE(text.contains(QStringLiteral("Static accuracy: error against pressure")), !aborted);
    QVERIFY(text.contains(QStringLiteral("fitted line from 4.0 s to 62.0 s")));
}

// A plain file named "file" makes every path beneath it impossible to create, whatever the
// permissions. The writers must therefore fail and name the path they tried.
void TestBenchReports::unwritablePlaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RunRecord record = runRecord(QStringLiteral("SN-1"), 2, 0, false);
    QString error;
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!writeJUnitReport({record}, dir.filePath("file/junit.xml"), &error));
    QVERIFY2(error.contains(QLatin1String("junit.xml")), qPrintable(error));
    QString path;
    QVERIFY(!writeJsonReport(record, dir.filePath("file/sub"), &path, &error));
    QVERIFY2(error.contains(QLatin1String("file/sub")), qPrintable(error));
    // Only the failure is checked here; the error text is not inspected.
    QVERIFY(!writePdfCertificateInto(record, dir.filePath("file/sub"), &path, &error));
}

QTEST_MAIN(TestBenchReports)
#include "tst_benchreports.moc"

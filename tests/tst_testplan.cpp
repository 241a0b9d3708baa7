// The test plan file: the shipped plans, what a plan holds once read, and
// every kind of mistake refused with its file and line.

#include "testplan.h"

#include <QtTest>

#include <QFile>

namespace {

// A plan with one step of each procedure, every parameter and limit given.
const char basePlan[] = R"({
  "name": "Bench plan",
  "version": "2.1",
  "steps": [
    {
      "procedure": "leak",
      "timeout": 100,
      "settlingTime": 3,
      "fitTime": 30,
      "minimumFitTime": 10,
      "minimumHoldPressure": 180,
      "limits": { "maxLeakRate": 4 }
    },
    {
      "procedure": "static-accuracy",
      "title": "Linearity",
      "timeout": 900,
      "rising": [0, 100,
                 200],
      "falling": [200, 100, 0],
      "window": 2,
      "tolerance": 1,
      "matchRange": 8,
      "limits": { "maxError": 2.5 }
    },
    {
      "procedure": "measurement",
      "timeout": 240,
      "deflatedPressure": 10,
      "checks": ["overpressure", "inflation-time", "rapid-exhaust"],
      "minimumStartPressure": 120,
      "endAtPressure": 160,
      "limits": {
        "maxPressure": 290,
        "maxReleaseTime": 3.5,
        "maxInflationTime": 170,
        "maxExhaustTime": 9
      }
    },
    {
      "procedure": "repeatability",
      "timeout": 1200,
      "count": 8,
      "interval": 4,
      "limits": { "maxSd": 2, "maxPulseSd": 4 }
    }
  ]
}
)";

// Gives the error's toString() text when parsing failed and an empty string otherwise, so a
// QVERIFY2 on a plan that should have been accepted prints the file:line: message of the refusal.
QString errorOf(const std::variant<TestPlan, PlanError> &parsed)
{
    return std::holds_alternative<PlanError>(parsed) ? std::get<PlanError>(parsed).toString() : QString();
}

// A file that cannot be opened yields an empty QByteArray rather than a failure, and callers
// compare the bytes they get.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

// A Qt Test case: each private slot is one test, and each slot ending in _data supplies the rows
// for the slot of the same name, which then runs once per row.
class TestTestPlan : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryValue();
    void refused_data();
    void refused();
    void refusedWhole_data();
    void refusedWhole();
    void defaultsOfOmittedParameters();
    void hashOfTheExactBytes();
    void shippedPlans_data();
    void shippedPlans();
    void unreadableFile();
};

// Parses basePlan and checks each field that reaches the plan, its steps and their settings, and
// that the steps can be turned into procedures.
void TestTestPlan::readsEveryValue()
{
    const auto parsed = TestPlan::parse(basePlan, QStringLiteral("bench.json"));
    QVERIFY2(std::holds_alternative<TestPlan>(parsed), qPrintable(errorOf(parsed)));
    const TestPlan &plan = std::get<TestPlan>(parsed);
    QCOMPARE(plan.name, QStringLiteral("Bench plan"));
    QCOMPARE(plan.version, QStringLiteral("2.1"));
    QCOMPARE(plan.fileName, QStringLiteral("bench.json"));
    QCOMPARE(plan.steps.size(), std::size_t(4));

    const PlanStep &leakStep = plan.steps[0];
    QCOMPARE(leakStep.procedure, QStringLiteral("leak"));
    // The leak step has no "title", so its title is its procedure name.
    QCOMPARE(leakStep.title, QStringLiteral("leak"));
    QCOMPARE(leakStep.line, 5);
    QCOMPARE(leakStep.timeout, 100.0);
    // std::get throws if the settings hold another alternative, so this also checks that a leak
    // step yields LeakSettings.
    const auto &leak = std::get<LeakSettings>(leakStep.settings);
    QCOMPARE(leak.settlingTime, 3.0);
    QCOMPARE(leak.fitTime, 30.0);
    QCOMPARE(leak.minimumFitTime, 10.0);
    QCOMPARE(leak.minimumHoldPressure, 180.0);
    // The limit given inside "limits" is stored flat beside the parameters.
    QCOMPARE(leak.maxLeakRate, 4.0);

    const PlanStep &accuracyStep = plan.steps[1];
    QCOMPARE(accuracyStep.title, QStringLiteral("Linearity"));
    QCOMPARE(accuracyStep.line, 14);
    const auto &accuracy = std::get<StaticAccuracySettings>(accuracyStep.settings);
    // The "rising" array is split over two source lines and is still read in order.
    QCOMPARE(accuracy.rising, (std::vector<double>{0, 100, 200}));
    QCOMPARE(accuracy.falling, (std::vector<double>{200, 100, 0}));
    QCOMPARE(accuracy.window, 2.0);
    QCOMPARE(accuracy.tolerance, 1.0);
    QCOMPARE(accuracy.matchRange, 8.0);
    QCOMPARE(accuracy.maxError, 2.5);

    const auto &m = std::get<MeasurementStepSettings>(plan.steps[2].settings);
    QCOMPARE(plan.steps[2].timeout, 240.0);
    QCOMPARE(m.deflatedPressure, 10.0);
    // Each check named in "checks" gives an engaged optional, and the step-level parameters
    // minimumStartPressure and endAtPressure end up inside the rapid-exhaust check.
    QVERIFY(m.overpressure && m.inflationTime && m.rapidExhaust);
    QCOMPARE(m.overpressure->maxPressure, 290.0);
    QCOMPARE(m.overpressure->maxReleaseTime, 3.5);
    QCOMPARE(m.inflationTime->maxInflationTime, 170.0);
    QCOMPARE(m.rapidExhaust->maxExhaustTime, 9.0);
    QCOMPARE(m.rapidExhaust->minimumStartPressure, 120.0);
    QCOMPARE(m.rapidExhaust->endAtPressure, std::optional<double>(160));

    const auto &repeat = std::get<RepeatabilitySettings>(plan.steps[3].settings);
    QCOMPARE(repeat.count, 8);
    QCOMPARE(repeat.interval, 4.0);
    QCOMPARE(repeat.maxSd, 2.0);
    QCOMPARE(repeat.maxPulseSd, 4.0);

    const QStringList names{"leak", "static-accuracy", "measurement", "repeatability"};
    // makeProcedure builds one procedure per step, and its name() matches the step's procedure
    // string, in plan order.
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const std::unique_ptr<Procedure> p = makeProcedure(plan.steps[i]);
        QVERIFY(p);
        QCOMPARE(p->name(), names[int(i)]);
    }
    // The limits reach the procedures.
    const auto accuracyProcedure = makeProcedure(accuracyStep);
    // The static_cast relies on a static-accuracy step producing a StaticAccuracyAnalysis; the
    // check shows maxError 2.5 from the plan reaches its settings.
    QCOMPARE(static_cast<StaticAccuracyAnalysis &>(*accuracyProcedure).settings().maxError, 2.5);
}

// Each row makes a broken plan by replacing one unique piece of basePlan, `from`, with `to`, and
// gives the start of the message expected and the line it must be reported on.
void TestTestPlan::refused_data()
{
    QTest::addColumn<QString>("from");  // replaced in the base plan...
    QTest::addColumn<QString>("to");    // ...by this
    QTest::addColumn<int>("line");      // 0: the line where `to` begins
    QTest::addColumn<QString>("message");

    // A syntax error is placed where the parser noticed it: after a missing
    // comma, at the next key; in an unterminated string, where the string
    // (running on to the next quote) leaves the parser lost.
    QTest::newRow("syntax: missing comma")
        << "\"timeout\": 100," << "\"timeout\": 100" << 8 << "not valid JSON: ";
    QTest::newRow("syntax: unterminated string")
        << "\"Linearity\"," << "\"Linearity," << 17 << "not valid JSON: ";
    QTest::newRow("syntax: trailing garbage")
        << "  ]\n}\n" << "  ]\n}\n}\n" << 49 << "not valid JSON: ";
    QTest::newRow("unknown key in a step")
        << "\"window\": 2," << "\"windw\": 2," << 0
        << "step 2 (static-accuracy): unknown key \"windw\" (known: ";
    // Keys inside "limits" are checked against the known limits as well as the step's own keys.
    QTest::newRow("unknown key among the limits")
        << "{ \"maxError\": 2.5 }" << "{ \"maxError\": 2.5, \"maxErorr\": 3 }" << 0
        << "step 2 (static-accuracy): unknown key \"maxErorr\"";
    QTest::newRow("unknown key at the top")
        << "\"version\": \"2.1\"," << "\"version\": \"2.1\", \"author\": \"x\"," << 0
        << "the plan: unknown key \"author\"";
    // An empty limits object names the first missing limit.
    QTest::newRow("missing limit")
        << "{ \"maxLeakRate\": 4 }" << "{ }" << 0 << "step 1 (leak): missing limit \"maxLeakRate\"";
    // A misspelled limit is reported as an unknown key, not as the limit it was meant to be.
    QTest::newRow("missing limit of a check")
        << "\"maxExhaustTime\": 9\n" << "\"maxExhaustTimes\": 9\n" << 0
        << "step 3 (measurement): unknown key \"maxExhaustTimes\"";
    // The step's first line when its limits are missing altogether.
    QTest::newRow("limits missing altogether")
        << ",\n      \"limits\": { \"maxSd\": 2, \"maxPulseSd\": 4 }" << "" << 40
        << "step 4 (repeatability): missing \"limits\" (maxSd, maxPulseSd)";
    // With one of two limits given, the message names the one left out.
    QTest::newRow("one of two limits missing")
        << "{ \"maxSd\": 2, \"maxPulseSd\": 4 }" << "{ \"maxSd\": 2 }" << 0
        << "step 4 (repeatability): missing limit \"maxPulseSd\"";
    // A negative time is reported with its value and the unit s.
    QTest::newRow("negative time")
        << "\"settlingTime\": 3," << "\"settlingTime\": -3," << 0
        << "step 1 (leak): \"settlingTime\" is a negative time (-3 s)";
    // Another step has a timeout too: the line is this step's.
    QTest::newRow("negative timeout in the third step")
        << "\"timeout\": 240," << "\"timeout\": -1," << 0
        << "step 3 (measurement): \"timeout\" is a negative time (-1 s)";
    // Times among the limits are checked the same way as step parameters.
    QTest::newRow("negative limit time")
        << "\"maxReleaseTime\": 3.5," << "\"maxReleaseTime\": -0.5," << 0
        << "step 3 (measurement): \"maxReleaseTime\" is a negative time (-0.5 s)";
    // Zero is not negative, yet a window of 0 is refused: it must be strictly positive.
    QTest::newRow("zero window") << "\"window\": 2," << "\"window\": 0," << 0
                                 << "step 2 (static-accuracy): \"window\" must be longer than 0 s";
    QTest::newRow("set point above 300 on a later line")
        << "                 200]," << "                 320]," << 0
        << "step 2 (static-accuracy): set point 3 in \"rising\" is 320 mmHg, outside 0-300 mmHg";
    QTest::newRow("negative set point")
        << "\"falling\": [200, 100, 0]" << "\"falling\": [200, 100, -5]" << 0
        << "step 2 (static-accuracy): set point 3 in \"falling\" is -5 mmHg, outside 0-300 mmHg";
    // A quoted number among the set points makes the whole array refused.
    QTest::newRow("set point not a number")
        << "\"falling\": [200, 100, 0]" << "\"falling\": [200, \"100\", 0]" << 0
        << "step 2 (static-accuracy): set points in \"falling\" must be numbers";
    // endAtPressure keeps to the same 0-300 mmHg range as the set points.
    QTest::newRow("end pressure out of range")
        << "\"endAtPressure\": 160," << "\"endAtPressure\": 400," << 0
        << "step 3 (measurement): \"endAtPressure\" is 400 mmHg, outside 0-300 mmHg";
    // A number written as a string is not converted.
    QTest::newRow("number as a string") << "\"fitTime\": 30," << "\"fitTime\": \"30\"," << 0
                                        << "step 1 (leak): \"fitTime\" must be a number";
    // The procedure is unknown, so the message names the step by number alone.
    QTest::newRow("unknown procedure") << "\"procedure\": \"repeatability\"," << "\"procedure\": \"repeat\"," << 0
                                       << "step 4: unknown procedure \"repeat\"";
    QTest::newRow("step without procedure")
        << "      \"procedure\": \"leak\",\n" << "" << 5 << "step 1: missing \"procedure\"";
    // The repeated key is named by path, steps[1].tolerance, with a zero-based index, while other
    // messages count steps from 1 ("step 2").
    QTest::newRow("repeated key") << "\"tolerance\": 1," << "\"tolerance\": 1, \"tolerance\": 2," << 0
                                  << "the key \"steps[1].tolerance\" appears twice";
    // A count of 1 falls below the allowed range 2 to 1000.
    QTest::newRow("count below 2") << "\"count\": 8," << "\"count\": 1," << 0
                                   << "step 4 (repeatability): \"count\" must be a whole number from 2 to 1000";
    // The prefix compared stops at "whole number", which both count messages share.
    QTest::newRow("count not whole") << "\"count\": 8," << "\"count\": 8.5," << 0
                                     << "step 4 (repeatability): \"count\" must be a whole number";
    QTest::newRow("limit of a check not named")
        << "\"checks\": [\"overpressure\", \"inflation-time\", \"rapid-exhaust\"],"
        << "\"checks\": [\"overpressure\", \"rapid-exhaust\"]," << 36
        << "step 3 (measurement): the limit \"maxInflationTime\" belongs to the check \"inflation-time\"";
    // leak is a procedure name but not a check name.
    QTest::newRow("unknown check")
        << "\"checks\": [\"overpressure\", \"inflation-time\", \"rapid-exhaust\"],"
        << "\"checks\": [\"overpressure\", \"inflation-time\", \"rapid-exhaust\", \"leak\"]," << 0
        << "step 3 (measurement): unknown check \"leak\"";
    QTest::newRow("fit shorter than its minimum") << "\"fitTime\": 30," << "\"fitTime\": 5," << 10
                                                   << "step 1 (leak): \"minimumFitTime\" (10 s) is longer than";
    // A name of only spaces counts as empty.
    QTest::newRow("empty name") << "\"name\": \"Bench plan\"," << "\"name\": \"  \"," << 0
                                << "the plan: \"name\" must be a non-empty string";
}

// Applies one row of refused_data to basePlan and checks that the plan is refused with the
// expected file, line, message and formatted text.
void TestTestPlan::refused()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, line);
    QFETCH(QString, message);

    QString text = QString::fromUtf8(basePlan);
    const int at = text.indexOf(from);
    QVERIFY2(at >= 0, qPrintable(from));
    // Searching again from at + 1 proves `from` occurs once, so the edit lands where the row
    // means.
    QVERIFY2(text.indexOf(from, at + 1) < 0, "the text to replace is not unique");
    text.replace(at, from.size(), to);
    if (line == 0)
        line = text.left(at).count(QLatin1Char('\n')) + 1;

    const auto parsed = TestPlan::parse(text.toUtf8(), QStringLiteral("bench.json"));
    QVERIFY2(std::holds_alternative<PlanError>(parsed), "the plan was accepted");
    const PlanError &error = std::get<PlanError>(parsed);
    QCOMPARE(error.fileName, QStringLiteral("bench.json"));
    // Only the start is compared, since messages may go on with parser text or the list of known
    // keys.
    QVERIFY2(error.message.startsWith(message), qPrintable(error.message));
    QVERIFY2(error.line == line, qPrintable(QStringLiteral("line %1, expected %2: %3")
                                                .arg(error.line).arg(line).arg(error.message)));
    // toString() puts the file name and line before the message, separated by colons.
    QCOMPARE(error.toString(), QStringLiteral("bench.json:%1: %2").arg(line).arg(error.message));
}

// Rows of whole documents that an edit of basePlan cannot produce, each with the line and start of
// message expected.
void TestTestPlan::refusedWhole_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty file") << QByteArray() << 1 << "not valid JSON: ";
    QTest::newRow("an array") << QByteArray("[\n]\n") << 1 << "a plan is a JSON object";
    QTest::newRow("no steps") << QByteArray("{\"name\": \"n\",\n \"version\": \"1\",\n \"steps\": []}") << 3
                              << "the plan has no steps";
    QTest::newRow("steps missing") << QByteArray("{\"name\": \"n\",\n \"version\": \"1\"}") << 1
                                   << "the plan has no \"steps\"";
    // Here the steps are empty too, yet the missing version is reported, so the top-level keys are
    // checked before the steps.
    QTest::newRow("version missing") << QByteArray("{\"name\": \"n\",\n \"steps\": []}") << 1
                                     << "the plan: missing \"version\"";
    QTest::newRow("version a number") << QByteArray("{\"name\": \"n\",\n \"version\": 1,\n \"steps\": []}") << 2
                                      << "the plan: \"version\" must be a non-empty string";
    QTest::newRow("a step that is no object")
        << QByteArray("{\"name\": \"n\", \"version\": \"1\", \"steps\": [\n\n 3]}") << 3 << "step 1 must be an object";
}

void TestTestPlan::refusedWhole()
{
    QFETCH(QByteArray, json);
    QFETCH(int, line);
    QFETCH(QString, message);
    const auto parsed = TestPlan::parse(json, QStringLiteral("x.json"));
    QVERIFY(std::holds_alternative<PlanError>(parsed));
    const PlanError &error = std::get<PlanError>(parsed);
    QVERIFY2(error.message.startsWith(message), qPrintable(error.message));
    QCOMPARE(error.line, line);
}

// Parses a plan giving only procedures and limits, and checks the default of each omitted
// parameter.
void TestTestPlan::defaultsOfOmittedParameters()
{
    // Parameters may be left out (their defaults are documented); limits
    // may not.
    const QByteArray json = R"({"name": "n", "version": "1", "steps": [
        {"procedure": "leak", "limits": {"maxLeakRate": 6}},
        {"procedure": "static-accuracy", "limits": {"maxError": 3}},
        {"procedure": "measurement", "checks": ["rapid-exhaust"], "endAtPressure": null,
         "limits": {"maxExhaustTime": 10}},
        {"procedure": "repeatability", "limits": {"maxSd": 3, "maxPulseSd": 3}}]})";
    // "endAtPressure": null is accepted and leaves the optional empty, as checked further down.
    const auto parsed = TestPlan::parse(json, QStringLiteral("short.json"));
    QVERIFY2(std::holds_alternative<TestPlan>(parsed), qPrintable(errorOf(parsed)));
    const TestPlan &plan = std::get<TestPlan>(parsed);
    QCOMPARE(plan.steps[0].timeout, 120.0);
    QCOMPARE(std::get<LeakSettings>(plan.steps[0].settings).settlingTime, 2.0);
    QCOMPARE(std::get<LeakSettings>(plan.steps[0].settings).fitTime, 60.0);
    QCOMPARE(std::get<LeakSettings>(plan.steps[0].settings).minimumFitTime, 5.0);
    QCOMPARE(std::get<LeakSettings>(plan.steps[0].settings).minimumHoldPressure, 200.0);
    const auto &accuracy = std::get<StaticAccuracySettings>(plan.steps[1].settings);
    // Only the total of the default set points, 14, is checked, not how they are split between
    // rising and falling.
    QCOMPARE(accuracy.rising.size() + accuracy.falling.size(), std::size_t(14));
    QCOMPARE(accuracy.window, 3.0);
    QCOMPARE(accuracy.tolerance, 0.5);
    QCOMPARE(accuracy.matchRange, 10.0);
    QCOMPARE(plan.steps[1].timeout, 1800.0);
    const auto &m = std::get<MeasurementStepSettings>(plan.steps[2].settings);
    // Checks not named in "checks" stay empty optionals.
    QVERIFY(!m.overpressure && !m.inflationTime);
    QCOMPARE(m.deflatedPressure, 15.0);
    QCOMPARE(m.rapidExhaust->minimumStartPressure, 100.0);
    QVERIFY(!m.rapidExhaust->endAtPressure);
    QCOMPARE(std::get<RepeatabilitySettings>(plan.steps[3].settings).count, 10);
    // The repeatability step's brace is on the sixth line of this JSON.
    QCOMPARE(plan.steps[3].line, 6);
}

// The plan's sha256 is the lowercase hex SHA-256 of the exact bytes given to parse, not of the
// parsed content.
void TestTestPlan::hashOfTheExactBytes()
{
    const QByteArray json = R"({"name":"n","version":"1","steps":[{"procedure":"leak","limits":{"maxLeakRate":6}}]})";
    const auto a = TestPlan::parse(json, QStringLiteral("a.json"));
    QVERIFY(std::holds_alternative<TestPlan>(a));
    // sha256sum of the same bytes.
    QCOMPARE(std::get<TestPlan>(a).sha256,
             QStringLiteral("%1").arg(QString::fromLatin1(
                 QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex())));
    // 64 hex digits are the 32 bytes of a SHA-256 digest.
    QCOMPARE(std::get<TestPlan>(a).sha256.size(), 64);
    // One more space is another file, with another hash, and the same plan.
    const auto b = TestPlan::parse(json + ' ', QStringLiteral("a.json"));
    QVERIFY(std::holds_alternative<TestPlan>(b));
    // A trailing space is accepted by the parser yet changes the hash.
    QVERIFY(std::get<TestPlan>(a).sha256 != std::get<TestPlan>(b).sha256);

    // A known digest: "abc" is not a plan, but its hash is the standard's example.
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash("abc", QCryptographicHash::Sha256).toHex()),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// Each row names a shipped plan file and the procedures of its steps, in order.
void TestTestPlan::shippedPlans_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("procedures");
    QTest::newRow("line-end") << "line-end.json" << QStringList{"leak", "static-accuracy", "measurement"};
    QTest::newRow("repeatability") << "repeatability.json" << QStringList{"repeatability"};
}

// Checks that each shipped plan is found as an installed program finds it, matches the source
// tree, parses, hashes its bytes and builds a procedure for each step.
void TestTestPlan::shippedPlans()
{
    QFETCH(QString, file);
    QFETCH(QStringList, procedures);

    // Found beside the program, as an installed program finds them, and the
    // same bytes as in the source tree.
    const QString path = findShippedPlan(file);
    // On failure the message lists the directories searched.
    QVERIFY2(!path.isEmpty(), qPrintable(planDirectories().join(QLatin1Char(' '))));
    const QByteArray bytes = readFile(path);
    // NIBP_SOURCE_PLANS_DIR is a string literal joined at compile time, so the plan found must
    // equal the source tree's copy byte for byte.
    QCOMPARE(bytes, readFile(QStringLiteral(NIBP_SOURCE_PLANS_DIR "/") + file));

    // load reads the file and parses it; its sha256 is compared with the hash of the bytes read
    // above.
    const auto parsed = TestPlan::load(path);
    QVERIFY2(std::holds_alternative<TestPlan>(parsed), qPrintable(errorOf(parsed)));
    const TestPlan &plan = std::get<TestPlan>(parsed);
    QVERIFY(!plan.name.isEmpty());
    QVERIFY(!plan.version.isEmpty());
    QCOMPARE(plan.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QStringList got;
    for (const PlanStep &step : plan.steps) {
        got << step.procedure;
        QVERIFY(makeProcedure(step));
    }
    QCOMPARE(got, procedures);

    // Only line-end.json has its figures checked one by one; the repeatability plan is checked by
    // its maxSd.
    if (file == QLatin1String("line-end.json")) {
        // The figures of the bench notes.
        const auto &leak = std::get<LeakSettings>(plan.steps[0].settings);
        QCOMPARE(leak.maxLeakRate, 6.0);
        const auto &accuracy = std::get<StaticAccuracySettings>(plan.steps[1].settings);
        QCOMPARE(accuracy.rising, (std::vector<double>{0, 50, 100, 150, 200, 250, 300}));
        QCOMPARE(accuracy.falling, (std::vector<double>{300, 250, 200, 150, 100, 50, 0}));
        QCOMPARE(accuracy.maxError, 3.0);
        QCOMPARE(accuracy.window, 3.0);
        QCOMPARE(accuracy.tolerance, 0.5);
        const auto &m = std::get<MeasurementStepSettings>(plan.steps[2].settings);
        QCOMPARE(m.overpressure->maxPressure, 300.0);
        QCOMPARE(m.overpressure->maxReleaseTime, 4.0);
        QCOMPARE(m.inflationTime->maxInflationTime, 180.0);
        QCOMPARE(m.rapidExhaust->maxExhaustTime, 10.0);
        QCOMPARE(m.deflatedPressure, 15.0);
    } else {
        const auto &repeat = std::get<RepeatabilitySettings>(plan.steps[0].settings);
        QCOMPARE(repeat.maxSd, 3.0);
    }
}

void TestTestPlan::unreadableFile()
{
    const auto parsed = TestPlan::load(QStringLiteral("/nonexistent/plan.json"));
    QVERIFY(std::holds_alternative<PlanError>(parsed));
    const PlanError &error = std::get<PlanError>(parsed);
    QCOMPARE(error.fileName, QStringLiteral("/nonexistent/plan.json"));
    QCOMPARE(error.line, 0);
    QVERIFY(error.message.startsWith(QStringLiteral("cannot be read: ")));
    QVERIFY(findShippedPlan(QStringLiteral("no-such-plan.json")).isEmpty());
}

// QTEST_GUILESS_MAIN runs the tests without a GUI; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestTestPlan)
#include "tst_testplan.moc"

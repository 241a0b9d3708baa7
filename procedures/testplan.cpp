/*
 * Turns the bytes of a test-plan JSON file into a TestPlan, or into a PlanError that names the
 * file, the line and the first thing wrong. parse() first refuses a repeated key using the line
 * map from mapJsonLines, then lets QJsonDocument parse the text, then walks the object with
 * PlanReader. PlanReader throws a Refusal at the first bad value, and parse() catches it.
 * PlanReader carries that line map and a `where` label that every message shares, and each value's
 * dotted path (such as steps[1].limits.maxSd) is turned into a line through the map.
 * makeProcedure() turns a parsed step into its Procedure, and planDirectories() with
 * findShippedPlan() locate plan files on disk.
 */
#include "testplan.h"

#include "jsonlines.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QString PlanError::toString() const
{
    return QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(message);
}

namespace {

// Thrown inside the reader, caught in parse().
struct Refusal
{
    // Looked up from the refused value's path when fail() throws; the message already carries the
    // step label.
    int line;
    QString message;
};

// Inclusive bounds for Kind::Pressure: 0 and 300 pass, while -1 or 300.5 are refused.
constexpr double minSetPoint = 0;
constexpr double maxSetPoint = 300;

// What a number stands for, which decides the values it may take.
enum class Kind {
    Time,         // s, >= 0
    PositiveTime, // s, > 0
    Pressure,     // mmHg, 0-300
    Limit,        // >= 0
    Positive,     // > 0
};

// Builds the dotted paths the line map is queried with: ("", "name") gives "name", and
// ("steps[0]", "limits") gives "steps[0].limits".
QString joinPath(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

// Walks a parsed plan object and throws a Refusal at the first problem. It holds a reference to
// the JsonLines, so it must not outlive them, and it keeps the `where` label that step() rewrites
// from step to step.
class PlanReader
{
public:
    explicit PlanReader(const JsonLines &lines)
        : map(lines)
    {
    }

    // Keys are checked first, so an unknown key is reported ahead of a missing name. Name and
    // version must be non-blank strings, and a description may be absent, but if present it must
    // be a string, which may be blank. Steps must be a non-empty array, and each step's index path
    // (steps[3]) is also what its line is looked up by.
    TestPlan read(const QJsonObject &root)
    {
        where = QStringLiteral("the plan");
        checkKeys(root, QString(), {"name", "version", "description", "steps"});
        TestPlan plan;
        plan.name = text(root, QString(), "name", true);
        plan.version = text(root, QString(), "version", true);
        if (root.contains(QLatin1String("description")))
            text(root, QString(), "description", false);
        if (!root.contains(QLatin1String("steps")))
            fail(QString(), QStringLiteral("the plan has no \"steps\""));
        if (!root.value(QLatin1String("steps")).isArray())
            fail(QStringLiteral("steps"), QStringLiteral("\"steps\" must be an array of steps"));
        const QJsonArray steps = root.value(QLatin1String("steps")).toArray();
        if (steps.isEmpty())
            fail(QStringLiteral("steps"), QStringLiteral("the plan has no steps"));
        for (int i = 0; i < steps.size(); ++i)
            plan.steps.push_back(step(steps[i], QStringLiteral("steps[%1]").arg(i), i));
        return plan;
    }

private:
    // Never returns, because it always throws, so callers such as number() need no value after it.
    // The line comes from the path, so a bad limit points at its own key rather than at the step.
    [[noreturn]] void fail(const QString &path, const QString &message) const
    {
        throw Refusal{map.lineOf(path), message};
    }

    // Any key of `o` outside `allowed` is refused at its own path, with the allowed names listed
    // in the message, so a misspelt key is never silently ignored.
    void checkKeys(const QJsonObject &o, const QString &path, const QStringList &allowed) const
    {
        for (const QString &key : o.keys()) {
            if (!allowed.contains(key))
                fail(joinPath(path, key), QStringLiteral("%1: unknown key \"%2\" (known: %3)")
                                              .arg(where, key, allowed.join(QStringLiteral(", "))));
        }
    }

    // A missing key is refused at the owning object's path, and a wrong type at the key's own
    // path. With `required`, a whitespace-only string is refused too; without it, any string
    // passes, even an empty one.
    QString text(const QJsonObject &o, const QString &path, const char *key, bool required) const
    {
        const QString k = QLatin1String(key);
        if (!o.contains(k))
            fail(path, QStringLiteral("%1: missing \"%2\"").arg(where, k));
        const QJsonValue v = o.value(k);
        if (!v.isString() || (required && v.toString().trimmed().isEmpty()))
            fail(joinPath(path, k), QStringLiteral("%1: \"%2\" must be a non-empty string").arg(where, k));
        return v.toString();
    }

    // Returns `value` unchanged once it passes the range of `kind`; `what` names it in the
    // message. PositiveTime refuses negatives and 0 with separate messages, Limit allows 0 while
    // Positive does not, and Pressure is bounded on both sides.
    double checked(double value, const QString &path, const QString &what, Kind kind) const
    {
        switch (kind) {
        case Kind::Time:
            if (value < 0)
                fail(path, QStringLiteral("%1: %2 is a negative time (%3 s)").arg(where, what).arg(value));
            break;
        case Kind::PositiveTime:
            if (value < 0)
                fail(path, QStringLiteral("%1: %2 is a negative time (%3 s)").arg(where, what).arg(value));
            if (value == 0)
                fail(path, QStringLiteral("%1: %2 must be longer than 0 s").arg(where, what));
            break;
        case Kind::Pressure:
            if (value < minSetPoint || value > maxSetPoint)
                fail(path, QStringLiteral("%1: %2 is %3 mmHg, outside %4-%5 mmHg")
                               .arg(where, what)
                               .arg(value)
                               .arg(minSetPoint)
                               .arg(maxSetPoint));
            break;
        case Kind::Limit:
            if (value < 0)
                fail(path, QStringLiteral("%1: %2 must not be negative (%3)").arg(where, what).arg(value));
            break;
        case Kind::Positive:
            if (value <= 0)
                fail(path, QStringLiteral("%1: %2 must be more than 0 (%3)").arg(where, what).arg(value));
            break;
        }
        return value;
    }

    // A number; when absent, `fallback`, or refused as missing when there is none.
    double number(const QJsonObject &o, const QString &path, const char *key, Kind kind,
                  std::optional<double> fallback, const QString &missingWhat = QString()) const
    {
        const QString k = QLatin1String(key);
        // An absent key with a fallback returns the fallback without a range check, while any
        // number actually written goes through checked(). `missingWhat` inserts a word into the
        // missing-key message, so limit() produces: missing limit "maxSd".
        if (!o.contains(k)) {
            if (fallback)
                return *fallback;
            fail(path, QStringLiteral("%1: missing %2\"%3\"").arg(where, missingWhat, k));
        }
        const QJsonValue v = o.value(k);
        // Only JSON numbers pass: a quoted "120" or a null is refused, not converted.
        if (!v.isDouble())
            fail(joinPath(path, k), QStringLiteral("%1: \"%2\" must be a number").arg(where, k));
        return checked(v.toDouble(), joinPath(path, k), QStringLiteral("\"%1\"").arg(k), kind);
    }

    // Limits have no fallback, so every limit a step takes must be written out in the plan.
    double limit(const QJsonObject &limits, const QString &path, const char *key, Kind kind) const
    {
        return number(limits, path, key, kind, std::nullopt, QStringLiteral("limit "));
    }

    // The step must have a "limits" object, and any key in it outside `known` is refused. The
    // message for a missing object lists the limits expected.
    QJsonObject limitsOf(const QJsonObject &o, const QString &path, const QStringList &known) const
    {
        const QString limitsPath = joinPath(path, QStringLiteral("limits"));
        if (!o.contains(QLatin1String("limits")))
            fail(path, QStringLiteral("%1: missing \"limits\" (%2)").arg(where, known.join(QStringLiteral(", "))));
        if (!o.value(QLatin1String("limits")).isObject())
            fail(limitsPath, QStringLiteral("%1: \"limits\" must be an object").arg(where));
        const QJsonObject limits = o.value(QLatin1String("limits")).toObject();
        checkKeys(limits, limitsPath, known);
        return limits;
    }

    // An absent key keeps `fallback`, while a given array replaces it entirely and may be empty.
    // Each element must be a number within the Pressure range. The message counts from 1 and the
    // path from 0: the third element of rising is "set point 3 in "rising"" at rising[2].
    std::vector<double> setPoints(const QJsonObject &o, const QString &path, const char *key,
                                  const std::vector<double> &fallback) const
    {
        const QString k = QLatin1String(key);
        if (!o.contains(k))
            return fallback;
        const QString listPath = joinPath(path, k);
        if (!o.value(k).isArray())
            fail(listPath, QStringLiteral("%1: \"%2\" must be an array of set points in mmHg").arg(where, k));
        std::vector<double> out;
        const QJsonArray list = o.value(k).toArray();
        for (int i = 0; i < list.size(); ++i) {
            const QString elementPath = QStringLiteral("%1[%2]").arg(listPath).arg(i);
            if (!list[i].isDouble())
                fail(elementPath, QStringLiteral("%1: set points in \"%2\" must be numbers").arg(where, k));
            out.push_back(checked(list[i].toDouble(), elementPath,
                                  QStringLiteral("set point %1 in \"%2\"").arg(i + 1).arg(k), Kind::Pressure));
        }
        return out;
    }

    // The step's line is recorded before any refusal can occur. `where` reads "step N" until the
    // procedure is known and "step N (procedure)" after, and that label appears in every later
    // message for the step.
    PlanStep step(const QJsonValue &value, const QString &path, int index)
    {
        PlanStep s;
        s.line = map.lineOf(path);
        where = QStringLiteral("step %1").arg(index + 1);
        if (!value.isObject())
            fail(path, QStringLiteral("%1 must be an object").arg(where));
        const QJsonObject o = value.toObject();
        if (!o.contains(QLatin1String("procedure")))
            fail(path, QStringLiteral("%1: missing \"procedure\" (leak, static-accuracy, measurement, "
                                      "repeatability)").arg(where));
        s.procedure = text(o, path, "procedure", true);
        const QString procedurePath = joinPath(path, QStringLiteral("procedure"));
        where = QStringLiteral("step %1 (%2)").arg(index + 1).arg(s.procedure);
        // A given title must be non-blank; when no title is given, the procedure name stands in
        // for it.
        s.title = o.contains(QLatin1String("title")) ? text(o, path, "title", true) : s.procedure;

        // Each procedure has its own key list and default timeout: leak 120 s, static-accuracy and
        // repeatability 1800 s, measurement 300 s. Other parameters default to the settings
        // structs as constructed.
        if (s.procedure == QLatin1String("leak")) {
            checkKeys(o, path, {"procedure", "title", "timeout", "settlingTime", "fitTime", "minimumFitTime",
                                "minimumHoldPressure", "limits"});
            s.timeout = number(o, path, "timeout", Kind::PositiveTime, 120);
            LeakSettings leak;
            leak.settlingTime = number(o, path, "settlingTime", Kind::Time, leak.settlingTime);
            leak.fitTime = number(o, path, "fitTime", Kind::PositiveTime, leak.fitTime);
            leak.minimumFitTime = number(o, path, "minimumFitTime", Kind::PositiveTime, leak.minimumFitTime);
            // Compared after both fallbacks apply, so shortening fitTime below the default
            // minimumFitTime is refused as well. For example, fitTime 20 with minimumFitTime 30 is
            // refused at minimumFitTime.
            if (leak.minimumFitTime > leak.fitTime)
                fail(joinPath(path, QStringLiteral("minimumFitTime")),
                     QStringLiteral("%1: \"minimumFitTime\" (%2 s) is longer than \"fitTime\" (%3 s)")
                         .arg(where)
                         .arg(leak.minimumFitTime)
                         .arg(leak.fitTime));
            leak.minimumHoldPressure =
                number(o, path, "minimumHoldPressure", Kind::Pressure, leak.minimumHoldPressure);
            const QJsonObject limits = limitsOf(o, path, {"maxLeakRate"});
            leak.maxLeakRate = limit(limits, joinPath(path, "limits"), "maxLeakRate", Kind::Limit);
            s.settings = leak;
        } else if (s.procedure == QLatin1String("static-accuracy")) {
            checkKeys(o, path, {"procedure", "title", "timeout", "rising", "falling", "window", "tolerance",
                                "matchRange", "limits"});
            s.timeout = number(o, path, "timeout", Kind::PositiveTime, 1800);
            StaticAccuracySettings accuracy;
            accuracy.rising = setPoints(o, path, "rising", accuracy.rising);
            accuracy.falling = setPoints(o, path, "falling", accuracy.falling);
            // Either list alone may be empty, but not both: "rising": [] with "falling": [] leaves
            // no set points and is refused.
            if (accuracy.rising.empty() && accuracy.falling.empty())
                fail(path, QStringLiteral("%1: no set points in \"rising\" or \"falling\"").arg(where));
            accuracy.window = number(o, path, "window", Kind::PositiveTime, accuracy.window);
            accuracy.tolerance = number(o, path, "tolerance", Kind::Positive, accuracy.tolerance);
            accuracy.matchRange = number(o, path, "matchRange", Kind::Positive, accuracy.matchRange);
            const QJsonObject limits = limitsOf(o, path, {"maxError"});
            accuracy.maxError = limit(limits, joinPath(path, "limits"), "maxError", Kind::Limit);
            s.settings = accuracy;
        } else if (s.procedure == QLatin1String("measurement")) {
            s.settings = measurement(o, path, s);
        } else if (s.procedure == QLatin1String("repeatability")) {
            checkKeys(o, path, {"procedure", "title", "timeout", "count", "interval", "limits"});
            s.timeout = number(o, path, "timeout", Kind::PositiveTime, 1800);
            RepeatabilitySettings repeat;
            // Kind::Positive already refuses 0 and below, and then the whole-number and range test
            // runs, including on the fallback. 2.5 fails on floor, 1 and 1001 fail on range, and
            // 10 becomes int 10.
            const double count = number(o, path, "count", Kind::Positive, repeat.count);
            if (count != std::floor(count) || count < 2 || count > 1000)
                fail(joinPath(path, QStringLiteral("count")),
                     QStringLiteral("%1: \"count\" must be a whole number from 2 to 1000").arg(where));
            repeat.count = int(count);
            repeat.interval = number(o, path, "interval", Kind::Time, repeat.interval);
            const QJsonObject limits = limitsOf(o, path, {"maxSd", "maxPulseSd"});
            repeat.maxSd = limit(limits, joinPath(path, "limits"), "maxSd", Kind::Limit);
            repeat.maxPulseSd = limit(limits, joinPath(path, "limits"), "maxPulseSd", Kind::Limit);
            s.settings = repeat;
        } else {
            // `where` already holds the unknown name at this point, so the label is rebuilt as
            // "step N" alone and the name is quoted once.
            fail(procedurePath, QStringLiteral("%1: unknown procedure \"%2\" (leak, static-accuracy, measurement, "
                                               "repeatability)")
                                    .arg(QStringLiteral("step %1").arg(index + 1), s.procedure));
        }
        return s;
    }

    // Sets the step's timeout through `s` and returns the measurement settings. The checks are
    // read first because they decide which limits and which rapid-exhaust parameters the step may
    // carry; each named check gets its settings, and an unnamed one leaves its optional empty.
    MeasurementStepSettings measurement(const QJsonObject &o, const QString &path, PlanStep &s)
    {
        checkKeys(o, path, {"procedure", "title", "timeout", "deflatedPressure", "checks", "minimumStartPressure",
                            "endAtPressure", "limits"});
        s.timeout = number(o, path, "timeout", Kind::PositiveTime, 300);
        MeasurementStepSettings m;
        m.deflatedPressure = number(o, path, "deflatedPressure", Kind::Pressure, m.deflatedPressure);

        const QString checksPath = joinPath(path, QStringLiteral("checks"));
        if (!o.contains(QLatin1String("checks")))
            fail(path, QStringLiteral("%1: missing \"checks\" (overpressure, inflation-time, rapid-exhaust)").arg(where));
        // Refused both when "checks" is not an array and when it is an empty one.
        if (!o.value(QLatin1String("checks")).isArray() || o.value(QLatin1String("checks")).toArray().isEmpty())
            fail(checksPath, QStringLiteral("%1: \"checks\" must name at least one of overpressure, "
                                            "inflation-time, rapid-exhaust").arg(where));
        const QJsonArray checks = o.value(QLatin1String("checks")).toArray();
        QStringList named;
        for (int i = 0; i < checks.size(); ++i) {
            // A non-string element yields an empty string here, which matches no check and is
            // reported as "that is not a name". A repeated name is refused at its second position.
            const QString check = checks[i].toString();
            const QString elementPath = QStringLiteral("%1[%2]").arg(checksPath).arg(i);
            if (!QStringList{"overpressure", "inflation-time", "rapid-exhaust"}.contains(check))
                fail(elementPath, QStringLiteral("%1: unknown check %2 (overpressure, inflation-time, rapid-exhaust)")
                                      .arg(where,
                                           checks[i].isString() ? QStringLiteral("\"%1\"").arg(check)
                                                                : QStringLiteral("that is not a name")));
            if (named.contains(check))
                fail(elementPath, QStringLiteral("%1: the check \"%2\" is named twice").arg(where, check));
            named << check;
        }

        // Each check brings its limits and parameters; those of a check the
        // step does not name are refused, not ignored.
        QStringList known;
        // `known` gathers only the limit keys of the named checks, so limitsOf() refuses every
        // other key. Each named check always adds at least one key, so the list is never empty.
        if (named.contains(QLatin1String("overpressure")))
            known << QStringLiteral("maxPressure") << QStringLiteral("maxReleaseTime");
        if (named.contains(QLatin1String("inflation-time")))
            known << QStringLiteral("maxInflationTime");
        if (named.contains(QLatin1String("rapid-exhaust")))
            known << QStringLiteral("maxExhaustTime");
        const QString limitsPath = joinPath(path, QStringLiteral("limits"));
        // Gives a limit that belongs to an unnamed check a clearer message than the unknown-key
        // refusal from limitsOf(). This is skipped when "limits" is not an object, which
        // limitsOf() then refuses.
        if (o.value(QLatin1String("limits")).isObject()) {
            const QJsonObject given = o.value(QLatin1String("limits")).toObject();
            // Each row pairs a list of limit keys with the single check that owns them.
            const QStringList belongs[][2] = {
                {{"maxPressure", "maxReleaseTime"}, {"overpressure"}},
                {{"maxInflationTime"}, {"inflation-time"}},
                {{"maxExhaustTime"}, {"rapid-exhaust"}},
            };
            for (const auto &pair : belongs) {
                for (const QString &key : pair[0]) {
                    if (given.contains(key) && !named.contains(pair[1].front()))
                        fail(joinPath(limitsPath, key),
                             QStringLiteral("%1: the limit \"%2\" belongs to the check \"%3\", which \"checks\" "
                                            "does not name")
                                 .arg(where, key, pair[1].front()));
                }
            }
        }
        // Refused whenever the key is present without rapid-exhaust being named, even with a null
        // value.
        for (const char *key : {"minimumStartPressure", "endAtPressure"}) {
            if (o.contains(QLatin1String(key)) && !named.contains(QLatin1String("rapid-exhaust")))
                fail(joinPath(path, QLatin1String(key)),
                     QStringLiteral("%1: \"%2\" belongs to the check \"rapid-exhaust\", which \"checks\" does not "
                                    "name")
                         .arg(where, QLatin1String(key)));
        }
        const QJsonObject limits = limitsOf(o, path, known);

        // Every limit of a named check is required; maxPressure must be above 0, while the time
        // limits may be 0.
        if (named.contains(QLatin1String("overpressure"))) {
            OverpressureSettings over;
            over.maxPressure = limit(limits, limitsPath, "maxPressure", Kind::Positive);
            over.maxReleaseTime = limit(limits, limitsPath, "maxReleaseTime", Kind::Time);
            m.overpressure = over;
        }
        if (named.contains(QLatin1String("inflation-time"))) {
            InflationTimeSettings inflation;
            inflation.maxInflationTime = limit(limits, limitsPath, "maxInflationTime", Kind::Time);
            m.inflationTime = inflation;
        }
        if (named.contains(QLatin1String("rapid-exhaust"))) {
            RapidExhaustSettings exhaust;
            exhaust.maxExhaustTime = limit(limits, limitsPath, "maxExhaustTime", Kind::Time);
            exhaust.minimumStartPressure =
                number(o, path, "minimumStartPressure", Kind::Pressure, exhaust.minimumStartPressure);
            // A null endAtPressure counts as absent and keeps the struct's default, and any other
            // value must be a pressure within 0-300 mmHg.
            if (o.contains(QLatin1String("endAtPressure")) && !o.value(QLatin1String("endAtPressure")).isNull())
                exhaust.endAtPressure = number(o, path, "endAtPressure", Kind::Pressure, std::nullopt);
            m.rapidExhaust = exhaust;
        }
        return m;
    }

    // Borrowed from parse() and used only for line lookups.
    const JsonLines &map;
    QString where; // what the messages name: "the plan", "step 2 (leak)"
};

} // namespace

std::variant<TestPlan, PlanError> TestPlan::parse(const QByteArray &json, const QString &fileName)
{
    // A key given twice is refused before QJsonDocument sees the text: it
    // keeps one of the values silently (and Qt 5.15 leaks the other when it
    // is an array or object). It is the first mistake in the text, as the
    // walk stops at the first thing that is not JSON.
    const JsonLines lines = mapJsonLines(json);
    if (!lines.duplicatePath.isEmpty())
        return PlanError{fileName, lines.duplicateLine,
                         QStringLiteral("the key \"%1\" appears twice").arg(lines.duplicatePath)};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return PlanError{fileName, lineAtOffset(json, parseError.offset),
                         QStringLiteral("not valid JSON: %1").arg(parseError.errorString())};
    if (!document.isObject())
        return PlanError{fileName, 1, QStringLiteral("a plan is a JSON object, with \"name\", \"version\" and "
                                                     "\"steps\"")};
    try {
        TestPlan plan = PlanReader(lines).read(document.object());
        plan.fileName = fileName;
        // Hashed over the bytes as given, not the parsed object, so a change to whitespace or key
        // order alone gives a different value.
        plan.sha256 = QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
        return plan;
    } catch (const Refusal &refusal) {
        return PlanError{fileName, refusal.line, refusal.message};
    }
}

std::variant<TestPlan, PlanError> TestPlan::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PlanError{path, 0, QStringLiteral("cannot be read: %1").arg(file.errorString())};
    return parse(file.readAll(), path);
}

// Chooses the procedure by the type held in settings; a measurement step passes its three optional
// checks and its deflated pressure separately.
std::unique_ptr<Procedure> makeProcedure(const PlanStep &step)
{
    if (const auto *leak = std::get_if<LeakSettings>(&step.settings))
        return std::make_unique<LeakRateAnalysis>(*leak);
    if (const auto *accuracy = std::get_if<StaticAccuracySettings>(&step.settings))
        return std::make_unique<StaticAccuracyAnalysis>(*accuracy);
    if (const auto *m = std::get_if<MeasurementStepSettings>(&step.settings))
        return std::make_unique<MeasurementChecks>(m->overpressure, m->inflationTime, m->rapidExhaust,
                                                   m->deflatedPressure);
    if (const auto *repeat = std::get_if<RepeatabilitySettings>(&step.settings))
        return std::make_unique<RepeatabilityAnalysis>(*repeat);
    return nullptr;
}

// The order is the order of preference: NIBP_PLANS_DIR when set, then the folder relative to the
// program's directory, then the install folder. The program-relative entry needs a
// QCoreApplication for applicationDirPath(), so it is skipped without one. removeDuplicates()
// keeps the first occurrence, so the order holds when entries coincide.
QStringList planDirectories()
{
    QStringList folders;
    const QString fromEnvironment = qEnvironmentVariable("NIBP_PLANS_DIR");
    if (!fromEnvironment.isEmpty())
        folders << fromEnvironment;
    if (QCoreApplication::instance())
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                   + QStringLiteral(NIBP_PLANS_FROM_BINDIR));
    folders << QStringLiteral(NIBP_PLANS_INSTALL_DIR);
    folders.removeDuplicates();
    return folders;
}

// The first folder holding a regular file of that name wins, and a directory of that name is
// passed over. An empty string means no folder matched.
QString findShippedPlan(const QString &fileName)
{
    for (const QString &folder : planDirectories()) {
        const QFileInfo candidate(QDir(folder), fileName);
        if (candidate.isFile())
            return candidate.filePath();
    }
    return QString();
}

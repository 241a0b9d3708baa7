#ifndef TESTPLAN_H
#define TESTPLAN_H

#include "cuffwatches.h"
#include "leakrate.h"
#include "procedure.h"
#include "repeatability.h"
#include "staticaccuracy.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The parameters of a "measurement" step: one manual measurement judged by
// the checks the plan names.
struct MeasurementStepSettings
{
    double deflatedPressure = 15; // mmHg: below it the cuff counts as deflated
    std::optional<OverpressureSettings> overpressure;
    std::optional<InflationTimeSettings> inflationTime;
    std::optional<RapidExhaustSettings> rapidExhaust;
};

using StepSettings = std::variant<LeakSettings, StaticAccuracySettings, MeasurementStepSettings,
                                  RepeatabilitySettings>;

struct PlanStep
{
    QString procedure; // "leak", "static-accuracy", "measurement", "repeatability"
    QString title;     // the plan's title for it, else the procedure
    double timeout = 0; // s: the runner gives up on the step after this long
    int line = 0;      // where the step begins in the plan file
    StepSettings settings;
};

// Why a plan file was refused: the file, the line (from 1) and what is
// wrong. toString() gives "line-end.json:12: ...".
struct PlanError
{
    QString fileName;
    int line = 0;
    QString message;

    QString toString() const;
};

// A test plan: its name and version, the steps in order with every
// parameter and limit, and the SHA-256 of the exact file bytes, which a
// report prints beside the limits it judged by. The file format is
// described in docs/TEST-PLANS.md.
class TestPlan
{
public:
    // The plan in `json`; `fileName` is only for messages. Refused with the
    // line: text that is not JSON, an unknown or repeated key, a missing or
    // mistyped value, a missing limit, a negative time, a set point outside
    // 0-300 mmHg.
    static std::variant<TestPlan, PlanError> parse(const QByteArray &json, const QString &fileName);
    // The plan in a file; a file that cannot be read is refused at line 0.
    static std::variant<TestPlan, PlanError> load(const QString &path);

    QString name;
    QString version;
    QString fileName;
    QString sha256; // lower-case hex of the file's bytes
    std::vector<PlanStep> steps;
};

// The procedure that runs a step.
std::unique_ptr<Procedure> makeProcedure(const PlanStep &step);

// Folders that may hold the shipped plans, in the order they are tried:
// $NIBP_PLANS_DIR when set; beside the running program (its bin/ folder's
// ../share/nibp-console/plans, which holds in the build tree as in an
// installed one); the installed location.
QStringList planDirectories();
// The path of a shipped plan by file name ("line-end.json"), or an empty
// string when no folder holds it.
QString findShippedPlan(const QString &fileName);

#endif // TESTPLAN_H

// Fuzzes the test plan parser: TestPlan::parse with arbitrary bytes, and the
// line map of a JSON text on its own.
//
// Input layout: the plan file's bytes, as they are.
//
// Checked: a plan is either read or refused, never both, and parsing the
// same bytes again gives the same answer. A refusal names the file and a
// line that exists (1 to the number of lines). A plan read has a name, a
// version, at least one step, a 64-digit lower-case hex SHA-256, no
// negative time, set points within 0-300 mmHg, a procedure for every step,
// and the line of every step within the file. The line map never names a
// line beyond the text's last.

#include "jsonlines.h"
#include "testplan.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool lowerHex(const QString &s)
{
    for (QChar c : s) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

void checkSetPoints(const std::vector<double> &points)
{
    for (double p : points) {
        if (!(p >= 0 && p <= 300))
            fail("a set point outside 0-300 mmHg was accepted");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), int(size));
    const int lines = int(json.count('\n')) + 1;

    const JsonLines map = mapJsonLines(json);
    for (auto it = map.lines.constBegin(); it != map.lines.constEnd(); ++it) {
        if (it.value() < 1 || it.value() > lines)
            fail("the line map names a line the text does not have");
    }
    if (map.lineOf(QStringLiteral("steps[0].limits.x")) < 1)
        fail("lineOf gave a line before the first");

    const auto parsed = TestPlan::parse(json, QStringLiteral("fuzz.json"));
    const auto again = TestPlan::parse(json, QStringLiteral("fuzz.json"));
    if (parsed.index() != again.index())
        fail("the same bytes were once read and once refused");

    if (const PlanError *error = std::get_if<PlanError>(&parsed)) {
        if (error->fileName != QLatin1String("fuzz.json"))
            fail("a refusal names another file");
        if (error->line < 1 || error->line > lines)
            fail("a refusal names a line the file does not have");
        if (error->message.isEmpty())
            fail("a refusal says nothing");
        const PlanError &second = std::get<PlanError>(again);
        if (second.line != error->line || second.message != error->message)
            fail("the same bytes were refused for another reason");
        return 0;
    }

    const TestPlan &plan = std::get<TestPlan>(parsed);
    if (plan.name.trimmed().isEmpty() || plan.version.trimmed().isEmpty())
        fail("a plan without a name or version was accepted");
    if (plan.steps.empty())
        fail("a plan without steps was accepted");
    if (plan.sha256.size() != 64 || !lowerHex(plan.sha256))
        fail("the plan's SHA-256 is not 64 lower-case hex digits");
    if (plan.sha256 != std::get<TestPlan>(again).sha256)
        fail("the same bytes hashed differently");
    for (const PlanStep &step : plan.steps) {
        if (!(step.timeout > 0))
            fail("a step without a positive timeout was accepted");
        if (step.line < 1 || step.line > lines)
            fail("a step's line is not in the file");
        if (!makeProcedure(step))
            fail("a step was accepted that no procedure runs");
        if (const auto *leak = std::get_if<LeakSettings>(&step.settings)) {
            if (leak->settlingTime < 0 || !(leak->fitTime > 0) || leak->minimumFitTime > leak->fitTime
                || leak->maxLeakRate < 0)
                fail("a leak step with a bad time or limit was accepted");
        } else if (const auto *accuracy = std::get_if<StaticAccuracySettings>(&step.settings)) {
            checkSetPoints(accuracy->rising);
            checkSetPoints(accuracy->falling);
            if (accuracy->rising.empty() && accuracy->falling.empty())
                fail("a static accuracy step without set points was accepted");
            if (!(accuracy->window > 0) || accuracy->maxError < 0)
                fail("a static accuracy step with a bad window or limit was accepted");
        } else if (const auto *m = std::get_if<MeasurementStepSettings>(&step.settings)) {
            if (!m->overpressure && !m->inflationTime && !m->rapidExhaust)
                fail("a measurement step without checks was accepted");
            if ((m->overpressure && m->overpressure->maxReleaseTime < 0)
                || (m->inflationTime && m->inflationTime->maxInflationTime < 0)
                || (m->rapidExhaust && m->rapidExhaust->maxExhaustTime < 0))
                fail("a negative time limit was accepted");
        } else if (const auto *repeat = std::get_if<RepeatabilitySettings>(&step.settings)) {
            if (repeat->count < 2 || repeat->interval < 0)
                fail("a repeatability step with a bad count or interval was accepted");
        }
    }
    return 0;
}

/*
 * Runs a test plan step by step against a port session and fills in the run record. start()
 * connects the session's signals and a ticker that calls poll() every tickMs. poll() asks the
 * running procedure for commands, sends them and finishes the step; settle() then waits for the
 * module to rest before startStep() moves on. procedure is set only while a step runs, and the
 * settling flag diverts each poll to settle() between steps. endRun() is the one exit: it closes
 * the running step, marks unreached steps, disconnects from the session and emits finished once.
 */
#include "unitrun.h"

#include "benchclock.h"
#include "portsession.h"
#include "staticaccuracy.h"

#include <QDateTime>

namespace {

// A step that goes on asking for a command the port does not take gives up
// after this many tries in a row.
constexpr int maxCommandsPerPoll = 4;

// Six significant digits, so a 30 s timeout reads "30" and 2.5 reads "2.5".
QString seconds(double s)
{
    return QString::number(s, 'g', 6);
}

} // namespace

// Only the two named procedures get their own command; every other procedure name, unknown ones
// included, maps to EndManualMeasurement.
NibpCommand stopCommandFor(const QString &procedure)
{
    if (procedure == QLatin1String("static-accuracy"))
        return NibpCommand::EndCalibration;
    if (procedure == QLatin1String("leak"))
        return NibpCommand::SystemReset;
    return NibpCommand::EndManualMeasurement;
}

QString UnitRun::holdPrompt(double setPointMmHg, bool typed)
{
    const QString pressure = QString::number(setPointMmHg, 'g', 6);
    // For example, 150 with typed set gives "set 150 mmHg and hold, then type the reference
    // reading".
    return typed ? QStringLiteral("set %1 mmHg and hold, then type the reference reading").arg(pressure)
                 : QStringLiteral("set %1 mmHg and hold").arg(pressure);
}

UnitRun::UnitRun(const TestPlan &plan, PortSession *session, const RunSetup &setup, QObject *parent)
    : QObject(parent), testPlan(plan), session(session)
{
    // Registering the types lets StepRecord and RunRecord travel through queued signal
    // connections.
    qRegisterMetaType<StepRecord>();
    qRegisterMetaType<RunRecord>();
    runRecord.setup = setup;
    runRecord.planName = plan.name;
    runRecord.planVersion = plan.version;
    runRecord.planFile = plan.fileName;
    runRecord.planSha256 = plan.sha256;
    // Every plan step gets a record up front, so a run that ends early still lists each step. A
    // step without a title is named by its procedure.
    for (const PlanStep &step : plan.steps) {
        StepRecord record;
        record.title = step.title.isEmpty() ? step.procedure : step.title;
        record.result.procedure = step.procedure;
        runRecord.steps.push_back(record);
    }
    // The ticker is only wired here; start() is what starts it.
    ticker.setInterval(tickMs);
    connect(&ticker, &QTimer::timeout, this, &UnitRun::poll);
}

UnitRun::~UnitRun() = default;

double UnitRun::now() const
{
    // Seconds since runStart. Before start(), runStart is 0, so this is raw bench time.
    return benchSeconds() - runStart;
}

void UnitRun::start()
{
    // A run starts once: a finished run is not started again.
    if (running || done)
        return;
    running = true;
    runStart = benchSeconds();
    runRecord.start = QDateTime::currentDateTimeUtc();
    // stepIndex is still -1 here, so endRun marks every step "not run".
    if (!session || !session->isOpen()) {
        endRun(QStringLiteral("the port is not open"), false);
        return;
    }
    runRecord.port = session->devicePath();
    // The session's own timestamps are dropped. Frames and commands are timed with now(), so they
    // share the run's clock.
    connect(session, &PortSession::framesDecoded, this,
            [this](qint64, const std::vector<DecodedFrame> &frames) { framesDecoded(frames); });
    connect(session, &PortSession::commandSent, this,
            [this](qint64, NibpCommand command) { commandSent(command); });
    connect(session, &PortSession::closed, this, &UnitRun::sessionClosed);
    ticker.start();
    startStep(0);
}

void UnitRun::abort(const QString &reason)
{
    if (!running)
        return;
    // The stop command goes out only while the line is still open.
    endRun(reason, session && session->isOpen());
}

void UnitRun::startStep(int index)
{
    stepIndex = index;
    // Past the last step the run ends complete: an empty reason means nothing more is marked
    // incomplete.
    if (index >= int(testPlan.steps.size())) {
        endRun(QString(), true);
        return;
    }
    procedure = makeProcedure(testPlan.steps[std::size_t(index)]);
    stepStart = now();
    // Per-step command and prompt state starts fresh, so nothing the previous step sent or
    // prompted is taken for this one's.
    stepSentCommand = false;
    lastStepCommand.reset();
    statusSinceCommand = false;
    promptedSetPoint.reset();
    promptedAny = false;
    StepRecord &record = runRecord.steps[std::size_t(index)];
    record.started = stepStart;
    record.ran = true;
    emit stepStarted(index, record.title);
    // Polling at once lets the first command go out without waiting for a tick.
    poll();
}

void UnitRun::poll()
{
    // Between steps, ticks and frames only drive the wait for the module to rest.
    if (settling) {
        settle();
        return;
    }
    if (!procedure || polling)
        return;
    // Sending a command emits commandSent, which must not re-enter here.
    polling = true;
    const double t = now();
    procedure->timePassed(t);
    // sent counts the commands already sent in this poll. A fifth command due in one poll (sent ==
    // 4) ends the run instead of going out, as does a send that fails.
    for (int sent = 0; !procedure->finished(); ++sent) {
        const auto command = procedure->commandDue(t);
        if (!command)
            break;
        if (sent == maxCommandsPerPoll || !session || !session->send(*command)) {
            polling = false;
            endRun(QStringLiteral("the port did not take the %1 command")
                       .arg(QLatin1String(commandName(*command))),
                   session && session->isOpen());
            return;
        }
    }
    polling = false;
    // A procedure that finished while its commands went out ends here, before the timeout check,
    // so it is not reported as unanswered.
    if (procedure->finished()) {
        finishStep();
        return;
    }
    const PlanStep &step = testPlan.steps[std::size_t(stepIndex)];
    // A timeout of zero or less means no limit. With a timeout of 60 and stepStart 10, the step
    // ends at the first poll after t = 70.
    if (step.timeout > 0 && t - stepStart > step.timeout) {
        endRun(QStringLiteral("no answer: step %1 (%2) did not finish within %3 s")
                   .arg(stepIndex + 1)
                   .arg(runRecord.steps[std::size_t(stepIndex)].title, seconds(step.timeout)),
               true);
        return;
    }
    promptIfNeeded();
}

std::optional<StepResult> UnitRun::runningResult() const
{
    // procedure is reset when a step finishes, so there is no result between steps.
    if (!procedure)
        return std::nullopt;
    return procedure->result(now());
}

StaticAccuracyAnalysis *UnitRun::accuracyStep() const
{
    // Null for any other kind of procedure, which turns off prompts and typed readings.
    return dynamic_cast<StaticAccuracyAnalysis *>(procedure.get());
}

void UnitRun::promptIfNeeded()
{
    StaticAccuracyAnalysis *accuracy = accuracyStep();
    // Prompts are given only for a static accuracy step while it is calibrating.
    if (!accuracy || !accuracy->calibrating())
        return;
    const auto next = accuracy->nextSetPoint();
    if (next) {
        // Each set point is announced once; later polls with the same next set point stay quiet.
        if (promptedAny && promptedSetPoint && *promptedSetPoint == next->mmHg)
            return;
        promptedAny = true;
        promptedSetPoint = next->mmHg;
        emit holdWanted(next->mmHg, false);
        emit prompt(holdPrompt(next->mmHg, typedReferences));
        return;
    }
    // Every set point held: some may still lack a reading.
    if (promptedAny && !promptedSetPoint)
        return;
    // Only the first held point still lacking a reference is asked for.
    for (const AccuracyPoint &point : accuracy->points()) {
        if (point.setPoint && !point.reference) {
            promptedAny = true;
            promptedSetPoint.reset();
            emit holdWanted(*point.setPoint, true);
            emit prompt(QStringLiteral("%1 mmHg has no reference reading yet: hold it again%2")
                            .arg(QString::number(*point.setPoint, 'g', 6),
                                 typedReferences ? QStringLiteral(" and type the reading") : QString()));
            return;
        }
    }
}

void UnitRun::finishStep()
{
    StepRecord &record = runRecord.steps[std::size_t(stepIndex)];
    const double t = now();
    // The result is read before the procedure is dropped. From here on, currentStep() gives -1 and
    // runningResult() gives nothing.
    record.result = procedure->result(t);
    record.ended = t;
    procedure.reset();
    // True when the step's latest command started something on the module: a leak test, a manual
    // measurement or a calibration.
    const bool started = lastStepCommand
                         && (*lastStepCommand == NibpCommand::StartLeakTest
                             || *lastStepCommand == NibpCommand::StartManualMeasurement
                             || *lastStepCommand == NibpCommand::StartCalibration);
    const bool lineUp = session && session->isOpen();
    // The step's last command (an end of calibration, say) has its status
    // frame still to come: the module is letting its cuff down.
    awaitingStatus = lastStepCommand && !statusSinceCommand && lineUp;
    if (started && awaitingStatus) {
        // This send raises commandSent, but with no procedure that slot returns at once. So the
        // flag the step would have reset is reset here, and the runner's own stop does not count
        // as a step command.
        statusSinceCommand = false;
        session->send(stopCommandFor(testPlan.steps[std::size_t(stepIndex)].procedure));
    }
    // The cuff pressure at the step's end is the baseline settle() uses to tell a stuck cuff.
    cuffAtStepEnd = lastCuff;
    resetSent = false;
    emit stepFinished(stepIndex, record);
    // After the last step too: the run ends with the module at rest, its
    // answer read, not left on the line for whoever opens it next.
    settling = true;
    settleStart = t;
    // settle() runs at once, so a module already at rest lets the next step start within this
    // call.
    settle();
}

void UnitRun::settle()
{
    const double t = now();
    // Resting means no cuff sample yet, a cuff below restPressure, or no cuff frame for quietTime.
    const bool atRest = !lastCuff || *lastCuff < restPressure || t - lastCuffTime >= quietTime;
    // Answered means nothing was awaited, a status frame came, or statusWait has passed since the
    // step ended.
    const bool answered = !awaitingStatus || statusSinceCommand || t - settleStart >= statusWait;
    // lastCuff is set whenever atRest is false. Example: the step ended at 180 mmHg, the status
    // has come, and after 1.2 s the cuff reads 177. Since 177 > 180 - 5, a reset is sent, at most
    // once per settle.
    if (!atRest && answered && !resetSent && t - settleStart >= quietTime && cuffAtStepEnd
        && *lastCuff > *cuffAtStepEnd - stuckCuffDrop && session && session->isOpen()) {
        // The module has answered, yet its cuff does not come down (a stuck
        // valve): a reset lets it out, whatever the module is doing.
        resetSent = true;
        // The reset's status is awaited too. commandSent ignores commands between steps, so the
        // flags are set here.
        awaitingStatus = true;
        statusSinceCommand = false;
        session->send(NibpCommand::SystemReset);
        return;
    }
    // After settleLimit the next step starts whether or not the module rests.
    if ((atRest && answered) || t - settleStart >= settleLimit) {
        settling = false;
        startStep(stepIndex + 1);
    }
}

void UnitRun::endRun(const QString &incompleteReason, bool lineUp)
{
    // An endRun after the run has ended, or before it started, does nothing.
    if (!running)
        return;
    running = false;
    settling = false;
    ticker.stop();
    const double t = now();
    if (procedure) {
        StepRecord &record = runRecord.steps[std::size_t(stepIndex)];
        StepResult result = procedure->result(t);
        // Only a step that has not failed is downgraded; a Fail stays a Fail. Example: reason
        // "interrupted" on a result whose reason is "drift" gives Incomplete with "interrupted;
        // drift".
        if (!incompleteReason.isEmpty() && result.verdict != Verdict::Fail) {
            result.verdict = Verdict::Incomplete;
            result.reason = result.reason.isEmpty() ? incompleteReason
                                                    : incompleteReason + QStringLiteral("; ") + result.reason;
        }
        record.result = result;
        record.ended = t;
        const QString procedureName = testPlan.steps[std::size_t(stepIndex)].procedure;
        procedure.reset();
        // The stop goes out only when the step itself sent a command. waitForBytesWritten then
        // blocks for up to 1000 ms while it is written.
        if (lineUp && stepSentCommand && session && session->isOpen()) {
            session->send(stopCommandFor(procedureName));
            session->port().waitForBytesWritten(1000);
        }
        emit stepFinished(stepIndex, record);
    }
    if (session)
        disconnect(session, nullptr, this, nullptr);
    // Steps after stepIndex never ran. With stepIndex -1 this starts at step 0; at the plan's end
    // stepIndex equals the step count, so nothing is marked.
    for (std::size_t i = std::size_t(std::max(stepIndex + 1, 0)); i < runRecord.steps.size(); ++i) {
        StepRecord &record = runRecord.steps[i];
        record.result.verdict = Verdict::Incomplete;
        record.result.reason = QStringLiteral("not run: %1").arg(incompleteReason);
    }
    runRecord.incompleteReason = incompleteReason;
    runRecord.end = QDateTime::currentDateTimeUtc();
    runRecord.verdict = overallVerdict(runRecord);
    // done keeps start() from running the record again.
    done = true;
    emit finished(runRecord);
}

void UnitRun::framesDecoded(const std::vector<DecodedFrame> &frames)
{
    const double t = now();
    for (const DecodedFrame &frame : frames) {
        // One status frame anywhere in the batch counts as the answer to the last command. Every
        // frame of the batch gets the same time t.
        statusSinceCommand |= frame.type == DecodedFrame::Status;
        if (frame.type == DecodedFrame::CuffPressure) {
            // Cuff samples are kept between steps too, where settle() needs them.
            lastCuff = frame.cuffPressure;
            lastCuffTime = t;
        }
        if (procedure)
            procedure->frameReceived(t, frame);
    }
    // poll() either feeds the running step or, between steps, calls settle().
    poll();
}

void UnitRun::commandSent(NibpCommand command)
{
    // Commands sent between steps, the runner's stop or reset, are not the step's and are ignored.
    if (!procedure)
        return;
    stepSentCommand = true;
    lastStepCommand = command;
    statusSinceCommand = false;
    procedure->commandSent(now(), command);
}

void UnitRun::sessionClosed(CloseReason reason, const QString &message)
{
    if (!running)
        return;
    // The port is gone, so no stop command is attempted.
    if (reason == CloseReason::LineLost)
        endRun(QStringLiteral("line lost: %1").arg(message), false);
    else
        endRun(QStringLiteral("the port was closed"), false);
}

void UnitRun::referenceReading(double t, double mmHg)
{
    if (!procedure)
        return;
    // The reading's bench time is turned into run time, like every other event.
    procedure->referenceReading(t - runStart, mmHg);
    poll();
}

bool UnitRun::typeReference(double mmHg)
{
    StaticAccuracyAnalysis *accuracy = accuracyStep();
    // On success poll() runs at once, which can move the step on or prompt for the next set point.
    if (!accuracy || !accuracy->setTypedReference(mmHg))
        return false;
    poll();
    return true;
}

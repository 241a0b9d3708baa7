#ifndef UNITRUN_H
#define UNITRUN_H

#include "portsession.h"
#include "runrecord.h"
#include "testplan.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>


class StaticAccuracyAnalysis;

// One unit run: drives one open port session through a test plan's steps in
// order and keeps the run record.
//
// Each step is asked for the command it wants (commandDue) and the runner
// sends it; every command sent, frame received and reference reading is
// passed on with its time in seconds from the start of the run (on the
// monotonic benchSeconds() clock). A step ends when it is finished; a step
// that does not finish within its plan timeout ends incomplete ("no answer")
// and aborts the run. A failed step does not: the run goes on to the next
// step, so the record shows every figure the plan asks for.
//
// An abort (abort(), the line lost, a step without an answer) ends the
// running step, sends the module the command that stops what it is doing
// (end calibration in a static accuracy step, a reset in a leak test, end
// manual measurement otherwise), provided the step had started something and
// the line is still there, records the steps not reached as incomplete
// ("not run") and marks the run incomplete with the reason.
//
// A step that finishes while the module is still doing what the step started
// (its last command was a start and no status frame came since: a leak test
// whose fitted stretch is over before the module's own end) has the module
// stopped the same way before the next step begins. The next step begins
// once the module is at rest (a module ignores commands while it lets its
// cuff down): the cuff below restPressure or no cuff frame for quietTime,
// and the module's status frame answering the step's last command (its end
// of calibration, the runner's stop), awaited for statusWait; at most
// settleLimit after the step ended. A module that has answered but whose
// cuff has not fallen by stuckCuffDrop within quietTime (a stuck valve) is
// reset, which lets the cuff out. The run ends the same way after its last
// step, so that nothing of it is left on the line.
class UnitRun : public QObject
{
    Q_OBJECT

public:
    // `session` must stay open while the run lasts; it is not owned.
    UnitRun(const TestPlan &plan, PortSession *session, const RunSetup &setup, QObject *parent = nullptr);
    ~UnitRun() override;

    // With typed references the prompts ask the operator to type the reading.
    void setTypedReferences(bool typed) { typedReferences = typed; }

    // Starts the first step; the session must be open.
    void start();
    // Ends the run at once as incomplete with `reason` (e.g. "interrupted").
    void abort(const QString &reason);

    // A reading of the reference meter at `t` (benchSeconds()), mmHg.
    void referenceReading(double t, double mmHg);
    // A reading the operator typed for the pressure held now; false (and
    // nothing kept) when the running step takes none or no plateau is held.
    bool typeReference(double mmHg);

    bool isRunning() const { return running; }
    bool isFinished() const { return done; }
    const RunRecord &record() const { return runRecord; }
    const TestPlan &plan() const { return testPlan; }
    // The index of the running step, or -1.
    int currentStep() const { return procedure ? stepIndex : -1; }
    // The running step when it is a static accuracy step (its set points
    // and the plateaus taken so far), else nullptr.
    const StaticAccuracyAnalysis *accuracy() const { return accuracyStep(); }
    // The running step's result so far (values, points, verdict as it
    // stands now); nothing between steps.
    std::optional<StepResult> runningResult() const;

    // How often time is passed to the running step without a frame.
    static constexpr int tickMs = 100;
    static constexpr double restPressure = 15; // mmHg
    static constexpr double quietTime = 1;     // s
    static constexpr double statusWait = 3;    // s: how long a stopped module's status frame is awaited
    static constexpr double settleLimit = 30;  // s
    static constexpr double stuckCuffDrop = 5; // mmHg

    // The prompt for a static accuracy set point.
    static QString holdPrompt(double setPointMmHg, bool typed);

signals:
    void stepStarted(int index, const QString &title);
    void stepFinished(int index, const StepRecord &step);
    // Something the operator has to do now.
    void prompt(const QString &text);
    // The set point the operator is to set and hold now (with prompt()):
    // `again` when it was held but has no reference reading yet.
    void holdWanted(double setPointMmHg, bool again);
    // The run is over (passed, failed or incomplete); the record is final.
    void finished(const RunRecord &record);

private:
    double now() const;
    void startStep(int index);
    void poll();
    void finishStep();
    void settle();
    void endRun(const QString &incompleteReason, bool lineUp);
    void framesDecoded(const std::vector<DecodedFrame> &frames);
    void commandSent(NibpCommand command);
    void sessionClosed(CloseReason reason, const QString &message);
    void promptIfNeeded();
    StaticAccuracyAnalysis *accuracyStep() const;

    TestPlan testPlan;
    QPointer<PortSession> session;
    RunRecord runRecord;
    std::unique_ptr<Procedure> procedure;
    int stepIndex = -1;
    double runStart = 0; // benchSeconds()
    double stepStart = 0; // seconds from runStart
    bool stepSentCommand = false;
    std::optional<NibpCommand> lastStepCommand; // the running step's latest
    bool statusSinceCommand = false;            // a status frame came after it
    bool settling = false;                      // between steps, waiting for the module to rest
    double settleStart = 0;
    bool awaitingStatus = false;                // the module's answer to the step's last command is due
    std::optional<double> cuffAtStepEnd;        // mmHg, the latest sample when the step ended
    bool resetSent = false;                     // the runner reset a module whose cuff stayed up
    std::optional<double> lastCuff;             // mmHg, the latest cuff sample
    double lastCuffTime = 0;
    bool running = false;
    bool done = false;
    bool typedReferences = false;
    bool polling = false;
    std::optional<double> promptedSetPoint;
    bool promptedAny = false;
    QTimer ticker;
};

// The command that stops what `procedure` (a plan procedure name) started.
NibpCommand stopCommandFor(const QString &procedure);

#endif // UNITRUN_H

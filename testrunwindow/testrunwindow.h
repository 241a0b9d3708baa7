#ifndef TESTRUNWINDOW_H
#define TESTRUNWINDOW_H

#include "measurementrecord.h"
#include "runrecord.h"
#include "stepresult.h"
#include "streamdecoder.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class PortSession;
class RecordWriter;
class ReferenceMeter;
class QTableWidgetItem;
class QThread;
class UnitRun;
struct SetPoint;

namespace Ui {
class TestRunWindow;
}

// The bench test of one unit through the console's open port: a test plan
// (a shipped one or a file), who tests what with which reference, and a run
// of the plan by the same UnitRun and procedures as `nibp-cli run`. Shows
// each step's state and verdict as it goes, the static accuracy set points
// with the module's reading, the reference (typed into the row, or read from
// a reference meter's port) and the error as plateaus are found, the
// operator's prompts and the running step's cuff pressure; at the end the
// overall verdict in large type. The finished run (passed, failed, or
// aborted and marked incomplete) is stored in the console's record store,
// linked to the measurements it made, and its PDF certificate, JUnit XML and
// JSON document are written into the report folder.
//
// What the operator enters is remembered in the settings ("testRun/...").
class TestRunWindow : public QWidget
{
    Q_OBJECT

public:
    // `session` is the console's port; it must outlive the window.
    explicit TestRunWindow(PortSession *session, QWidget *parent = nullptr);
    // A run still going is aborted: the module is stopped, nothing filed.
    ~TestRunWindow() override;

    // The measurements `writer` stores are the console's: those of the
    // run's port during the run are linked to it. Without one, none are.
    void followRecords(RecordWriter *writer);

    // Lists `path` among the plans (if not yet) and chooses it.
    void choosePlanFile(const QString &path);

    // What 开始 does: checks the entries, opens the meter's port if chosen
    // and starts the run; false, with the reason shown, when it cannot.
    bool startRun();
    // What 中止 does.
    void abortRun();

    bool isRunning() const;
    // The last run's record once it is filed.
    const std::optional<RunRecord> &lastRun() const { return filed; }
    // The report files the last run wrote.
    const QStringList &reportFiles() const { return written; }

    // The abort's reason in the run record and its reports.
    static constexpr const char *abortReason = "aborted by the operator";
    // How long a finished run waits for the console's record writer to
    // store the run's measurements before it is stored itself.
    static constexpr int measurementWaitMs = 5000;

signals:
    // The run is over, stored (when the store could take it) and reported.
    void runFiled(const RunRecord &record);

private:
    void loadSettings();
    void saveSettings() const;
    void listShippedPlans();
    void browsePlan();
    void browseFolder();
    void showPort();
    void showMessage(const QString &text, bool error);
    void updateControls();
    // 通过, 未通过 or 未完成.
    static QString verdictText(Verdict verdict);
    // Lets the reference meter's port go, if a run opened one.
    void closeMeter();

    void stepStarted(int index);
    void stepFinished(int index, const StepRecord &step);
    void holdWanted(double setPointMmHg, bool again);
    void runFinished(const RunRecord &record);
    void fileRun();
    void runStored(const RunRecord &record, const QString &storeLine);
    void framesArrived(const std::vector<DecodedFrame> &frames);
    void measurementStored(const MeasurementRecord &record);

    void refreshAccuracy();
    // `final`: the step's result, shown even while a reading is being typed.
    void showAccuracy(const std::vector<SetPoint> &setPoints, const StepResult &result, bool final = false);
    void referenceEdited(QTableWidgetItem *item);
    void setStepCell(int row, int column, const QString &text, const QColor &colour = QColor());

    std::unique_ptr<Ui::TestRunWindow> ui;
    PortSession *session;
    RecordWriter *records = nullptr;
    UnitRun *run = nullptr;           // child; the last run, kept for its tables
    ReferenceMeter *meter = nullptr;  // child while a run uses one
    bool typedReferences = true;
    std::vector<SetPoint> accuracySetPoints; // of the static accuracy step shown
    std::vector<double> rowSetPoints;        // per accuracy table row: mmHg, NaN for a plateau of none
    bool fillingTable = false;
    QTimer refresh;                          // the live tables while a run goes
    QElapsedTimer stepClock;                 // the curve's time axis
    bool curveDirty = false;
    std::vector<qint64> measurementIds;      // stored during the run
    bool collecting = false;
    std::optional<RunRecord> pending;        // finished, waiting to be filed
    QTimer measurementWait;
    std::unique_ptr<QThread> storing;        // stores the pending run
    std::optional<RunRecord> filed;
    QStringList written;
};

#endif // TESTRUNWINDOW_H

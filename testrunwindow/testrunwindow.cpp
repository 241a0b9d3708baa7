/*
 * Runs one test plan on a unit over the open port and shows its progress, then files the finished
 * run. startRun() checks the form, optionally opens a reference meter, builds a UnitRun and fills
 * the steps table; the run's signals then drive the steps table, the operator prompt, the per-step
 * pressure curve and the static accuracy table, which a 200 ms timer refreshes and which the
 * operator edits to type references. When the run finishes, its record is held as `pending` until
 * the record writer has stored the run's own measurements or a timeout passes. It is then stored
 * on a worker thread, and reports are written back on this window's thread. isRunning() stays true
 * through that whole sequence, so a new run cannot start before the previous one is filed.
 */
#include "testrunwindow.h"
#include "ui_testrunwindow.h"

#include "benchclock.h"
#include "portsession.h"
#include "recordsettings.h"
#include "recordstore.h"
#include "recordwriter.h"
#include "referencereading.h"
#include "runfiling.h"
#include "staticaccuracy.h"
#include "testplan.h"
#include "unitrun.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <qcustomplot.h>

#include <cmath>
#include <limits>
#include <variant>

namespace {

// Prefix of every key this window reads and writes in QSettings; loadSettings() and saveSettings()
// must use the same names for the form to survive a restart.
const QString settingsGroup = QStringLiteral("testRun/");
const QColor passColour(0x1b, 0x7f, 0x2a);
const QColor failColour(0xc0, 0x1c, 0x1c);
const QColor incompleteColour(0xb3, 0x6b, 0x00);
// The date edit's minimum stands for "no due date given".
const QDate noDueDate(2000, 1, 1);

// Column indexes of the steps table and the accuracy table; the accuracy columns also decide which
// cell is editable (only ReferenceColumn).
enum StepColumn { StepName, StepState, StepVerdict };
enum AccuracyColumn { SetPointColumn, ModuleColumn, ReferenceColumn, ErrorColumn, VerdictColumn };

// Pressures are shown with one decimal, e.g. 99.96 becomes "100.0".
QString figure(double mmHg)
{
    return QString::number(mmHg, 'f', 1);
}

// Incomplete and any value not listed share the amber colour.
QColor verdictColour(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass: return passColour;
    case Verdict::Fail: return failColour;
    case Verdict::Incomplete: break;
    }
    return incompleteColour;
}

// A meter line is opened only when the plan holds at least one static-accuracy step.
bool planHasAccuracy(const TestPlan &plan)
{
    for (const PlanStep &step : plan.steps) {
        if (step.procedure == QLatin1String("static-accuracy"))
            return true;
    }
    return false;
}

} // namespace

TestRunWindow::TestRunWindow(PortSession *session, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::TestRunWindow>())
    , session(session)
{
    // With the minimum date as both the floor and the initial value, the edit shows the special
    // "not filled" text until a real due date is picked.
    ui->setupUi(this);
    ui->dueEdit->setMinimumDate(noDueDate);
    ui->dueEdit->setSpecialValueText(tr("未填写"));
    ui->dueEdit->setDate(noDueDate);

    // Both tables get one line per row and per-item scrolling, so long tables keep whole rows in
    // view.
    for (QTableWidget *table : {ui->stepsTable, ui->accuracyTable}) {
        table->verticalHeader()->setVisible(false);
        table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setWordWrap(false);
    }
    ui->stepsTable->horizontalHeader()->setSectionResizeMode(StepName, QHeaderView::Stretch);
    ui->stepsTable->horizontalHeader()->setSectionResizeMode(StepState, QHeaderView::ResizeToContents);
    ui->stepsTable->horizontalHeader()->setSectionResizeMode(StepVerdict, QHeaderView::ResizeToContents);
    ui->accuracyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ui->splitter->setStretchFactor(0, 2);
    ui->splitter->setStretchFactor(1, 5);
    ui->splitter->setSizes({400, 760});
    // Room for the fourteen set points of the line-end plan above the curve.
    ui->rightSplitter->setStretchFactor(0, 3);
    ui->rightSplitter->setStretchFactor(1, 2);
    ui->rightSplitter->setSizes({360, 200});

    // One graph only: the cuff pressure of the current step against seconds since that step
    // started.
    QCustomPlot *plot = ui->curvePlot;
    plot->addGraph();
    plot->graph(0)->setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 1.5));
    plot->xAxis->setLabel(tr("时间 (s)"));
    plot->yAxis->setLabel(tr("袖带压 (mmHg)"));
    plot->xAxis->setRange(0, 30);
    plot->yAxis->setRange(0, 320);

    // The port list is read once here; a meter plugged in later does not show up without reopening
    // the window.
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        ui->meterPortBox->addItem(port.systemLocation());

    // Plans are listed before settings are loaded so that a saved plan path finds its existing
    // entry instead of adding a second one.
    listShippedPlans();
    loadSettings();

    connect(ui->browsePlanButton, &QPushButton::clicked, this, &TestRunWindow::browsePlan);
    connect(ui->browseFolderButton, &QPushButton::clicked, this, &TestRunWindow::browseFolder);
    connect(ui->startButton, &QPushButton::clicked, this, [this] { startRun(); });
    connect(ui->abortButton, &QPushButton::clicked, this, &TestRunWindow::abortRun);
    connect(ui->typedButton, &QRadioButton::toggled, this, &TestRunWindow::updateControls);
    connect(ui->accuracyTable, &QTableWidget::itemChanged, this, &TestRunWindow::referenceEdited);

    connect(session, &PortSession::opened, this, &TestRunWindow::showPort);
    connect(session, &PortSession::closed, this, &TestRunWindow::showPort);
    // Frame batches reach the curve only through framesArrived(), which drops them when no step is
    // running.
    connect(session, &PortSession::framesDecoded, this,
            [this](qint64, const std::vector<DecodedFrame> &frames) { framesArrived(frames); });

    // Table and curve are redrawn at most five times a second rather than on every frame.
    refresh.setInterval(200);
    connect(&refresh, &QTimer::timeout, this, [this] {
        refreshAccuracy();
        if (curveDirty) {
            curveDirty = false;
            QCustomPlot *plot = ui->curvePlot;
            // The x axis follows the newest sample as a 60 s window with 2 s of margin, never
            // shorter than 0 to 30 s: last sample at 100 s gives 40 to 102 s, at 10 s gives 0 to
            // 30 s.
            const double last = plot->graph(0)->data()->isEmpty() ? 0 : (plot->graph(0)->data()->constEnd() - 1)->key;
            plot->xAxis->setRange(std::max(0.0, last - 60), std::max(30.0, last + 2));
            plot->replot(QCustomPlot::rpQueuedReplot);
        }
    });
    // Upper bound on waiting for the record writer to drain after a run ends; fileRun() is called
    // by whichever comes first.
    measurementWait.setSingleShot(true);
    measurementWait.setInterval(measurementWaitMs);
    connect(&measurementWait, &QTimer::timeout, this, &TestRunWindow::fileRun);

    showPort();
    updateControls();
}

TestRunWindow::~TestRunWindow()
{
    // The run's signals are cut before the abort so that its final signals do not reach a window
    // that is being destroyed.
    if (run && run->isRunning()) {
        disconnect(run, nullptr, this, nullptr);
        run->abort(QStringLiteral("the console was closed"));
    }
    // A run being stored is stored to the end; its answer to this window
    // is dropped with the window.
    if (storing)
        storing->wait();
}

// The writer is optional: without it, measurementStored() never fires and runFinished() files the
// run at once.
void TestRunWindow::followRecords(RecordWriter *writer)
{
    records = writer;
    connect(writer, &RecordWriter::stored, this,
            [this](quint64, const MeasurementRecord &record) { measurementStored(record); });
    // A drained writer means the run's measurements are stored and can be linked; fileRun()
    // ignores the call when nothing is pending or a store is already under way.
    connect(writer, &RecordWriter::drained, this, [this] {
        if (pending)
            fileRun();
    });
}

// When several plan folders hold a file of the same name, only the one from the earliest folder in
// planDirectories() is listed.
void TestRunWindow::listShippedPlans()
{
    QStringList seen;
    for (const QString &folder : planDirectories()) {
        for (const QFileInfo &file : QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            if (seen.contains(file.fileName()))
                continue;
            seen << file.fileName();
            auto loaded = TestPlan::load(file.absoluteFilePath());
            // An unreadable plan stays in the list under a placeholder name; startRun() reports
            // why it cannot be used.
            const QString name = std::holds_alternative<TestPlan>(loaded) ? std::get<TestPlan>(loaded).name
                                                                          : tr("无法读取");
            ui->planBox->addItem(QStringLiteral("%1 — %2").arg(file.fileName(), name), file.absoluteFilePath());
        }
    }
}

// Entries carry the absolute path as their data, so a plan picked twice resolves to the same
// entry.
void TestRunWindow::choosePlanFile(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    int index = ui->planBox->findData(absolute);
    if (index < 0) {
        ui->planBox->addItem(QDir::toNativeSeparators(absolute), absolute);
        index = ui->planBox->count() - 1;
    }
    ui->planBox->setCurrentIndex(index);
}

void TestRunWindow::browsePlan()
{
    const QString start = QFileInfo(ui->planBox->currentData().toString()).absolutePath();
    const QString path = QFileDialog::getOpenFileName(this, tr("选择测试计划"), start, tr("测试计划 (*.json)"));
    if (!path.isEmpty())
        choosePlanFile(path);
}

void TestRunWindow::browseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("选择报告文件夹"), ui->reportFolderEdit->text());
    if (!folder.isEmpty())
        ui->reportFolderEdit->setText(QDir::toNativeSeparators(folder));
}

// Each field falls back to empty or to a default when its key is missing, so a first start shows a
// blank form.
void TestRunWindow::loadSettings()
{
    QSettings settings;
    const QString plan = settings.value(settingsGroup + QStringLiteral("plan")).toString();
    // A saved plan that has since been moved or deleted is not restored.
    if (!plan.isEmpty() && QFileInfo(plan).isFile())
        choosePlanFile(plan);
    ui->unitSerialEdit->setText(settings.value(settingsGroup + QStringLiteral("unitSerial")).toString());
    ui->operatorEdit->setText(settings.value(settingsGroup + QStringLiteral("operator")).toString());
    ui->stationEdit->setText(settings.value(settingsGroup + QStringLiteral("station")).toString());
    ui->instrumentEdit->setText(settings.value(settingsGroup + QStringLiteral("referenceInstrument")).toString());
    const QDate due = QDate::fromString(settings.value(settingsGroup + QStringLiteral("referenceDue")).toString(),
                                        Qt::ISODate);
    ui->dueEdit->setDate(due.isValid() ? due : noDueDate);
    // Any stored source other than "meter", an absent one included, selects typed references.
    const bool meter = settings.value(settingsGroup + QStringLiteral("referenceSource")).toString()
                       == QLatin1String("meter");
    (meter ? ui->meterButton : ui->typedButton)->setChecked(true);
    const QString port = settings.value(settingsGroup + QStringLiteral("meterPort")).toString();
    if (!port.isEmpty())
        ui->meterPortBox->setCurrentText(port);
    const QString folder = settings.value(settingsGroup + QStringLiteral("reportFolder")).toString();
    ui->reportFolderEdit->setText(QDir::toNativeSeparators(
        folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/reports")
                         : folder));
}

void TestRunWindow::saveSettings() const
{
    QSettings settings;
    settings.setValue(settingsGroup + QStringLiteral("plan"), ui->planBox->currentData().toString());
    settings.setValue(settingsGroup + QStringLiteral("unitSerial"), ui->unitSerialEdit->text().trimmed());
    settings.setValue(settingsGroup + QStringLiteral("operator"), ui->operatorEdit->text().trimmed());
    settings.setValue(settingsGroup + QStringLiteral("station"), ui->stationEdit->text().trimmed());
    settings.setValue(settingsGroup + QStringLiteral("referenceInstrument"), ui->instrumentEdit->text().trimmed());
    const QDate due = ui->dueEdit->date();
    // The "not filled" date is stored as an empty string, which loadSettings() reads back as
    // invalid and turns into noDueDate again.
    settings.setValue(settingsGroup + QStringLiteral("referenceDue"),
                      due == noDueDate ? QString() : due.toString(Qt::ISODate));
    settings.setValue(settingsGroup + QStringLiteral("referenceSource"),
                      ui->meterButton->isChecked() ? QStringLiteral("meter") : QStringLiteral("typed"));
    settings.setValue(settingsGroup + QStringLiteral("meterPort"), ui->meterPortBox->currentText().trimmed());
    settings.setValue(settingsGroup + QStringLiteral("reportFolder"),
                      QDir::fromNativeSeparators(ui->reportFolderEdit->text().trimmed()));
}

// Also true after the run has ended while its record is still pending filing, so controls stay
// locked until runStored().
bool TestRunWindow::isRunning() const
{
    return (run && run->isRunning()) || pending;
}

void TestRunWindow::showPort()
{
    // The window never opens or closes the port itself; it only follows the session's state.
    if (session->isOpen()) {
        ui->portLabel->setText(tr("串口 %1 已打开：测试在此串口上运行").arg(session->devicePath()));
        ui->portLabel->setStyleSheet(QString());
    } else {
        ui->portLabel->setText(tr("串口未打开：请先在主窗口打开串口，再开始测试"));
        ui->portLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(failColour.name()));
    }
    updateControls();
}

void TestRunWindow::showMessage(const QString &text, bool error)
{
    ui->messageLabel->setText(text);
    ui->messageLabel->setStyleSheet(error ? QStringLiteral("color: %1;").arg(failColour.name()) : QString());
}

QString TestRunWindow::verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass: return tr("通过");
    case Verdict::Fail: return tr("未通过");
    case Verdict::Incomplete: break;
    }
    return tr("未完成");
}

void TestRunWindow::closeMeter()
{
    if (!meter)
        return;
    meter->close();
    meter->deleteLater();
    meter = nullptr;
}

void TestRunWindow::updateControls()
{
    const bool running = isRunning();
    ui->startButton->setEnabled(!running && session->isOpen());
    // Abort is offered only while the run itself is live, not while a finished run is waiting to
    // be filed.
    ui->abortButton->setEnabled(run && run->isRunning());
    // Kept readable while a run uses them.
    for (QLineEdit *entry : {ui->unitSerialEdit, ui->operatorEdit, ui->stationEdit, ui->reportFolderEdit,
                             ui->instrumentEdit})
        entry->setReadOnly(running);
    ui->dueEdit->setReadOnly(running);
    for (QWidget *entry : std::initializer_list<QWidget *>{ui->planBox, ui->browsePlanButton, ui->browseFolderButton,
                                                           ui->typedButton, ui->meterButton})
        entry->setEnabled(!running);
    // The meter port can only be picked when meter references are chosen; toggling the typed
    // button re-runs this.
    ui->meterPortBox->setEnabled(!running && ui->meterButton->isChecked());
}

// Returns false, with a message, on each refusal: busy, port closed, no plan, unusable plan,
// required fields missing, unwritable folder, no meter port or meter not opening. Settings are
// saved only after all of these checks pass.
bool TestRunWindow::startRun()
{
    if (isRunning())
        return false;
    if (!session->isOpen()) {
        showMessage(tr("串口未打开：请先在主窗口打开串口"), true);
        return false;
    }
    const QString planPath = ui->planBox->currentData().toString();
    if (planPath.isEmpty()) {
        showMessage(tr("请选择测试计划"), true);
        return false;
    }
    auto loaded = TestPlan::load(planPath);
    if (const PlanError *error = std::get_if<PlanError>(&loaded)) {
        showMessage(tr("测试计划无法使用：%1").arg(error->toString()), true);
        return false;
    }
    const TestPlan plan = std::get<TestPlan>(std::move(loaded));
    RunSetup setup;
    setup.unitSerial = ui->unitSerialEdit->text().trimmed();
    setup.operatorName = ui->operatorEdit->text().trimmed();
    setup.station = ui->stationEdit->text().trimmed();
    setup.referenceInstrument = ui->instrumentEdit->text().trimmed();
    if (ui->dueEdit->date() != noDueDate)
        setup.referenceDue = ui->dueEdit->date();
    // Every required field is checked before the message, so the operator sees all missing ones at
    // once, joined into one line.
    setup.softwareVersion = QStringLiteral(NIBP_VERSION);
    QStringList missing;
    if (setup.unitSerial.isEmpty())
        missing << tr("单元序列号");
    if (setup.operatorName.isEmpty())
        missing << tr("操作员");
    if (setup.station.isEmpty())
        missing << tr("工位");
    const QString folder = QDir::fromNativeSeparators(ui->reportFolderEdit->text().trimmed());
    if (folder.isEmpty())
        missing << tr("报告文件夹");
    if (!missing.isEmpty()) {
        showMessage(tr("请填写：%1").arg(missing.join(tr("、"))), true);
        return false;
    }
    // The report folder is created up front so a run is not done only to find its reports cannot
    // be written.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable()) {
        showMessage(tr("报告文件夹无法写入：%1").arg(QDir::toNativeSeparators(folder)), true);
        return false;
    }

    typedReferences = !ui->meterButton->isChecked();
    // Any meter left from an earlier run is released before a new one might be opened on the same
    // port.
    closeMeter();
    if (!typedReferences && planHasAccuracy(plan)) {
        SerialSettings line;
        line.portName = ui->meterPortBox->currentText().trimmed();
        if (line.portName.isEmpty()) {
            showMessage(tr("请选择标准器串口"), true);
            return false;
        }
        meter = new ReferenceMeter(QRegularExpression(QLatin1String(defaultReferenceFormat)), PressureUnit::MmHg, this);
        if (!meter->open(line)) {
            showMessage(tr("标准器串口 %1 无法打开：%2")
                            .arg(line.portName, meter->errorString().replace(QLatin1String("\n\n"), QLatin1String(" "))),
                        true);
            meter->deleteLater();
            meter = nullptr;
            return false;
        }
        // The meter's latest value is always shown, but is passed to the run only while it runs.
        connect(meter, &ReferenceMeter::reading, this, [this](double t, double mmHg) {
            ui->meterReading->setText(tr("%1 mmHg").arg(figure(mmHg)));
            if (run && run->isRunning())
                run->referenceReading(t, mmHg);
        });
        // A lost meter aborts the run with a reason starting "reference meter", which
        // runFinished() turns into its own message.
        connect(meter, &ReferenceMeter::lost, this, [this](const QString &message) {
            showMessage(tr("标准器串口连接已断开：%1").arg(message), true);
            if (run && run->isRunning())
                run->abort(QStringLiteral("reference meter line lost: %1").arg(message));
        });
    }
    saveSettings();

    // The previous run is deleted later, not at once, since this may be reached from inside one of
    // its signals' handlers.
    if (run)
        run->deleteLater();
    run = new UnitRun(plan, session, setup, this);
    run->setTypedReferences(typedReferences);
    // The step title is not used here; it becomes the name cell's tooltip below.
    connect(run, &UnitRun::stepStarted, this, [this](int index, const QString &) { stepStarted(index); });
    connect(run, &UnitRun::stepFinished, this, &TestRunWindow::stepFinished);
    connect(run, &UnitRun::holdWanted, this, &TestRunWindow::holdWanted);
    connect(run, &UnitRun::finished, this, &TestRunWindow::runFinished);

    // The steps, all waiting.
    ui->stepsTable->setRowCount(int(plan.steps.size()));
    // Known procedure names get readable titles; any other procedure is shown under its raw name.
    for (int i = 0; i < int(plan.steps.size()); ++i) {
        const PlanStep &step = plan.steps[std::size_t(i)];
        QString name;
        if (step.procedure == QLatin1String("leak"))
            name = tr("气路漏气");
        else if (step.procedure == QLatin1String("static-accuracy"))
            name = tr("静态压力准确度");
        else if (step.procedure == QLatin1String("measurement"))
            name = tr("测量时间与压力限值");
        else if (step.procedure == QLatin1String("repeatability"))
            name = tr("重复性");
        else
            name = step.procedure;
        setStepCell(i, StepName, tr("%1. %2").arg(i + 1).arg(name));
        ui->stepsTable->item(i, StepName)->setToolTip(step.title);
        setStepCell(i, StepState, tr("等待"));
        setStepCell(i, StepVerdict, QString());
    }
    accuracySetPoints.clear();
    rowSetPoints.clear();
    // The guard keeps referenceEdited() from reacting to the table being emptied.
    fillingTable = true;
    ui->accuracyTable->setRowCount(0);
    fillingTable = false;
    ui->verdictLabel->clear();
    ui->reportsLabel->clear();
    ui->promptLabel->clear();
    showMessage(QString(), false);
    // Report paths and linked measurement ids of the previous run are cleared, and measurement
    // collection restarts for this run.
    written.clear();
    measurementIds.clear();
    collecting = true;

    run->start();
    // The timer and the in-progress message start only if the run actually got going; otherwise
    // the form is left for the operator to correct.
    if (run->isRunning()) {
        refresh.start();
        showMessage(tr("测试进行中：%1（%2）").arg(plan.name, QFileInfo(planPath).fileName()), false);
    }
    updateControls();
    // True means a run was created, even if it did not get past start().
    return true;
}

void TestRunWindow::abortRun()
{
    if (run && run->isRunning())
        run->abort(QLatin1String(abortReason));
}

// An invalid colour, the default argument, resets the cell to the table's default text colour.
void TestRunWindow::setStepCell(int row, int column, const QString &text, const QColor &colour)
{
    QTableWidgetItem *item = ui->stepsTable->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        ui->stepsTable->setItem(row, column, item);
    }
    item->setText(text);
    item->setForeground(colour.isValid() ? QBrush(colour) : QBrush());
}

void TestRunWindow::stepStarted(int index)
{
    // Each step restarts the curve and its clock, so the plot's time axis always counts from the
    // current step's start.
    setStepCell(index, StepState, tr("进行中"));
    ui->stepsTable->selectRow(index);
    ui->promptLabel->clear();
    ui->curvePlot->graph(0)->data()->clear();
    ui->curvePlot->xAxis->setRange(0, 30);
    ui->curvePlot->replot(QCustomPlot::rpQueuedReplot);
    stepClock.start();
    // Steps with a static accuracy analysis replace the set point list; other steps leave the
    // table as the last such step left it.
    if (const StaticAccuracyAnalysis *accuracy = run->accuracy()) {
        accuracySetPoints = accuracy->setPoints();
        refreshAccuracy();
    }
}

void TestRunWindow::stepFinished(int index, const StepRecord &step)
{
    setStepCell(index, StepState, tr("已结束"));
    const Verdict verdict = step.result.verdict;
    setStepCell(index, StepVerdict, verdictText(verdict), verdictColour(verdict));
    ui->stepsTable->item(index, StepVerdict)->setToolTip(step.result.reason);
    // The final table is drawn with final set, so it is written even if the operator is still
    // editing a cell.
    if (step.result.procedure == QLatin1String("static-accuracy") && !accuracySetPoints.empty())
        showAccuracy(accuracySetPoints, step.result, true);
    ui->promptLabel->clear();
}

void TestRunWindow::holdWanted(double setPointMmHg, bool again)
{
    // The 'g' format drops needless decimals: 50 shows as "50", 50.5 as "50.5".
    const QString pressure = QString::number(setPointMmHg, 'g', 6);
    QString text;
    // `again` means the set point was held without getting a reference and must be held once more;
    // typed-reference runs also ask for the reading to be entered in the table.
    if (again)
        text = typedReferences ? tr("%1 mmHg 尚无标准读数：请再次加压至 %1 mmHg 并保持，然后在表中输入标准读数").arg(pressure)
                               : tr("%1 mmHg 尚无标准读数：请再次加压至 %1 mmHg 并保持").arg(pressure);
    else
        text = typedReferences ? tr("加压至 %1 mmHg 并保持，然后在表中输入标准读数").arg(pressure)
                               : tr("加压至 %1 mmHg 并保持").arg(pressure);
    ui->promptLabel->setText(text);
}

void TestRunWindow::framesArrived(const std::vector<DecodedFrame> &frames)
{
    // Frames between steps, or with no run, are not plotted.
    if (!run || !run->isRunning() || run->currentStep() < 0)
        return;
    // All frames of one batch get the same time, that of their arrival.
    const double t = stepClock.elapsed() / 1000.0;
    for (const DecodedFrame &frame : frames) {
        if (frame.type == DecodedFrame::CuffPressure) {
            ui->curvePlot->graph(0)->addData(t, frame.cuffPressure);
            curveDirty = true;
        }
    }
}

// Only a run with an accuracy analysis and a result in progress updates the table; other steps
// leave it as it is.
void TestRunWindow::refreshAccuracy()
{
    if (!run)
        return;
    const std::optional<StepResult> result = run->runningResult();
    if (run->accuracy() && result)
        showAccuracy(accuracySetPoints, *result);
}

// One row per set point, in the order they are held, filled from the step's
// result: its points, and the value judged for each (the procedure's verdict).
void TestRunWindow::showAccuracy(const std::vector<SetPoint> &setPoints, const StepResult &result, bool final)
{
    QTableWidget *table = ui->accuracyTable;
    const QWidget *focus = QApplication::focusWidget();
    // While the focus is inside the table, such as an open cell editor, periodic refreshes are
    // skipped so the operator's typing is not overwritten.
    if (!final && focus && focus != table && table->isAncestorOf(focus))
        return; // the operator is typing a reading
    fillingTable = true;
    // Each result point claims the first free row with the same pressure and direction. Points
    // without a set point, or whose matching rows are taken, get extra rows after the set points.
    // Example: set points 50↑, 100↑, 50↓ and points 50↑, 50↑ fill row 0 and add row 3.
    std::vector<std::optional<std::size_t>> pointOf(setPoints.size());
    std::vector<std::size_t> unassigned;
    for (std::size_t k = 0; k < result.points.size(); ++k) {
        const AccuracyPoint &point = result.points[k];
        bool assigned = false;
        for (std::size_t i = 0; point.setPoint && i < setPoints.size(); ++i) {
            if (!pointOf[i] && setPoints[i].mmHg == *point.setPoint && setPoints[i].rising == point.rising) {
                pointOf[i] = k;
                assigned = true;
                break;
            }
        }
        if (!assigned)
            unassigned.push_back(k);
    }
    const int rows = int(setPoints.size() + unassigned.size());
    table->setRowCount(rows);
    // Extra rows get NaN as their set point, which compares unequal to everything, so a reading
    // typed there is never accepted.
    rowSetPoints.assign(std::size_t(rows), std::numeric_limits<double>::quiet_NaN());
    const auto cell = [table](int row, int column) {
        QTableWidgetItem *item = table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, column, item);
        }
        // Only the reference cell stays editable; the flags are reapplied on every fill, not only
        // when an item is created.
        if (column != ReferenceColumn)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        return item;
    };
    const auto fill = [&](int row, const QString &setPoint, const AccuracyPoint *point,
                          const MeasuredValue *value) {
        cell(row, SetPointColumn)->setText(setPoint);
        cell(row, ModuleColumn)->setText(point ? figure(point->module) : QString());
        QTableWidgetItem *reference = cell(row, ReferenceColumn);
        reference->setText(point && point->reference ? figure(*point->reference) : QString());
        // The tooltip tells an operator-typed reference from a meter reading, or invites typing
        // where none is held yet.
        reference->setToolTip(point && point->reference
                                  ? (point->typedReference ? tr("操作员输入") : tr("标准器读数"))
                                  : (typedReferences ? tr("保持该压力时在此输入标准读数") : QString()));
        const std::optional<double> error = point ? point->error() : std::nullopt;
        // Positive errors get an explicit "+", negatives already carry their "-": 0.4 shows as
        // "+0.4", -0.4 as "-0.4", 0 as "0.0".
        cell(row, ErrorColumn)->setText(error ? QStringLiteral("%1%2").arg(*error > 0 ? QStringLiteral("+") : QString(),
                                                                         figure(*error))
                                              : QString());
        QTableWidgetItem *verdict = cell(row, VerdictColumn);
        if (value && value->verdict) {
            verdict->setText(*value->verdict == Verdict::Pass ? tr("通过") : tr("未通过"));
            verdict->setForeground(verdictColour(*value->verdict));
        } else {
            // Without a verdict, a point tied to a set point is awaiting its reference, a point
            // without one is not judged, and a row with no point stays blank.
            verdict->setText(point ? (point->setPoint ? tr("待标准读数") : tr("不判定")) : QString());
            verdict->setForeground(QBrush());
        }
    };
    // The procedure gives one value per point, in the points' order.
    const auto valueOf = [&result](std::size_t k) -> const MeasuredValue * {
        return k < result.values.size() ? &result.values[k] : nullptr;
    };
    for (std::size_t i = 0; i < setPoints.size(); ++i) {
        const SetPoint &sp = setPoints[i];
        rowSetPoints[i] = sp.mmHg;
        // Rows are labelled by pressure and direction, e.g. "100 ↑" rising and "100 ↓" falling.
        const QString name = QStringLiteral("%1 %2").arg(QString::number(sp.mmHg), sp.rising ? tr("↑") : tr("↓"));
        fill(int(i), name, pointOf[i] ? &result.points[*pointOf[i]] : nullptr,
             pointOf[i] ? valueOf(*pointOf[i]) : nullptr);
    }
    for (std::size_t j = 0; j < unassigned.size(); ++j) {
        const std::size_t k = unassigned[j];
        fill(int(setPoints.size() + j), tr("—"), &result.points[k], valueOf(k));
    }
    // The set point awaited next stays in sight.
    if (!final) {
        // Scrolls to the first set point with no point yet, centred, so the one being worked on
        // stays visible.
        for (std::size_t i = 0; i < setPoints.size(); ++i) {
            if (!pointOf[i]) {
                table->scrollToItem(table->item(int(i), SetPointColumn), QAbstractItemView::PositionAtCenter);
                break;
            }
        }
    }
    fillingTable = false;
}

void TestRunWindow::referenceEdited(QTableWidgetItem *item)
{
    // Programmatic fills also raise itemChanged; the flag and the column test leave only operator
    // edits on reference cells.
    if (fillingTable || item->column() != ReferenceColumn)
        return;
    const QString text = item->text().trimmed();
    // The table is rewritten from the run's result once this handler has returned, so rejected or
    // cleared text disappears and accepted text shows as the run holds it.
    const auto restore = [this] { QTimer::singleShot(0, this, &TestRunWindow::refreshAccuracy); };
    if (text.isEmpty()) {
        restore();
        return;
    }
    const auto mmHg = typedReference(text);
    if (!mmHg) {
        showMessage(tr("“%1”不是读数：请输入标准器显示的数值，单位 mmHg（或在数值后写 kPa）").arg(text), true);
        restore();
        return;
    }
    const StaticAccuracyAnalysis *accuracy = run && run->isRunning() ? run->accuracy() : nullptr;
    // The set point the module holds now, if it holds one.
    std::optional<double> heldSetPoint;
    // The reading is accepted only when the module currently sits on a plateau that has a set
    // point.
    if (accuracy) {
        if (const auto plateau = accuracy->currentPlateau(); plateau && plateau->setPoint)
            heldSetPoint = plateau->setPoint->mmHg;
    }
    const std::size_t row = std::size_t(item->row());
    const double setPoint = row < rowSetPoints.size() ? rowSetPoints[row] : std::nan("");
    // Exact comparison holds because both values come from the same set point figures; the row
    // must match the held set point and the run must accept the value.
    const bool held = heldSetPoint && *heldSetPoint == setPoint;
    if (!held || !run->typeReference(*mmHg)) {
        // The message says whether another set point is being held or the pressure has not yet
        // settled on one.
        showMessage(heldSetPoint && !held
                        ? tr("读数 %1 mmHg 未采用：当前保持的是 %2 mmHg").arg(figure(*mmHg), QString::number(*heldSetPoint))
                        : tr("读数 %1 mmHg 未采用：压力尚未稳定在该设定值").arg(figure(*mmHg)),
                    true);
        restore();
        return;
    }
    showMessage(tr("读数 %1 mmHg 已采用（%2 mmHg）").arg(figure(*mmHg), QString::number(setPoint)), false);
    restore();
}

void TestRunWindow::measurementStored(const MeasurementRecord &record)
{
    // Only records from the run's port, taken while it collects, are linked to it.
    if (!collecting || !run || record.port != run->record().port)
        return;
    // Records with a known start more than 1 s before the run's start belong to an earlier
    // session: 0.5 s before is kept, 2 s before is dropped. Records without a valid start are
    // kept.
    if (record.start.isValid() && run->record().start.isValid() && record.start < run->record().start.addSecs(-1))
        return;
    measurementIds.push_back(record.id);
}

void TestRunWindow::runFinished(const RunRecord &record)
{
    refresh.stop();
    refreshAccuracy();
    ui->promptLabel->clear();
    closeMeter();
    // From here isRunning() stays true until runStored() clears this.
    pending = record;
    const Verdict verdict = record.verdict;
    ui->verdictLabel->setText(verdictText(verdict));
    ui->verdictLabel->setStyleSheet(QStringLiteral("color: %1;").arg(verdictColour(verdict).name()));
    ui->verdictLabel->setToolTip(record.incompleteReason);
    if (record.aborted()) {
        QString why;
        // The run's English abort reasons are matched by exact text or prefix to pick a message;
        // unrecognised reasons get a generic one.
        if (record.incompleteReason == QLatin1String(abortReason))
            why = tr("操作员中止");
        else if (record.incompleteReason.startsWith(QLatin1String("line lost"))
                 || record.incompleteReason == QLatin1String("the port was closed"))
            why = tr("串口已关闭或连接已断开");
        else if (record.incompleteReason.startsWith(QLatin1String("no answer")))
            why = tr("步骤未在规定时间内完成");
        else if (record.incompleteReason.startsWith(QLatin1String("reference meter")))
            why = tr("标准器串口连接已断开");
        else
            why = tr("运行未按计划完成");
        showMessage(tr("测试未完成：%1").arg(why), true);
    } else if (verdict != Verdict::Pass) {
        QStringList steps;
        // Steps map to table rows by index, so names come from the steps table; a missing row
        // falls back to the step number.
        for (std::size_t i = 0; i < record.steps.size(); ++i) {
            const Verdict v = record.steps[i].result.verdict;
            if (v != Verdict::Pass) {
                const QTableWidgetItem *name = ui->stepsTable->item(int(i), StepName);
                steps << tr("%1 %2").arg(name ? name->text() : QString::number(i + 1), verdictText(v));
            }
        }
        showMessage(tr("测试结束：%1").arg(steps.join(tr("；"))), true);
    } else {
        showMessage(tr("测试结束"), false);
    }
    // The run's own measurements go to the store first, so that it links them.
    if (records && records->pending() > 0)
        measurementWait.start();
    else
        fileRun();
    updateControls();
}

void TestRunWindow::fileRun()
{
    // Called from the timer, the writer's drained signal and runFinished(); it does nothing when
    // nothing is pending or a store is already running, so the first caller wins.
    if (!pending || storing)
        return;
    measurementWait.stop();
    // Measurements stored after this point are no longer linked to the run.
    collecting = false;
    // The store may have to wait (a locked file, a server that does not
    // answer): the run is stored on a thread of its own, not the window's.
    storing.reset(QThread::create([this, record = *pending, location = storeLocationSetting(),
                                   ids = measurementIds]() mutable {
        RecordStore store;
        QString error;
        QString line;
        if (!store.open(location))
            line = tr("运行记录未保存：%1").arg(store.errorString());
        else if (!storeUnitRun(store, record, ids, &error))
            line = tr("运行记录未保存：%1").arg(error);
        else
            line = tr("运行记录已保存（编号 %1）").arg(record.id);
        // The result is posted back to this window's thread, where runStored() writes the reports.
        QMetaObject::invokeMethod(
            this, [this, record, line] { runStored(record, line); }, Qt::QueuedConnection);
    }));
    storing->start();
}

void TestRunWindow::runStored(const RunRecord &record, const QString &storeLine)
{
    // The worker has posted this as its last act, so waiting only lets it return before its thread
    // object is released.
    storing->wait();
    storing.reset();
    QStringList lines{storeLine};
    QString error;
    // The folder edit was read-only through the run, so this is the folder that was checked in
    // startRun().
    const QString folder = QDir::fromNativeSeparators(ui->reportFolderEdit->text().trimmed());
    written.clear();
    // Reports are written whether or not the store succeeded; the label lists both outcomes, each
    // on its own line.
    const bool reported = writeRunReports(record, folder, &written, &error);
    QStringList names;
    for (const QString &path : written)
        names << QFileInfo(path).fileName();
    if (!names.isEmpty())
        lines << tr("报告已写入 %1：%2").arg(QDir::toNativeSeparators(folder), names.join(tr("、")));
    if (!reported)
        lines << tr("报告未能全部写入：%1").arg(error);
    ui->reportsLabel->setText(lines.join(QLatin1Char('\n')));
    ui->reportsLabel->setStyleSheet(reported ? QString() : QStringLiteral("color: %1;").arg(failColour.name()));
    // Clearing the pending record ends the run for isRunning(), which re-enables the controls
    // below.
    pending.reset();
    filed = record;
    updateControls();
    emit runFiled(record);
}

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "alarmstatus.h"
#include "consolemenus.h"
#include "curvecontrols.h"
#include "curveplot.h"
#include "nibpclass.h"
#include "sessionrecorder.h"
#include "portmessages.h"
#include "portsession.h"
#include "recordkeeper.h"
#include "safetylimits.h"
#include "sessionwatcher.h"
#include "sessionstatus.h"
#include "safetylimitsdialog.h"
#include "settingsdialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QMessageBox>
#include <QStatusBar>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    ui->Vision->setText(QStringLiteral("V1.0.0"));

    curveState = std::make_unique<CurveState>();
    points = std::make_unique<CurvePoints>();
    setupCurvePlot(ui->DataPlot_1, curveState.get());
    curveView = new CurveControls(ui->DataPlot_1, points.get(), curveState.get(), this);
    setupCurveReadout(ui->label_1, ui->DataPlot_1);

    connect(&timer, &QTimer::timeout, this, &MainWindow::plotUpdate);
    timer.start(500);

    session = new PortSession(this);
    serialPort = &session->port();

    settingsDialog = std::make_unique<SettingsDialog>();
    // The dialog is a window of its own; it must not keep the program
    // running once the main window is closed.
    settingsDialog->setAttribute(Qt::WA_QuitOnClose, false);

    sessionStatus = new SessionStatus(ui->statusBar, session);

    connect(session, &PortSession::framesDecoded, this, &MainWindow::readComBuffer);

    nibp = std::make_unique<NibpClass>();

    recorder = new SessionRecorder(this);
    const QString refusedSetting = recorder->loadSettings();
    connect(session, &PortSession::opened, recorder, [this](const SerialSettings &s) {
        recorder->startSession({session->devicePath(), describeLine(s), session->startTime(),
                                QStringLiteral(NIBP_VERSION)});
    });
    connect(session, &PortSession::closed, recorder, &SessionRecorder::endSession);
    connect(session, &PortSession::bytesReceived, recorder,
            [this](qint64, const QByteArray &bytes) { recorder->record(CaptureDirection::Rx, bytes); });
    connect(session, &PortSession::bytesSent, recorder,
            [this](qint64, const QByteArray &bytes) { recorder->record(CaptureDirection::Tx, bytes); });
    connect(recorder, &SessionRecorder::recordingStopped, this,
            [this](const QString &message) { statusBar()->showMessage(message); });
    if (!refusedSetting.isEmpty())
        statusBar()->showMessage(refusedSetting);

    keeper = new RecordKeeper(session, this);
    connect(keeper, &RecordKeeper::message, this, [this](const QString &message) { statusBar()->showMessage(message); });
    keeper->openConfiguredStore();

    // The safety watch, the no-answer watchdog and the phase: alarms in red
    // in the status bar until acknowledged, in the capture file and with
    // the measurement; never a box.
    watcher = new SessionWatcher(session, safetyLimitsSetting(), this);
    alarms = new AlarmStatus(ui->statusBar);
    connect(watcher, &SessionWatcher::alarmRaised, this, [this](qint64, const QString &text) {
        alarms->raiseAlarm(text);
        recorder->recordAlarm(text);
        keeper->addAlarm(text);
    });
    connect(watcher, &SessionWatcher::noAnswer, this, [this](qint64, NibpCommand command, const QString &text) {
        alarms->showNoAnswer(text);
        if (command == NibpCommand::StartManualMeasurement)
            keeper->noAnswer();
    });
    connect(watcher, &SessionWatcher::answered, alarms, &AlarmStatus::clearNoAnswer);
    connect(watcher, &SessionWatcher::phaseChanged, sessionStatus, &SessionStatus::setPhase);

    // Last, so that the recorder and the keeper have ended the session
    // before the box about a lost line waits for the operator.
    connect(session, &PortSession::closed, this, [this](CloseReason reason) {
        ui->openCom->setText(tr("打开串口"));
        if (reason == CloseReason::LineLost)
            handleError(QSerialPort::ResourceError);
    });
}

ConsoleMenus &MainWindow::installMenus()
{
    if (!menus) {
        menus = new ConsoleMenus(this, ui.get(), recorder);
        menus->addFileActions({curveView->exportPngAction(), curveView->exportPdfAction(),
                               curveView->exportCsvAction()});
        connect(menus->safetyLimits, &QAction::triggered, this, [this] {
            if (!limitsDialog) {
                limitsDialog = new SafetyLimitsDialog(this);
                connect(limitsDialog, &SafetyLimitsDialog::limitsApplied, watcher, &SessionWatcher::setLimits);
            }
            limitsDialog->showLimits(watcher->limits());
            limitsDialog->show();
            limitsDialog->raise();
        });
    }
    return *menus;
}

MainWindow::~MainWindow()
{
    // The session is destroyed with the window's children, after this
    // object's own members; closing it then must not call back into this
    // window. Quitting ends the session as the operator's doing, while the
    // recorder and the record keeper still listen.
    disconnect(session, nullptr, this, nullptr);
    disconnect(watcher, nullptr, this, nullptr);
    endSessionForQuit();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    endSessionForQuit();
    QMainWindow::closeEvent(event);
}

void MainWindow::openPort()
{
    if (!session->isOpen())
        on_openCom_clicked();
}

void MainWindow::endSessionForQuit()
{
    if (!session->isOpen())
        return;
    const std::optional<NibpCommand> stop = watcher->phase().stopCommand();
    // The record first: it ends because the console quits, not because of
    // the end command that follows.
    keeper->abortByOperator();
    if (stop) {
        sendCommand(*stop);
        // Closing drops what the port has not written yet.
        serialPort->waitForBytesWritten(quitWriteWaitMs);
    }
    session->close(CloseReason::Operator);
}

void MainWindow::UpdateValue(NibpClass *classdemo)
{
    // An error code without a text is shown with its number: keeping the
    // old text could leave "无错误" on screen. A mode without a text leaves
    // its label as it was.
    const QString errorText = NibpClass::errorCodeText(classdemo->errorCode);
    ui->label_10->setText(errorText.isNull() ? tr("未知错误（代码 %1）").arg(classdemo->errorCode) : errorText);
    const QString systemText = NibpClass::systemModeText(classdemo->systemMode);
    if (!systemText.isNull())
        ui->label_21->setText(systemText);
    const QString measureText = NibpClass::measureModeText(classdemo->measureMode);
    if (!measureText.isNull())
        ui->label_11->setText(measureText);
    ui->label_12->setNum(int(classdemo->systolic));
    ui->label_13->setNum(int(classdemo->meanPressure));
    ui->label_14->setNum(int(classdemo->diastolic));
    ui->label_15->setNum(int(classdemo->pulseRate));
}

void MainWindow::plotUpdate()
{
    UpdateValue(nibp.get());
    sessionStatus->refresh();
}

void MainWindow::readComBuffer(qint64 micros)
{
    const FeedResult &result = session->latestFeed();
    // Formatted printf-style: a QDebug stream per line took about a third
    // of a read's handling.
    if (result.overflow)
        qDebug("无法解包");
    qDebug("buffer_length %lld", static_cast<long long>(result.bufferLength));

    bool newSamples = false;
    for (const DecodedFrame &frame : session->latestFrames()) {
        applyFrame(frame, *nibp);
        switch (frame.type) {
        case DecodedFrame::CuffPressure:
            qDebug("CuffPress: %d", int(nibp->cuffPressure));
            curveState->pressure = nibp->cuffPressure;
            curveState->micros = micros;
            appendCurveSample(ui->label_1, points.get(), curveState.get());
            newSamples = true;
            break;
        case DecodedFrame::CurveRestart:
            curveState->span = 200;
            curveState->nextKey = 0;
            break;
        case DecodedFrame::Status:
            break;
        }
    }
    // One repaint shows every sample of this read.
    if (newSamples)
        refreshCurvePlot(ui->DataPlot_1, points.get());
}

void MainWindow::handleError(QSerialPort::SerialPortError error)
{
    // The session has closed the port for a lost line; errors that arrive
    // while the box runs its own event loop find it closed and raise no
    // second box.
    if (!lineLostError(error))
        return;
    QMessageBox::critical(this, tr("Critical Error"), session->errorString(), QMessageBox::Ok,
                          QMessageBox::NoButton);
}

void MainWindow::on_configCom_clicked()
{
    settingsDialog->show();
}

void MainWindow::on_openCom_clicked()
{
    if (session->isOpen()) {
        session->close(CloseReason::Operator);
        return;
    }
    const SerialSettings s = settingsDialog->currentSettings();
    if (s.baudRate < minBaudRate || s.baudRate > maxBaudRate) {
        QMessageBox::critical(this, tr("Error"), baudRateRangeMessage(s.baudRateText), QMessageBox::Ok,
                              QMessageBox::NoButton);
        return;
    }
    if (session->open(s)) {
        ui->openCom->setText(tr("关闭串口"));
    } else {
        QMessageBox::critical(this, tr("Error"), session->errorString(), QMessageBox::Ok,
                              QMessageBox::NoButton);
    }
}

void MainWindow::sendCommand(NibpCommand command)
{
    // The record changes whether or not the frame goes out.
    nibp->buildFrame(command);
    if (!session->send(command) && !session->isOpen())
        sessionStatus->showCommandNotSent();
}

void MainWindow::on_StartStopTest_clicked()
{
    sendCommand(NibpCommand::StartManualMeasurement);
}

void MainWindow::on_StartStopTest_2_clicked()
{
    sendCommand(NibpCommand::EndManualMeasurement);
}

void MainWindow::on_StartStopTest_4_clicked()
{
    sendCommand(NibpCommand::AdultMode);
}

void MainWindow::on_StartStopTest_5_clicked()
{
    sendCommand(NibpCommand::ChildMode);
}

void MainWindow::on_StartStopTest_6_clicked()
{
    sendCommand(NibpCommand::QueryStatus);
}

void MainWindow::on_StartStopTest_3_clicked()
{
    sendCommand(NibpCommand::SystemReset);
}

void MainWindow::on_StartStopTest_7_clicked()
{
    sendCommand(NibpCommand::StartCalibration);
}

void MainWindow::on_StartStopTest_8_clicked()
{
    sendCommand(NibpCommand::EndCalibration);
}

void MainWindow::on_StartStopTest_9_clicked()
{
    sendCommand(NibpCommand::StartLeakTest);
}

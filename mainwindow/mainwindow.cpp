#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "consolemenus.h"
#include "curvecontrols.h"
#include "curveplot.h"
#include "nibpclass.h"
#include "sessionrecorder.h"
#include "portmessages.h"
#include "recordkeeper.h"
#include "sessionstatus.h"
#include "settingsdialog.h"

#include <QDateTime>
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

    serialPort = new QSerialPort(this);

    settingsDialog = std::make_unique<SettingsDialog>();
    // The dialog is a window of its own; it must not keep the program
    // running once the main window is closed.
    settingsDialog->setAttribute(Qt::WA_QuitOnClose, false);

    sessionStatus = new SessionStatus(ui->statusBar, serialPort, &streamDecoder);

    connect(serialPort, &QSerialPort::readyRead, this, &MainWindow::readComBuffer);
    connect(serialPort, &QSerialPort::errorOccurred, this, &MainWindow::handleError);
    // Bytes of one session never reach the next: a frame cut off by a
    // closing or a lost line must not be completed by another port's bytes.
    connect(serialPort, &QIODevice::aboutToClose, this, [this] { streamDecoder = StreamDecoder(); });

    nibp = std::make_unique<NibpClass>();

    recorder = new SessionRecorder(this);
    recorder->loadSettings();
    connect(recorder, &SessionRecorder::recordingStopped, this,
            [this](const QString &message) { statusBar()->showMessage(message); });

    keeper = new RecordKeeper(serialPort, this);
    connect(keeper, &RecordKeeper::message, this, [this](const QString &message) { statusBar()->showMessage(message); });
    keeper->openConfiguredStore();
}

ConsoleMenus &MainWindow::installMenus()
{
    if (!menus) {
        menus = new ConsoleMenus(this, ui.get(), recorder);
        menus->addFileActions({curveView->exportPngAction(), curveView->exportPdfAction(),
                               curveView->exportCsvAction()});
        menus->addToolAction(keeper->recordsAction());
    }
    return *menus;
}

MainWindow::~MainWindow()
{
    // The port is destroyed with the window's children, after this object's
    // own members; closing it then must not call back into this window.
    disconnect(serialPort, nullptr, this, nullptr);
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

void MainWindow::readComBuffer()
{
    // read() of all that is buffered hands over the port's buffered chunk
    // as it is; readAll() allocates 64 KiB for every read and copies into it.
    const QByteArray bytes = serialPort->read(serialPort->bytesAvailable());
    recorder->record(CaptureDirection::Rx, bytes);
    decodedFrames.clear();
    const FeedResult result = streamDecoder.feed(bytes, decodedFrames);
    if (result.overflow)
        qDebug() << "无法解包";
    qDebug() << "buffer_length" << result.bufferLength;

    bool newSamples = false;
    for (const DecodedFrame &frame : decodedFrames) {
        applyFrame(frame, *nibp);
        keeper->frameReceived(frame);
        switch (frame.type) {
        case DecodedFrame::CuffPressure:
            qDebug() << "CuffPress:" << nibp->cuffPressure;
            curveState->pressure = nibp->cuffPressure;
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
    // A pulled USB adapter reports ResourceError; a pseudo-terminal whose
    // other end went away reports ReadError again and again while it stays
    // open. Either way the line is lost. The port is closed before the box
    // appears, so the errors that arrive while the box runs its own event
    // loop find it closed and raise no second box.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!serialPort->isOpen())
        return;
    const QString message = lineLostMessage(*serialPort);
    keeper->portClosed(CloseReason::LineLost);
    serialPort->close();
    recorder->endSession();
    ui->openCom->setText(tr("打开串口"));
    QMessageBox::critical(this, tr("Critical Error"), message, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::on_configCom_clicked()
{
    settingsDialog->show();
}

void MainWindow::on_openCom_clicked()
{
    if (serialPort->isOpen()) {
        keeper->portClosed(CloseReason::Operator);
        serialPort->close();
        recorder->endSession();
        ui->openCom->setText(tr("打开串口"));
        return;
    }
    const SerialSettings s = settingsDialog->currentSettings();
    if (s.baudRate < minBaudRate || s.baudRate > maxBaudRate) {
        QMessageBox::critical(this, tr("Error"), baudRateRangeMessage(s.baudRateText), QMessageBox::Ok,
                              QMessageBox::NoButton);
        return;
    }
    serialPort->setPortName(s.portName);
    serialPort->setBaudRate(s.baudRate, QSerialPort::AllDirections);
    serialPort->setDataBits(s.dataBits);
    serialPort->setParity(s.parity);
    serialPort->setStopBits(s.stopBits);
    serialPort->setFlowControl(s.flowControl);
    streamDecoder = StreamDecoder();
    if (serialPort->open(QIODevice::ReadWrite)) {
        recorder->startSession({s.portName,
                                tr("%1 baud, data %2, parity %3, stop %4, flow %5")
                                    .arg(s.baudRateText, s.dataBitsText, s.parityText, s.stopBitsText,
                                         s.flowControlText),
                                QDateTime::currentDateTime(), QStringLiteral(NIBP_VERSION)});
        ui->openCom->setText(tr("关闭串口"));
        sessionStatus->refresh();
    } else {
        QMessageBox::critical(this, tr("Error"), openFailureMessage(*serialPort), QMessageBox::Ok,
                              QMessageBox::NoButton);
    }
}

void MainWindow::sendCommand(NibpCommand command)
{
    // The record changes whether or not the frame goes out.
    const CommandFrame frame = nibp->buildFrame(command);
    if (serialPort->isOpen()) {
        const QByteArray bytes(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
        const bool sent = serialPort->write(bytes) == bytes.size();
        recorder->record(CaptureDirection::Tx, bytes);
        if (sent)
            keeper->commandSent(command);
    } else {
        sessionStatus->showCommandNotSent();
    }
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

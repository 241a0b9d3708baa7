#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "commandtable.h"
#include "portsession.h"
#include "streamdecoder.h"

#include <QMainWindow>
#include <QSerialPort>
#include <QTimer>

#include <memory>
#include <vector>

namespace Ui {
class MainWindow;
}

class AlarmStatus;
class ConsoleMenus;
class CurveControls;
class CurvePoints;
class NibpClass;
class RecordKeeper;
class SessionRecorder;
class SessionStatus;
class SafetyLimitsDialog;
class SessionWatcher;
class SettingsDialog;
struct CurveState;

// The console's one window: the module's state on labels refreshed every
// 500 ms, the nine command buttons, the port control and the live cuff
// pressure curve fed from the received stream.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Read-only views for tests and tools; the window owns all of them.
    const NibpClass &record() const { return *nibp; }
    const CurveState &curve() const { return *curveState; }
    const StreamDecoder &decoder() const { return session->decoder(); }
    const QSerialPort &port() const { return *serialPort; }
    // The port session every part of the console listens to.
    PortSession &portSession() const { return *session; }
    const SessionStatus &status() const { return *sessionStatus; }
    // The plot's view controls and its actions (fit, clear, export), which
    // menus may offer too.
    CurveControls &curveControls() const { return *curveView; }

    // Records every session's traffic.
    SessionRecorder &sessionRecorder() const { return *recorder; }
    // Fills the form's menu bar (once; later calls return the same menus).
    // The program does this after building the window, beside the other
    // windows it wires to the menus' entries.
    ConsoleMenus &installMenus();
    // Stores every measurement seen.
    RecordKeeper &recordKeeper() const { return *keeper; }
    // The live watches on the port session: its alarmRaised() is for
    // whoever else shows alarms (the traffic monitor).
    SessionWatcher &sessionWatcher() const { return *watcher; }
    const AlarmStatus &alarmStatus() const { return *alarms; }

    // Opens the port as "打开串口" does; nothing when it is open.
    void openPort();
    // Ends the port session as quitting does: a measurement in progress is
    // stored as the operator's abort, and what the module runs (measurement,
    // leak test, calibration) is ended with its end command, written out
    // before the port closes, so that no cuff is left pumped up by a console
    // that went away. Nothing when no port is open. Closing the window and
    // destroying it do this.
    void endSessionForQuit();

    // How long quitting waits for the end command to be written.
    static constexpr int quitWriteWaitMs = 1000;

protected:
    // Closing the console's window quits it.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void UpdateValue(NibpClass *classdemo);
    void plotUpdate();
    void readComBuffer(qint64 micros);
    void handleError(QSerialPort::SerialPortError error);
    void on_configCom_clicked();
    void on_openCom_clicked();
    void on_StartStopTest_clicked();
    void on_StartStopTest_2_clicked();
    void on_StartStopTest_4_clicked();
    void on_StartStopTest_5_clicked();
    void on_StartStopTest_6_clicked();
    void on_StartStopTest_3_clicked();
    void on_StartStopTest_7_clicked();
    void on_StartStopTest_8_clicked();
    void on_StartStopTest_9_clicked();

private:
    // Makes the local state change of `command` and sends its frame when
    // the port is open; otherwise the status bar says that it was not sent.
    void sendCommand(NibpCommand command);

    QTimer timer;
    std::unique_ptr<SettingsDialog> settingsDialog;
    PortSession *session = nullptr;           // child of the window
    QSerialPort *serialPort = nullptr;        // the session's port
    SessionStatus *sessionStatus = nullptr;     // in the status bar
    CurveControls *curveView = nullptr;         // child of the window
    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<CurveState> curveState;
    std::unique_ptr<CurvePoints> points;
    std::unique_ptr<NibpClass> nibp;
    SessionRecorder *recorder = nullptr; // child of the window
    ConsoleMenus *menus = nullptr;       // child of the window
    RecordKeeper *keeper = nullptr;      // child of the window
    SessionWatcher *watcher = nullptr;   // child of the window
    AlarmStatus *alarms = nullptr;       // in the status bar
    SafetyLimitsDialog *limitsDialog = nullptr; // child of the window, made when first asked for
};

#endif // MAINWINDOW_H

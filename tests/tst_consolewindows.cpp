// The windows the console opens from its menus, through the real main
// window on a real pseudo-terminal: the traffic monitor follows the port
// from the console's start, so opening it mid-measurement shows the
// session from its start command.

#include "consolemenus.h"
#include "consolewindow.h"
#include "consolewindows.h"
#include "ptypair.h"
#include "testframes.h"
#include "trafficmonitor.h"

#include <QAction>
#include <QtTest>

class TestConsoleWindows : public QObject
{
    Q_OBJECT

private slots:
    void monitorOpenedMidMeasurementShowsTheSessionFromItsStart();
};

void TestConsoleWindows::monitorOpenedMidMeasurementShowsTheSessionFromItsStart()
{
    ConsoleOnPty console;
    auto &[pty, w] = console;
    ConsoleWindows windows(w.get());
    TrafficMonitor *monitor = windows.trafficMonitor();
    QVERIFY(monitor && !monitor->isVisible());

    QVERIFY(console.open());
    click(*w, "StartStopTest");
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::StartManualMeasurement));
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(150) + cuffFrame(132)));
    // The session's row, the command, the restart and two cuff pressures,
    // kept aside while the monitor is closed.
    QTRY_COMPARE(monitor->pendingRows(), 5);
    QCOMPARE(monitor->model().rowCount(), 0);

    w->installMenus().trafficMonitor->trigger();
    QVERIFY(monitor->isVisible());
    const TrafficModel &model = monitor->model();
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.row(0).kind, TrafficRow::SessionStart);
    QVERIFY2(model.row(0).meaning().contains(pty.slavePath() + QStringLiteral(" · 9600 8N1 · ")),
             qPrintable(model.row(0).meaning()));
    QCOMPARE(model.row(1).kind, TrafficRow::Command);
    QCOMPARE(model.row(1).command, NibpCommand::StartManualMeasurement);
    // Named as the console's button names it.
    QCOMPARE(model.index(1, TrafficModel::Meaning).data().toString(),
             w->installMenus().commandCaption(NibpCommand::StartManualMeasurement));
    QCOMPARE(model.row(2).frame.type, DecodedFrame::CurveRestart);
    QCOMPARE(model.row(4).frame.cuffPressure, quint16(132));
}

QTEST_MAIN(TestConsoleWindows)
#include "tst_consolewindows.moc"

#ifndef CONSOLEWINDOWS_H
#define CONSOLEWINDOWS_H

#include <QObject>

#include <memory>

class MainWindow;
class RecordsWindow;
class TestRunWindow;
class TrafficMonitor;

// The owner of the console's windows beside the main window: the traffic
// monitor, the records window and the test run window. The monitor is made
// at once, hidden, and follows the port from then on; the others are made
// at their first use from the 工具 menu. All are kept, so reopening one
// shows what passed meanwhile. The test run window runs its plans on the
// main window's port and links its runs to the measurements the console
// stores.
// Each is a window of its own that does not keep the program running once
// the main window is closed. Destroy this before the main window.
class ConsoleWindows : public QObject
{
    Q_OBJECT

public:
    // Fills the main window's menus and wires their entries to the windows.
    explicit ConsoleWindows(MainWindow *window);
    ~ConsoleWindows() override;

    void showTrafficMonitor();
    void showRecords();
    void showTestRun();

    // The windows: the monitor always, the others once shown (else
    // nullptr).
    TrafficMonitor *trafficMonitor() const { return monitor.get(); }
    RecordsWindow *recordsWindow() const { return records.get(); }
    TestRunWindow *testRunWindow() const { return testRun.get(); }

private:
    MainWindow *main;
    std::unique_ptr<TrafficMonitor> monitor;
    std::unique_ptr<RecordsWindow> records;
    std::unique_ptr<TestRunWindow> testRun;
};

#endif // CONSOLEWINDOWS_H

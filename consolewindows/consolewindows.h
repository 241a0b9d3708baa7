#ifndef CONSOLEWINDOWS_H
#define CONSOLEWINDOWS_H

#include <QObject>

#include <memory>

class MainWindow;
class RecordsWindow;
class TrafficMonitor;

// The owner of the console's windows beside the main window: the traffic
// monitor and the records window. The monitor is made at once, hidden, and
// follows the port from then on; the records window is made at its first
// use from the 工具 menu. Both are kept, so reopening one shows what passed
// meanwhile.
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

    // The windows: the monitor always, the records window once shown (else
    // nullptr).
    TrafficMonitor *trafficMonitor() const { return monitor.get(); }
    RecordsWindow *recordsWindow() const { return records.get(); }

private:
    MainWindow *main;
    std::unique_ptr<TrafficMonitor> monitor;
    std::unique_ptr<RecordsWindow> records;
};

#endif // CONSOLEWINDOWS_H

#ifndef CONSOLEWINDOWS_H
#define CONSOLEWINDOWS_H

#include <QObject>

#include <memory>

class MainWindow;
class RecordsWindow;
class TrafficMonitor;

// The owner of the console's windows beside the main window: the traffic
// monitor and the records window. Each is made at its first use from the
// 工具 menu and then kept, so reopening it shows what passed meanwhile.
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

    // The windows, once shown (else nullptr).
    TrafficMonitor *trafficMonitor() const { return monitor.get(); }
    RecordsWindow *recordsWindow() const { return records.get(); }

private:
    MainWindow *main;
    std::unique_ptr<TrafficMonitor> monitor;
    std::unique_ptr<RecordsWindow> records;
};

#endif // CONSOLEWINDOWS_H

#include "consolewindows.h"

#include "consolemenus.h"
#include "mainwindow.h"
#include "recordkeeper.h"
#include "recordswindow.h"
#include "recordwriter.h"
#include "sessionwatcher.h"
#include "testrunwindow.h"
#include "trafficmonitor.h"

#include <QAction>

namespace {

void bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

ConsoleWindows::ConsoleWindows(MainWindow *window)
    : main(window)
{
    ConsoleMenus &menus = window->installMenus();
    connect(menus.trafficMonitor, &QAction::triggered, this, &ConsoleWindows::showTrafficMonitor);
    connect(menus.records, &QAction::triggered, this, &ConsoleWindows::showRecords);
    connect(menus.testRun, &QAction::triggered, this, &ConsoleWindows::showTestRun);

    // The monitor follows the port from the start, hidden, so that opening
    // it later shows the session from its start; hidden, it costs the
    // cutting of the chunks and no painting.
    monitor = std::make_unique<TrafficMonitor>();
    monitor->follow(&main->portSession());
    // Commands read in the monitor as their buttons do.
    monitor->setCommandNames([&menus](NibpCommand command) { return menus.commandCaption(command); });
    monitor->setAttribute(Qt::WA_QuitOnClose, false);
    connect(&window->sessionWatcher(), &SessionWatcher::alarmRaised, monitor.get(), &TrafficMonitor::takeAlarm);
}

ConsoleWindows::~ConsoleWindows()
{
    // A run still going stops its module while the port is still there.
    testRun.reset();
}

void ConsoleWindows::showTrafficMonitor()
{
    monitor->showMonitor();
}

void ConsoleWindows::showRecords()
{
    if (!records) {
        records = std::make_unique<RecordsWindow>();
        records->setAttribute(Qt::WA_QuitOnClose, false);
        RecordKeeper &keeper = main->recordKeeper();
        connect(records.get(), &RecordsWindow::storeLocationChanged, &keeper, &RecordKeeper::openStore);
        connect(records.get(), &RecordsWindow::moduleIdChanged, &keeper, &RecordKeeper::setModuleId);
        connect(&keeper, &RecordKeeper::recordStored, records.get(), &RecordsWindow::reload);
    }
    bringToFront(records.get());
}

void ConsoleWindows::showTestRun()
{
    if (!testRun) {
        testRun = std::make_unique<TestRunWindow>(&main->portSession());
        testRun->setAttribute(Qt::WA_QuitOnClose, false);
        testRun->followRecords(&main->recordKeeper().writer());
    }
    bringToFront(testRun.get());
}

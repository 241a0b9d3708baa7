#include "consolewindows.h"

#include "consolemenus.h"
#include "mainwindow.h"
#include "recordkeeper.h"
#include "recordswindow.h"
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
}

ConsoleWindows::~ConsoleWindows() = default;

void ConsoleWindows::showTrafficMonitor()
{
    if (!monitor) {
        monitor = std::make_unique<TrafficMonitor>();
        monitor->follow(&main->portSession());
        // Commands read in the monitor as their buttons do.
        ConsoleMenus *menus = &main->installMenus();
        monitor->setCommandNames([menus](NibpCommand command) { return menus->commandCaption(command); });
        monitor->setAttribute(Qt::WA_QuitOnClose, false);
    }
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

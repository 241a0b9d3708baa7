#ifndef CONSOLEWINDOW_H
#define CONSOLEWINDOW_H

// The console's window as tests and benchmarks drive it.

#include "findchild.h"
#include "mainwindow.h"
#include "ptypair.h"

#include <QString>

#include <memory>

class QWidget;

// A window whose settings list `ports` (paths separated by ':') first, so
// that its open button opens the first of them: a pseudo-terminal or the
// virtual module. Serial settings remembered from an earlier window are
// forgotten first.
std::unique_ptr<MainWindow> windowWithPorts(const QString &ports);

// The settings dialog of the one console window there is, or nullptr.
QWidget *settingsDialog();

// A pseudo-terminal pair and a console window whose settings list its
// slave first. Tests bind the two by name: auto &[pty, w] = console;
struct ConsoleOnPty
{
    PtyPair pty;
    std::unique_ptr<MainWindow> w = windowWithPorts(pty.slavePath());

    // Clicks "打开串口"; true when the port is open on the pair.
    bool open();
};

#endif // CONSOLEWINDOW_H

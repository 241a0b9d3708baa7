#include "consolewindow.h"

#include <QApplication>
#include <QSettings>
#include <QTest>

std::unique_ptr<MainWindow> windowWithPorts(const QString &ports)
{
    // Serial settings applied by an earlier window of the same test program
    // would choose their own port instead.
    QSettings().remove(QStringLiteral("serial"));
    // The settings dialog reads the variable once, when the window makes it.
    qputenv("NIBP_EXTRA_PORTS", ports.toLocal8Bit());
    auto window = std::make_unique<MainWindow>();
    qunsetenv("NIBP_EXTRA_PORTS");
    return window;
}

QWidget *settingsDialog()
{
    // The dialog is a top-level window of its own, not a child of the window.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("SettingsDialog"))
            return top;
    }
    return nullptr;
}

bool ConsoleOnPty::open()
{
    if (!pty.isValid())
        return false;
    click(*w, "openCom");
    return w->port().isOpen();
}

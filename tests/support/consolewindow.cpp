#include "consolewindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

std::unique_ptr<MainWindow> windowWithPorts(const QString &ports)
{
    // The settings dialog reads the variable once, when the window makes it.
    qputenv("NIBP_EXTRA_PORTS", ports.toLocal8Bit());
    auto window = std::make_unique<MainWindow>();
    qunsetenv("NIBP_EXTRA_PORTS");
    return window;
}

QString labelText(const QWidget &window, const char *name)
{
    auto *label = window.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

void click(QWidget &window, const char *button)
{
    auto *b = window.findChild<QPushButton *>(QString::fromLatin1(button));
    QVERIFY2(b, button);
    b->click();
}

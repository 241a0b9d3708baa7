/*
 * Looks up a window's widgets by object name for tests, giving a missing one as text or a test
 * failure.
 */
#include "findchild.h"

#include <QLabel>
#include <QPushButton>

QString labelText(const QWidget &window, const char *name)
{
    auto *label = window.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

void click(QWidget &window, const char *button)
{
    child<QPushButton>(window, QString::fromLatin1(button))->click();
}

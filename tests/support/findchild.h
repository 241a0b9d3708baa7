#ifndef FINDCHILD_H
#define FINDCHILD_H

// Widgets (and other objects) of a window looked up by object name.

#include <QObject>
#include <QString>
#include <QTest>

class QWidget;

// The child of `parent` of type T named `name`, at any depth. A missing one
// fails the running test, naming it and the line that asked; the test then
// goes on with a stand-in that belongs to no window (never deleted), so a
// missing widget is one clear failure rather than a crash.
template <typename T>
T *child(const QObject &parent, const QString &name, const char *file = __builtin_FILE(),
         int line = __builtin_LINE())
{
    if (T *found = parent.findChild<T *>(name))
        return found;
    const QString why = QStringLiteral("no %1 named \"%2\" in %3")
                            .arg(QLatin1String(T::staticMetaObject.className()), name,
                                 QLatin1String(parent.metaObject()->className()));
    QTest::qFail(qPrintable(why), file, line);
    return new T;
}

// The text of the label `name` in `window`, or "<missing name>" (which a
// comparison shows with the name).
QString labelText(const QWidget &window, const char *name);

// Clicks the push button `name` in `window`; a missing button fails the
// running test.
void click(QWidget &window, const char *button);

#endif // FINDCHILD_H

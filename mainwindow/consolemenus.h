#ifndef CONSOLEMENUS_H
#define CONSOLEMENUS_H

#include "commandtable.h"

#include <QList>
#include <QObject>

class QAction;
class QMainWindow;
class QMenu;
class QPushButton;
class SessionRecorder;

namespace Ui {
class MainWindow;
}

// The menus of the main window's menu bar. Every entry that the form also
// offers as a button clicks that button, so a menu entry and its button run
// the one slot, with the one caption the form gives.
class ConsoleMenus : public QObject
{
    Q_OBJECT

public:
    ConsoleMenus(QMainWindow *window, Ui::MainWindow *ui, SessionRecorder *recorder);

    // Puts `actions` (the plot's export actions, the same objects as its
    // context menu) into the 文件 menu, above 退出.
    void addFileActions(const QList<QAction *> &actions);
    // The caption of the button that sends `command` ("开启手动测量"): the
    // command's name for the operator, in other windows too.
    QString commandCaption(NibpCommand command) const;

    // The language chosen in 帮助 → 语言 ("zh" or "en"), kept in the
    // settings for the next start; "zh" until one is chosen.
    static QString savedLanguage();
    // Checks the entry of the language the window's texts are in (the
    // program chose it at start); until then, the saved one's is checked.
    void showLanguageInUse(const QString &language);

    QMenu *fileMenu = nullptr;
    QMenu *portMenu = nullptr;
    QMenu *measureMenu = nullptr;
    QMenu *toolsMenu = nullptr;
    QMenu *helpMenu = nullptr;

    QAction *openSessionsFolder = nullptr;
    QAction *quit = nullptr;
    QAction *portSettings = nullptr;
    QAction *openClosePort = nullptr;
    QList<QAction *> commands; // the nine, in the order of the form's groups
    QAction *trafficMonitor = nullptr; // wired by the program to its window
    QAction *recording = nullptr;
    QAction *records = nullptr;        // wired by the program to its window
    QAction *testRun = nullptr;        // wired by the program to its window
    QAction *safetyLimits = nullptr;   // wired by the window to its dialog
    QAction *about = nullptr;
    QMenu *languageMenu = nullptr;
    QList<QAction *> languages; // 中文, English; their data is "zh", "en"

private:
    QAction *buttonAction(QMenu *menu, QPushButton *button);
    void showAbout();
    void showSessionsFolder();
    void chooseLanguage(QAction *entry);

    QMainWindow *window;
    Ui::MainWindow *ui;
    SessionRecorder *recorder;
    QAction *quitSeparator = nullptr;
    QString languageInUse;
};

#endif // CONSOLEMENUS_H

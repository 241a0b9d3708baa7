#include "consolemenus.h"
#include "ui_mainwindow.h"

#include "sessionrecorder.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QUrl>
#include <qcustomplot.h>

ConsoleMenus::ConsoleMenus(QMainWindow *window, Ui::MainWindow *ui, SessionRecorder *recorder)
    : QObject(window)
    , window(window)
    , recorder(recorder)
{
    QMenuBar *bar = ui->menuBar;
    // Filled, the menu bar takes its height from the window. The form's tool
    // bar never holds anything, so it gives up its strip: the central widget
    // keeps the room the form needs inside the 1102 x 576 window.
    ui->mainToolBar->hide();
    ui->mainToolBar->toggleViewAction()->setVisible(false);

    fileMenu = bar->addMenu(tr("文件"));
    openSessionsFolder = fileMenu->addAction(tr("打开会话记录文件夹"));
    connect(openSessionsFolder, &QAction::triggered, this, &ConsoleMenus::showSessionsFolder);
    quitSeparator = fileMenu->addSeparator();
    quit = fileMenu->addAction(tr("退出"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, window, &QWidget::close);

    portMenu = bar->addMenu(tr("串口"));
    portSettings = buttonAction(portMenu, ui->configCom);
    openClosePort = buttonAction(portMenu, ui->openCom);
    openClosePort->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));

    // The nine commands, grouped as the form groups their buttons.
    measureMenu = bar->addMenu(tr("测量"));
    commands << buttonAction(measureMenu, ui->StartStopTest) << buttonAction(measureMenu, ui->StartStopTest_2);
    commands[0]->setShortcut(QKeySequence(Qt::Key_F5));
    commands[1]->setShortcut(QKeySequence(Qt::Key_F6));
    measureMenu->addSeparator();
    commands << buttonAction(measureMenu, ui->StartStopTest_4) << buttonAction(measureMenu, ui->StartStopTest_5);
    measureMenu->addSeparator();
    commands << buttonAction(measureMenu, ui->StartStopTest_7) << buttonAction(measureMenu, ui->StartStopTest_8);
    measureMenu->addSeparator();
    commands << buttonAction(measureMenu, ui->StartStopTest_9);
    measureMenu->addSeparator();
    commands << buttonAction(measureMenu, ui->StartStopTest_6) << buttonAction(measureMenu, ui->StartStopTest_3);

    toolsMenu = bar->addMenu(tr("工具"));
    trafficMonitor = toolsMenu->addAction(tr("通信监视器"));
    trafficMonitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    recording = toolsMenu->addAction(tr("记录会话"));
    recording->setCheckable(true);
    recording->setChecked(recorder->isEnabled());
    connect(recording, &QAction::toggled, recorder, [recorder](bool on) {
        recorder->setEnabled(on);
        recorder->saveEnabled();
    });
    records = toolsMenu->addAction(tr("测量记录..."));
    safetyLimits = toolsMenu->addAction(tr("安全限值..."));

    helpMenu = bar->addMenu(tr("帮助"));
    about = helpMenu->addAction(tr("关于"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &ConsoleMenus::showAbout);
}

QAction *ConsoleMenus::buttonAction(QMenu *menu, QPushButton *button)
{
    QAction *action = menu->addAction(button->text());
    connect(action, &QAction::triggered, button, &QAbstractButton::click);
    // The caption follows the button's ("打开串口" / "关闭串口").
    connect(menu, &QMenu::aboutToShow, action, [action, button] { action->setText(button->text()); });
    return action;
}

void ConsoleMenus::addFileActions(const QList<QAction *> &actions)
{
    fileMenu->insertActions(quitSeparator, actions);
}

void ConsoleMenus::showSessionsFolder()
{
    const QString folder = recorder->folder();
    QDir().mkpath(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        QMessageBox::information(window, tr("会话记录文件夹"),
                                 tr("会话记录保存在：\n%1").arg(QDir::toNativeSeparators(folder)));
}

void ConsoleMenus::showAbout()
{
    QMessageBox::about(window, tr("关于"),
                       tr("<p><b>NIBP 测试控制台</b> %1</p>"
                          "<p>无创血压模块串口测试控制台。</p>"
                          "<p>许可证：%2</p>"
                          "<p>Qt %3（运行时 %4），QCustomPlot %5</p>")
                           .arg(QStringLiteral(NIBP_VERSION), QStringLiteral(NIBP_LICENCE),
                                QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()),
                                QStringLiteral(QCUSTOMPLOT_VERSION_STR)));
}

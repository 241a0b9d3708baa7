#include "consolemenus.h"
#include "ui_mainwindow.h"

#include "sessionrecorder.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <qcustomplot.h>

#include <iterator>

namespace {

// The button of the form that sends each command: the slot each button's
// click runs sends this command.
struct CommandButton
{
    NibpCommand command;
    QPushButton *Ui::MainWindow::*button;
};
constexpr CommandButton commandButtons[] = {
    {NibpCommand::StartManualMeasurement, &Ui::MainWindow::StartStopTest},
    {NibpCommand::EndManualMeasurement, &Ui::MainWindow::StartStopTest_2},
    {NibpCommand::SystemReset, &Ui::MainWindow::StartStopTest_3},
    {NibpCommand::AdultMode, &Ui::MainWindow::StartStopTest_4},
    {NibpCommand::ChildMode, &Ui::MainWindow::StartStopTest_5},
    {NibpCommand::QueryStatus, &Ui::MainWindow::StartStopTest_6},
    {NibpCommand::StartLeakTest, &Ui::MainWindow::StartStopTest_9},
    {NibpCommand::StartCalibration, &Ui::MainWindow::StartStopTest_7},
    {NibpCommand::EndCalibration, &Ui::MainWindow::StartStopTest_8},
};
static_assert(std::size(commandButtons) == commandTable.size(), "a button for every command");

const QString languageKey = QStringLiteral("language");
// How long the status bar says when a new language takes effect.
constexpr int languageMessageMs = 10000;

} // namespace

ConsoleMenus::ConsoleMenus(QMainWindow *window, Ui::MainWindow *ui, SessionRecorder *recorder)
    : QObject(window)
    , window(window)
    , ui(ui)
    , recorder(recorder)
{
    QMenuBar *bar = ui->menuBar;
    // The form's tool bar never holds anything, so it gives up its strip.
    ui->mainToolBar->hide();
    ui->mainToolBar->toggleViewAction()->setVisible(false);
    // The form places its widgets at fixed points of the central widget.
    // Filled, the menu bar is as tall as the fonts make it, and so is the
    // status bar; the window grows by whatever its bars take beyond the
    // form's 1102 x 576, so that the central widget always holds every
    // widget of the form where the form puts it.
    // (childrenRect() would miss them before the window is first shown.)
    QRect form;
    for (QWidget *child : ui->centralWidget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        form |= child->geometry();
    ui->centralWidget->setMinimumSize(form.right() + 1, form.bottom() + 1);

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
    testRun = toolsMenu->addAction(tr("测试流程"));
    safetyLimits = toolsMenu->addAction(tr("安全限值..."));

    helpMenu = bar->addMenu(tr("帮助"));
    // Each language is named in itself, whatever the language in use.
    languageMenu = helpMenu->addMenu(tr("语言"));
    auto *languageGroup = new QActionGroup(this);
    for (const auto &[code, name] : {std::pair{"zh", "中文"}, std::pair{"en", "English"}}) {
        QAction *entry = languageMenu->addAction(QString::fromUtf8(name));
        entry->setData(QString::fromLatin1(code));
        entry->setCheckable(true);
        languageGroup->addAction(entry);
        languages << entry;
    }
    showLanguageInUse(savedLanguage());
    connect(languageGroup, &QActionGroup::triggered, this, &ConsoleMenus::chooseLanguage);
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

QString ConsoleMenus::commandCaption(NibpCommand command) const
{
    for (const CommandButton &entry : commandButtons) {
        if (entry.command == command)
            return (ui->*entry.button)->text();
    }
    return QString::fromUtf8(commandName(command));
}

QString ConsoleMenus::savedLanguage()
{
    const QString language = QSettings().value(languageKey).toString();
    return language == QLatin1String("en") ? language : QStringLiteral("zh");
}

void ConsoleMenus::showLanguageInUse(const QString &language)
{
    languageInUse = language;
    for (QAction *entry : languages)
        entry->setChecked(entry->data().toString() == language);
}

void ConsoleMenus::chooseLanguage(QAction *entry)
{
    const QString language = entry->data().toString();
    const bool changed = language != savedLanguage();
    QSettings().setValue(languageKey, language);
    if (changed && language != languageInUse)
        window->statusBar()->showMessage(tr("界面语言将在控制台下次启动时切换为 %1").arg(entry->text()),
                                         languageMessageMs);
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
    // QMessageBox::about() with a button of the console's language: Qt's
    // own "OK" is not translated.
    QMessageBox box(QMessageBox::NoIcon, tr("关于"),
                    tr("<p><b>NIBP 测试控制台</b> %1</p>"
                       "<p>无创血压模块串口测试控制台。</p>"
                       "<p>许可证：%2</p>"
                       "<p>Qt %3（运行时 %4），QCustomPlot %5</p>")
                        .arg(QStringLiteral(NIBP_VERSION), QStringLiteral(NIBP_LICENCE),
                             QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()),
                             QStringLiteral(QCUSTOMPLOT_VERSION_STR)),
                    QMessageBox::NoButton, window);
    box.setObjectName(QStringLiteral("aboutBox"));
    const QIcon icon = window->windowIcon();
    if (!icon.isNull())
        box.setIconPixmap(icon.pixmap(box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize)));
    box.addButton(tr("确定"), QMessageBox::AcceptRole);
    box.exec();
}

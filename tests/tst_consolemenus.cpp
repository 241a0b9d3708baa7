// The menu bar: its five menus, the shortcuts, and every entry that the
// form also has as a button running that button's slot, so a command
// reaches the line the same way from both.

#include "consolemenus.h"
#include "consolewindow.h"
#include "nibpclass.h"
#include "ptypair.h"
#include "sessionrecorder.h"
#include "startup.h"

#include <QtTest>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTextLayout>
#include <QToolBar>

#include <memory>

class TestConsoleMenus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void menusAndShortcuts();
    void commandEntriesRunTheButtonsSlots_data();
    void commandEntriesRunTheButtonsSlots();
    void portEntries();
    void recordingEntry();
    void aboutBox();
    void formKeepsItsRoom_data();
    void formKeepsItsRoom();
};

void TestConsoleMenus::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestConsoleMenus::menusAndShortcuts()
{
    MainWindow w;
    QVERIFY(w.menuBar()->actions().isEmpty()); // the form's bar, empty until filled
    ConsoleMenus &menus = w.installMenus();
    QCOMPARE(&w.installMenus(), &menus);

    QStringList titles;
    for (QAction *action : w.menuBar()->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{"文件", "串口", "测量", "工具", "帮助"}));

    QCOMPARE(menus.openClosePort->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(menus.commands.at(0)->shortcut(), QKeySequence(QStringLiteral("F5")));
    QCOMPARE(menus.commands.at(1)->shortcut(), QKeySequence(QStringLiteral("F6")));
    QCOMPARE(menus.trafficMonitor->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    QCOMPARE(menus.quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QVERIFY(menus.fileMenu->actions().contains(menus.openSessionsFolder));
    QVERIFY(menus.fileMenu->actions().contains(menus.quit));
    QVERIFY(menus.toolsMenu->actions().contains(menus.trafficMonitor));
    QVERIFY(menus.toolsMenu->actions().contains(menus.recording));
    QVERIFY(menus.helpMenu->actions().contains(menus.about));
    for (QAction *action : menus.commands)
        QVERIFY(menus.measureMenu->actions().contains(action));

    // Actions handed in land above 退出.
    QAction exportPng(QStringLiteral("PNG"));
    menus.addFileActions({&exportPng});
    const QList<QAction *> file = menus.fileMenu->actions();
    QVERIFY(file.indexOf(&exportPng) < file.indexOf(menus.quit));

    // 退出 closes the window.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    menus.quit->trigger();
    QTRY_VERIFY(!w.isVisible());
}

void TestConsoleMenus::commandEntriesRunTheButtonsSlots_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<int>("command");
    const std::pair<const char *, NibpCommand> rows[] = {
        {"StartStopTest", NibpCommand::StartManualMeasurement},
        {"StartStopTest_2", NibpCommand::EndManualMeasurement},
        {"StartStopTest_3", NibpCommand::SystemReset},
        {"StartStopTest_4", NibpCommand::AdultMode},
        {"StartStopTest_5", NibpCommand::ChildMode},
        {"StartStopTest_6", NibpCommand::QueryStatus},
        {"StartStopTest_7", NibpCommand::StartCalibration},
        {"StartStopTest_8", NibpCommand::EndCalibration},
        {"StartStopTest_9", NibpCommand::StartLeakTest},
    };
    for (const auto &row : rows)
        QTest::newRow(row.first) << QString::fromLatin1(row.first) << int(row.second);
}

void TestConsoleMenus::commandEntriesRunTheButtonsSlots()
{
    QFETCH(QString, buttonName);
    QFETCH(int, command);
    ConsoleOnPty console;
    auto &[pty, w] = console;
    ConsoleMenus &menus = w->installMenus();
    QVERIFY(console.open());

    QPushButton *b = child<QPushButton>(*w, buttonName);
    QAction *entry = nullptr;
    for (QAction *action : menus.commands) {
        if (action->text() == b->text())
            entry = action;
    }
    QVERIFY2(entry, qPrintable(b->text()));
    // Other windows name the command as its button reads.
    QCOMPARE(menus.commandCaption(NibpCommand(command)), b->text());
    QSignalSpy clicked(b, &QPushButton::clicked);
    const CommandFrame expected = commandFrame(NibpCommand(command));
    const QByteArray frame(reinterpret_cast<const char *>(expected.data()), int(expected.size()));

    entry->trigger();
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(pty.readMasterAtLeast(7), frame);
    // The button itself sends the same frame through the same slot.
    b->click();
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(pty.readMasterAtLeast(7), frame);
}

void TestConsoleMenus::portEntries()
{
    ConsoleOnPty console;
    auto &w = console.w;
    ConsoleMenus &menus = w->installMenus();
    menus.openClosePort->trigger();
    QVERIFY(w->port().isOpen());
    QCOMPARE(child<QPushButton>(*w, "openCom")->text(), QStringLiteral("关闭串口"));
    // The entry's caption follows the button's when its menu opens.
    emit menus.portMenu->aboutToShow();
    QCOMPARE(menus.openClosePort->text(), QStringLiteral("关闭串口"));
    menus.openClosePort->trigger();
    QVERIFY(!w->port().isOpen());
    emit menus.portMenu->aboutToShow();
    QCOMPARE(menus.openClosePort->text(), QStringLiteral("打开串口"));

    menus.portSettings->trigger();
    QWidget *dialog = settingsDialog();
    QVERIFY(dialog && dialog->isVisible());
    dialog->hide();
}

void TestConsoleMenus::recordingEntry()
{
    QSettings().remove(QStringLiteral("recording"));
    {
        MainWindow w;
        ConsoleMenus &menus = w.installMenus();
        QVERIFY(menus.recording->isCheckable());
        QVERIFY(menus.recording->isChecked()); // on by default
        menus.recording->trigger();
        QVERIFY(!w.sessionRecorder().isEnabled());
    }
    // The choice outlives the window.
    MainWindow again;
    QVERIFY(!again.installMenus().recording->isChecked());
    QVERIFY(!again.sessionRecorder().isEnabled());
    again.installMenus().recording->trigger();
    QVERIFY(again.sessionRecorder().isEnabled());
}

// 帮助 → 关于: the version, the licence, and a button in the console's words.
void TestConsoleMenus::aboutBox()
{
    MainWindow w;
    ConsoleMenus &menus = w.installMenus();
    QString title, text;
    QStringList buttons;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &w, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        box->buttons().first()->click();
    });
    poll.start(5);
    menus.about->trigger(); // returns once the box is closed
    QCOMPARE(title, QStringLiteral("关于"));
    QVERIFY2(text.contains(QStringLiteral(NIBP_VERSION)) && text.contains(QStringLiteral("许可证：MIT")),
             qPrintable(text));
    QCOMPARE(buttons, QStringList{QStringLiteral("确定")});
}

void TestConsoleMenus::formKeepsItsRoom_data()
{
    QTest::addColumn<bool>("songDefault");
    QTest::newRow("platform font") << false;
    QTest::newRow("Song 9 pt, as the console sets it") << true;
}

// The menu bar and the status bar are as tall as the fonts make them (a
// Chinese fallback font such as WenQuanYi Zen Hei makes them taller than
// the form's 22 px). The window grows by what they take, so every widget of
// the form stays where the form puts it, inside the central widget.
// The ctest entries tst_consolemenus_room_* run this again with fontconfig
// offered one Chinese font only, NIBP_EXPECT_CJK_FONT naming it, offscreen
// and on a virtual X display.
void TestConsoleMenus::formKeepsItsRoom()
{
    QFETCH(bool, songDefault);
    const QFont platformFont = QApplication::font();
    if (songDefault)
        useSongDefaultFont();
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });

    MainWindow w;
    QWidget *central = w.centralWidget();
    QRect form;
    for (QWidget *child : central->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        form |= child->geometry();
    QCOMPARE(form.bottomRight(), QPoint(1060, 520)); // the form's own extent
    w.installMenus();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    const QString expectedFont = qEnvironmentVariable("NIBP_EXPECT_CJK_FONT");
    if (!expectedFont.isEmpty() && !songDefault) {
        // The fallback in use is the one this run is about.
        QTextLayout layout(w.menuBar()->actions().first()->text(), w.menuBar()->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        QCOMPARE(runs.first().rawFont().familyName(), expectedFont);
    }

    // Every widget of the form lies inside the central widget.
    QTRY_VERIFY2(central->rect().contains(form),
                 qPrintable(QStringLiteral("form needs %1x%2, central widget is %3x%4")
                                .arg(form.right() + 1).arg(form.bottom() + 1)
                                .arg(central->width()).arg(central->height())));
    // The window grows by no more than its bars need, and not at all when
    // the form's 1102 x 576 has room for them.
    QCOMPARE(w.width(), 1102);
    QVERIFY(!w.findChild<QToolBar *>()->isVisible());
    const int bars = w.menuBar()->height() + w.statusBar()->height();
    QCOMPARE(w.height(), qMax(576, bars + form.bottom() + 1));
    QCOMPARE(central->geometry().top(), w.menuBar()->height());
}

QTEST_MAIN(TestConsoleMenus)
#include "tst_consolemenus.moc"

// The status bar of the real window: the connection and the session's line
// counters in its permanent part, and the message for a command that was
// not sent.
#include "consolewindow.h"
#include "mainwindow.h"
#include "ptypair.h"
#include "sessionstatus.h"
#include "testframes.h"

#include <QtTest>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>

namespace {

QStatusBar *statusBarOf(MainWindow &w)
{
    return child<QStatusBar>(w, "statusBar");
}

} // namespace

class TestStatusBar : public QObject
{
    Q_OBJECT

private slots:
    void notConnectedAtStart();
    void commandWithPortClosedSaysNotSent();
    void commandWithPortOpenSaysNothing();
    void openPortShowsLineAndSessionCounters();
    void lineSettingsInText();
    void messagesLeavePermanentPartInView();
};

void TestStatusBar::notConnectedAtStart()
{
    MainWindow w;
    QCOMPARE(w.status().connectionText(), QStringLiteral("未连接"));
    QVERIFY(w.status().countersText().isEmpty());
    QVERIFY(statusBarOf(w)->currentMessage().isEmpty());
}

// The local state change happens (the next refresh shows it), and the bar
// says for a few seconds that nothing went out.
void TestStatusBar::commandWithPortClosedSaysNotSent()
{
    MainWindow w;
    QStatusBar *bar = statusBarOf(w);
    click(w, "StartStopTest_5"); // 儿童模式
    QCOMPARE(bar->currentMessage(), QStringLiteral("串口未打开，命令未发送"));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "label_11"), QStringLiteral("儿童模式"), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(bar->currentMessage().isEmpty(), SessionStatus::messageTimeoutMs + 2000);
    QCOMPARE(labelText(w, "label_11"), QStringLiteral("儿童模式"));
}

void TestStatusBar::commandWithPortOpenSaysNothing()
{
    ConsoleOnPty console;
    QVERIFY(console.open());
    auto &[pty, w] = console;
    click(*w, "StartStopTest_6"); // 查询系统状态
    QByteArray sent;
    QTRY_VERIFY((sent += pty.readMaster()).size() >= 7);
    QVERIFY(statusBarOf(*w)->currentMessage().isEmpty());
}

// Counters are the open session's: frames decoded and noise bytes skipped,
// read on the 500 ms refresh; closing shows "未连接", and the next session
// counts from zero.
void TestStatusBar::openPortShowsLineAndSessionCounters()
{
    ConsoleOnPty console;
    QVERIFY(console.open());
    auto &[pty, w] = console;
    QCOMPARE(w->status().connectionText(), pty.slavePath() + QStringLiteral(" · 9600 8N1"));
    QCOMPARE(w->status().countersText(), QStringLiteral("解码帧：0 · 跳过字节：0"));

    QVERIFY(pty.writeMaster(QByteArray("noise") + cuffFrame(120) + QByteArray("\xFF\xFF", 2) + cuffFrame(121)));
    QTRY_COMPARE_WITH_TIMEOUT(w->status().countersText(), QStringLiteral("解码帧：2 · 跳过字节：7"), 3000);
    QCOMPARE(labelText(*w, "label_1"), QStringLiteral("121"));

    click(*w, "openCom"); // close
    QCOMPARE(w->status().connectionText(), QStringLiteral("未连接"));
    QVERIFY(w->status().countersText().isEmpty());

    click(*w, "openCom"); // a new session
    QVERIFY(w->port().isOpen());
    QCOMPARE(w->status().countersText(), QStringLiteral("解码帧：0 · 跳过字节：0"));
    QVERIFY(pty.writeMaster(cuffFrame(90)));
    QTRY_COMPARE_WITH_TIMEOUT(w->status().countersText(), QStringLiteral("解码帧：1 · 跳过字节：0"), 3000);
}

void TestStatusBar::lineSettingsInText()
{
    ConsoleOnPty console;
    auto &[pty, w] = console;
    QWidget *dialog = settingsDialog();
    QVERIFY(dialog);
    child<QComboBox>(*dialog, "baudRateBox")->setCurrentText(QStringLiteral("19200"));
    child<QComboBox>(*dialog, "dataBitsBox")->setCurrentText(QStringLiteral("7"));
    child<QComboBox>(*dialog, "parityBox")->setCurrentText(QStringLiteral("Even"));
    child<QComboBox>(*dialog, "stopBitsBox")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>(*dialog, "flowControlBox")->setCurrentText(QStringLiteral("XON/XOFF"));
    child<QPushButton>(*dialog, "applyButton")->click();
    QVERIFY(console.open());
    QCOMPARE(w->status().connectionText(), pty.slavePath() + QStringLiteral(" · 19200 7E2 XON/XOFF"));
}

// Other parts of the window post messages with showMessage(): the
// connection and the counters stay in view beside them.
void TestStatusBar::messagesLeavePermanentPartInView()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStatusBar *bar = statusBarOf(w);
    auto *permanent = w.findChild<SessionStatus *>(QStringLiteral("sessionStatus"));
    QVERIFY(permanent);
    QCOMPARE(permanent->parentWidget(), bar);
    bar->showMessage(QStringLiteral("a message from elsewhere"));
    QVERIFY(permanent->isVisible());
    QCOMPARE(w.status().connectionText(), QStringLiteral("未连接"));
    // The message and the permanent part do not overlap.
    QVERIFY(permanent->geometry().left() > bar->width() / 2);
}

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"

/*
 * Drives the console's main window through its buttons and its UpdateValue slot, then checks what
 * its labels show, which frames reach a pseudo-terminal, and how the serial port opens, closes and
 * fails. ConsoleOnPty pairs a window with a pty whose master end the tests read. ModalBoxes
 * collects the titles and texts of the message boxes raised while it exists. Settings are cleared
 * before each test so every window begins at the dialog's defaults. The last test relies on every
 * earlier window already being destroyed.
 */
#include "consolewindow.h"
#include "mainwindow.h"
#include "modalboxes.h"
#include "nibpclass.h"
#include "ptypair.h"

#include <QtTest>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <memory>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can record errorOccurred's argument only once this enum type is registered;
    // hangUpClosesPortWithOneBox spies on that signal.
    void initTestCase() { qRegisterMetaType<QSerialPort::SerialPortError>(); }
    // Each window starts from the dialog's defaults, not from what an
    // earlier test applied (the test program's own settings location).
    void init() { QSettings().clear(); }
    void initialDisplay();
    void commandShowsAtNextRefreshWithPortClosed();
    void codeOutsideTableKeepsText_data();
    void codeOutsideTableKeepsText();
    void unknownErrorCodeShowsNumber_data();
    void unknownErrorCodeShowsNumber();
    void commandsReachTheLine_data();
    void commandsReachTheLine();
    void openAndClose();
    void appliedSettingsWaitForNextOpening();
    void openFailureShowsError();
    void openWithoutBaudRateNamesTheRange();
    void hangUpClosesPortWithOneBox();
    void settingsDialogIsSingle();
    void closingMainWindowEndsProgram();
};

void TestMainWindow::initialDisplay()
{
    MainWindow w;
    QCOMPARE(labelText(w, "Vision"), QStringLiteral("V1.0.0"));
    // Before the first refresh the labels show the form's placeholder.
    QCOMPARE(labelText(w, "label_10"), QStringLiteral("Value"));
    // The first refresh arrives within two seconds. With the port closed and no module answering,
    // it shows codes and figures nobody has filled in.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "label_10"), QStringLiteral("无错误"), 2000);
    QCOMPARE(labelText(w, "label_21"), QStringLiteral("待机模式"));
    QCOMPARE(labelText(w, "label_11"), QStringLiteral("成人模式"));
    for (const char *name : {"label_12", "label_13", "label_14", "label_15"})
        QCOMPARE(labelText(w, name), QStringLiteral("0"));
    QCOMPARE(labelText(w, "label_1"), QStringLiteral("Value")); // written by samples only
    QVERIFY(!w.port().isOpen());
}

void TestMainWindow::commandShowsAtNextRefreshWithPortClosed()
{
    MainWindow w;
    // Waits for the first refresh before clicking, so the changes seen afterwards can only come
    // from the clicks.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "label_11"), QStringLiteral("成人模式"), 2000);
    // With the port closed, a button still changes the window's own record. The labels follow at
    // the next refresh, not at the click, so each check polls.
    click(w, "StartStopTest_5");
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "label_11"), QStringLiteral("儿童模式"), 2000);
    click(w, "StartStopTest");
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "label_21"), QStringLiteral("手动测量模式"), 2000);
    click(w, "StartStopTest_9");
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "label_21"), QStringLiteral("漏气检测模式"), 2000);
    click(w, "StartStopTest_3");
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "label_21"), QStringLiteral("待机模式"), 2000);
}

void TestMainWindow::codeOutsideTableKeepsText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("validCode");
    QTest::addColumn<int>("invalidCode");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("validText");

    // Each row pairs a code that has a text with one that has none. The label must keep the first
    // code's text when the second arrives.
    QTest::newRow("systemMode 8") << "systemMode" << 6 << 8 << "label_21" << "复位模式";
    QTest::newRow("measureMode 2") << "measureMode" << 1 << 2 << "label_11" << "儿童模式";
}

void TestMainWindow::codeOutsideTableKeepsText()
{
    QFETCH(QString, field);
    QFETCH(int, validCode);
    QFETCH(int, invalidCode);
    QFETCH(QString, label);
    QFETCH(QString, validText);

    MainWindow w;
    NibpClass record;
    // Picks the record field the row names; any name other than errorCode or systemMode selects
    // measureMode.
    auto setCode = [&](int code) {
        quint8 *target = field == QLatin1String("errorCode") ? &record.errorCode
                       : field == QLatin1String("systemMode") ? &record.systemMode
                                                              : &record.measureMode;
        *target = quint8(code);
    };
    // UpdateValue is called by name through the meta-object. DirectConnection writes the labels
    // before invokeMethod returns, and QVERIFY fails if no invokable method of that name takes a
    // NibpClass pointer.
    auto update = [&] {
        QVERIFY(QMetaObject::invokeMethod(&w, "UpdateValue", Qt::DirectConnection,
                                          Q_ARG(NibpClass *, &record)));
    };
    // The figures are set once, before both updates, so the check after the update with the
    // untabled code shows they were still written.
    record.systolic = 118;
    record.pulseRate = 255;
    setCode(validCode);
    update();
    // The temporary QByteArray lives until the end of the full expression, so its pointer stays
    // valid throughout the labelText call.
    QCOMPARE(labelText(w, label.toLatin1().constData()), validText);
    setCode(invalidCode);
    update();
    QCOMPARE(labelText(w, label.toLatin1().constData()), validText);
    // Numbers are always written, unsigned.
    QCOMPARE(labelText(w, "label_12"), QStringLiteral("118"));
    QCOMPARE(labelText(w, "label_15"), QStringLiteral("255"));
}

void TestMainWindow::unknownErrorCodeShowsNumber_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // 0 and 9 are the first and last codes the table has texts for. 10, 99 and 255 lie beyond it
    // and must show their own number.
    QTest::newRow("0, in the table") << 0 << "无错误";
    QTest::newRow("9, last in the table") << 9 << "检测到系统漏气";
    QTest::newRow("10") << 10 << "未知错误（代码 10）";
    QTest::newRow("99") << 99 << "未知错误（代码 99）";
    QTest::newRow("255") << 255 << "未知错误（代码 255）";
}

// An error code outside the table must not leave "无错误" (or any other
// code's text) on screen.
void TestMainWindow::unknownErrorCodeShowsNumber()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    MainWindow w;
    NibpClass record;
    const auto show = [&](int c) {
        record.errorCode = quint8(c);
        QVERIFY(QMetaObject::invokeMethod(&w, "UpdateValue", Qt::DirectConnection, Q_ARG(NibpClass *, &record)));
    };
    // Starting from 0 puts a known table text on screen first, so an untabled code that left it
    // standing would fail the next compare.
    show(0);
    QCOMPARE(labelText(w, "label_10"), QStringLiteral("无错误"));
    show(code);
    QCOMPARE(labelText(w, "label_10"), text);
    show(7); // back inside the table
    QCOMPARE(labelText(w, "label_10"), QStringLiteral("过压保护"));
}

void TestMainWindow::commandsReachTheLine_data()
{
    QTest::addColumn<QByteArray>("frame");
    // Each row's name is the object name of the button that is clicked, taken from the current
    // data tag, so a tag must match a button on the form exactly. Every frame is seven bytes.
    QTest::newRow("StartStopTest") << QByteArray::fromHex("88010000000199");
    QTest::newRow("StartStopTest_2") << QByteArray::fromHex("88020000000299");
    QTest::newRow("StartStopTest_3") << QByteArray::fromHex("88030000000399");
    QTest::newRow("StartStopTest_4") << QByteArray::fromHex("88040000000499");
    QTest::newRow("StartStopTest_5") << QByteArray::fromHex("88050000000599");
    QTest::newRow("StartStopTest_6") << QByteArray::fromHex("88060000000699");
    QTest::newRow("StartStopTest_9") << QByteArray::fromHex("88070000000799");
    QTest::newRow("StartStopTest_7") << QByteArray::fromHex("88F0C80001B899");
    QTest::newRow("StartStopTest_8") << QByteArray::fromHex("88F0C1C1027299");
}

void TestMainWindow::commandsReachTheLine()
{
    QFETCH(QByteArray, frame);
    ConsoleOnPty console;
    QVERIFY(console.open());
    // The structured binding names ConsoleOnPty's two members, the pty and the window, in their
    // declaration order.
    auto &[pty, w] = console;

    const char *button = QTest::currentDataTag();
    click(*w, button);
    // Reads at least the seven bytes of one frame from the master end. Equality with the frame
    // shows nothing else came with it.
    QCOMPARE(pty.readMasterAtLeast(7), frame);
    click(*w, button);
    // Once per click: the second click brings exactly one more frame.
    QCOMPARE(pty.readMasterAtLeast(7), frame);
}

void TestMainWindow::openAndClose()
{
    ConsoleOnPty console;
    auto &[pty, w] = console;
    auto *open = child<QPushButton>(*w, "openCom");
    QCOMPARE(open->text(), QStringLiteral("打开串口"));
    // The port is opened by the button here rather than by console.open(), and it comes up at the
    // dialog's default rate of 9600.
    open->click();
    QVERIFY(w->port().isOpen());
    QCOMPARE(w->port().baudRate(), 9600);
    QCOMPARE(open->text(), QStringLiteral("关闭串口"));
    open->click();
    QVERIFY(!w->port().isOpen());
    QCOMPARE(open->text(), QStringLiteral("打开串口"));
    // With the port closed again, a command sends nothing.
    click(*w, "StartStopTest_6");
    // Gives a pending write the chance to happen before the master end is read and found empty.
    QCoreApplication::processEvents();
    QCOMPARE(pty.readMaster(), QByteArray());
}

void TestMainWindow::appliedSettingsWaitForNextOpening()
{
    ConsoleOnPty console;
    QVERIFY(console.open());
    auto &w = console.w;
    QCOMPARE(w->port().baudRate(), 9600);

    QWidget *dialog = settingsDialog();
    QVERIFY(dialog && dialog->objectName() == QLatin1String("SettingsDialog"));
    auto *rates = child<QComboBox>(*dialog, "baudRateBox");
    rates->setCurrentIndex(3); // 115200
    child<QPushButton>(*dialog, "applyButton")->click();
    QCOMPARE(w->port().baudRate(), 9600); // the open port keeps its rate
    // The first click closes the port and the second reopens it; only the reopening takes the
    // applied rate.
    click(*w, "openCom");
    click(*w, "openCom");
    QVERIFY(w->port().isOpen());
    QCOMPARE(w->port().baudRate(), 115200);
}

void TestMainWindow::openFailureShowsError()
{
    // The window's only port is a path that does not exist, so opening it fails.
    auto w = windowWithPorts(QStringLiteral("/nonexistent/ttyNIBP0"));
    ModalBoxes boxes;
    click(*w, "openCom");
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Error"));
    // What happened to which port, with the system's text as a detail.
    const QString text = boxes.texts.first();
    QVERIFY2(text.startsWith(QLatin1String("/nonexistent/ttyNIBP0 was not found")), qPrintable(text));
    QVERIFY2(text.endsWith(QLatin1String("System message: ") + w->port().errorString()), qPrintable(text));
    QVERIFY(!w->port().errorString().isEmpty());
    QVERIFY(!w->port().isOpen());
    QCOMPARE(child<QPushButton>(*w, "openCom")->text(), QStringLiteral("打开串口"));
}

// An empty custom rate is applied as 0; opening then says which rates a
// port takes instead of passing 0 on to the port.
void TestMainWindow::openWithoutBaudRateNamesTheRange()
{
    ConsoleOnPty console;
    auto &w = console.w;
    QWidget *dialog = settingsDialog();
    QVERIFY(dialog);
    child<QComboBox>(*dialog, "baudRateBox")->setCurrentIndex(4); // Custom
    child<QPushButton>(*dialog, "applyButton")->click();

    ModalBoxes boxes;
    click(*w, "openCom");
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Error"));
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("\"0\"")), qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("from 1 to 4000000")), qPrintable(boxes.texts.first()));
    // The refused opening leaves the port closed and the button still offering to open it.
    QVERIFY(!w->port().isOpen());
    QCOMPARE(child<QPushButton>(*w, "openCom")->text(), QStringLiteral("打开串口"));
}

void TestMainWindow::hangUpClosesPortWithOneBox()
{
    ConsoleOnPty console;
    QVERIFY(console.open());
    auto &[pty, w] = console;
    QSignalSpy errors(&w->port(), &QSerialPort::errorOccurred);

    ModalBoxes boxes;
    // Closing both pty ends hangs up the line beneath the open port, and the window must answer
    // the resulting error once.
    pty.closeMaster();
    pty.closeSlave();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 5000);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Critical Error"));
    QVERIFY(!boxes.texts.first().isEmpty());
    QVERIFY(!w->port().isOpen());
    QCOMPARE(child<QPushButton>(*w, "openCom")->text(), QStringLiteral("打开串口"));

    // A closed port raises no more errors: nothing keeps the loop busy.
    const int seen = errors.count();
    // 300 ms with no new error shows the closed port has stopped reporting. The single box shows
    // that repeated errors did not each raise their own box.
    QVERIFY(!errors.wait(300));
    QCOMPARE(errors.count(), seen);
    QCOMPARE(boxes.count(), 1);
}

void TestMainWindow::settingsDialogIsSingle()
{
    MainWindow w;
    const int before = QApplication::topLevelWidgets().size();
    click(w, "configCom");
    click(w, "configCom");
    // The count does not grow even at the first click, so the dialog already exists as a top-level
    // widget. The clicks only show it, and a second click adds no copy.
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
    int visibleDialogs = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        visibleDialogs += top->objectName() == QLatin1String("SettingsDialog") && top->isVisible();
    QCOMPARE(visibleDialogs, 1);
}

void TestMainWindow::closingMainWindowEndsProgram()
{
    // Runs last: every other window of this test is gone by now.
    MainWindow w;
    w.show();
    click(w, "configCom");
    // Queued, so the close runs only once exec() starts, with the settings dialog still visible.
    QTimer::singleShot(0, &w, [&w] { w.close(); });
    // If closing the main window does not end the event loop, exec() returns 2 after five seconds.
    // The compare then fails instead of hanging.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(2); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

// QTEST_MAIN provides the QApplication that every window here needs, including the one whose
// closing must end exec().
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"

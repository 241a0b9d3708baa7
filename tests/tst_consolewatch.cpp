// The live watches through the console's window, on a real pseudo-terminal:
// the safety alarms in the status bar, the capture file and the record; the
// no-answer watchdog; the session's phase beside the port.

#include "alarmstatus.h"
#include "consolemenus.h"
#include "consolewindows.h"
#include "trafficmonitor.h"
#include "consolewindow.h"
#include "modalboxes.h"
#include "ptypair.h"
#include "recordkeeper.h"
#include "recordstore.h"
#include "sessionrecorder.h"
#include "sessionstatus.h"
#include "safetylimits.h"
#include "sessionwatcher.h"
#include "testframes.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

std::vector<MeasurementRecord> storedRecords(const QString &location)
{
    RecordStore store;
    if (!store.open(location))
        qWarning() << store.errorString();
    return store.records(RecordFilter()).value_or(std::vector<MeasurementRecord>());
}

} // namespace

class TestConsoleWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<NibpCommand>(); }
    void init();
    void cleanup();

    void overpressureAtTheCrossingFrame();
    void inflationTimeFromTheSettings();
    void noAnswerIsShownAndStored();
    void leakTestVerdict_data();
    void leakTestVerdict();
    void lostLineKeepsTheLastReadingGreyed();
    void limitsFromTheToolsMenu();

private:
    // Opens the console's port with its sessions in the test's folder.
    bool openConsole(ConsoleOnPty &console);
    QString location() const { return dir->filePath(QStringLiteral("records.sqlite")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestConsoleWatch::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QSettings().setValue(QStringLiteral("records/location"), location());
    QSettings().remove(QStringLiteral("safety"));
}

void TestConsoleWatch::cleanup()
{
    QSettings().remove(QStringLiteral("safety"));
    dir.reset();
}

bool TestConsoleWatch::openConsole(ConsoleOnPty &console)
{
    console.w->sessionRecorder().setFolder(dir->filePath(QStringLiteral("sessions")));
    return console.open();
}

// The frame at 320 mmHg raises the alarm, the one at 299 before it does
// not; it stays until Esc, and goes into the capture file as a note and
// into the measurement's alarms.
void TestConsoleWatch::overpressureAtTheCrossingFrame()
{
    ConsoleOnPty console;
    QVERIFY(openConsole(console));
    auto &[pty, w] = console;
    QSignalSpy raised(&w->sessionWatcher(), &SessionWatcher::alarmRaised);
    QTRY_COMPARE(w->status().phaseText(), QStringLiteral("空闲"));
    ConsoleWindows windows(w.get());
    w->installMenus().trafficMonitor->trigger();
    TrafficMonitor *monitor = windows.trafficMonitor();
    QVERIFY(monitor);

    click(*w, "StartStopTest");
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::StartManualMeasurement));
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(250) + cuffFrame(299)));
    QTRY_COMPARE(w->decoder().framesDecoded(), quint64(3));
    QCOMPARE(raised.count(), 0);
    QVERIFY(w->alarmStatus().shownAlarms().isEmpty());
    QVERIFY(w->status().phaseText().startsWith(QStringLiteral("测量中 ")));
    QVERIFY(w->status().phaseText().endsWith(QStringLiteral(" · 最高 299 mmHg")));

    QVERIFY(pty.writeMaster(cuffFrame(320)));
    QTRY_COMPARE(w->decoder().framesDecoded(), quint64(4));
    // Raised by the frame itself, before any further frame.
    QCOMPARE(raised.count(), 1);
    const QString text = QStringLiteral("袖带压 320 mmHg 超过上限 300 mmHg");
    QCOMPARE(raised.at(0).at(1).toString(), text);
    QCOMPARE(w->alarmStatus().shownAlarms(), QStringList{text});
    QVERIFY(!w->alarmStatus().isHidden());
    QCOMPARE(w->alarmStatus().text(), text);
    QVERIFY(w->recordKeeper().tracker().current().alarms.contains(text));
    // A row of its own in the traffic monitor, after the frame's.
    const auto alarmRow = [monitor] {
        for (int i = 0; i < monitor->model().rowCount(); ++i) {
            if (monitor->model().row(i).kind == TrafficRow::Alarm)
                return i;
        }
        return -1;
    };
    QTRY_VERIFY(alarmRow() > 0);
    QCOMPARE(monitor->model().row(alarmRow()).meaning(), QStringLiteral("报警：") + text);
    QCOMPARE(monitor->model().row(alarmRow() - 1).frame.cuffPressure, quint16(320));

    // More frames above the limit raise nothing more; the alarm stays.
    QVERIFY(pty.writeMaster(cuffFrame(330) + cuffFrame(310)));
    QTRY_COMPARE(w->decoder().framesDecoded(), quint64(6));
    QCOMPARE(raised.count(), 1);
    QCOMPARE(w->alarmStatus().shownAlarms(), QStringList{text});

    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QVERIFY(w->alarmStatus().shownAlarms().isEmpty());
    QVERIFY(w->alarmStatus().isHidden());

    click(*w, "openCom"); // close: the capture file is complete, the measurement stored
    QTRY_COMPARE(storedRecords(location()).size(), std::size_t(1));
    QCOMPARE(storedRecords(location()).front().alarms, text);
    w->sessionRecorder().waitUntilWritten();
    QFile capture(w->sessionRecorder().currentFile());
    QVERIFY2(capture.open(QIODevice::ReadOnly), qPrintable(capture.fileName()));
    const QString content = QString::fromUtf8(capture.readAll());
    QVERIFY2(content.contains(QRegularExpression(QStringLiteral("\n# alarm \\d+\\.\\d{6} %1\n").arg(text))),
             qPrintable(content));
    // The reader skips the note and reads every chunk.
    CaptureReader reader;
    QVERIFY(reader.open(capture.fileName()));
    CaptureRecord record;
    int rows = 0;
    while (reader.next(record))
        ++rows;
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QVERIFY(rows >= 3);
}

// A cuff held up past the inflation limit of the settings; a click on the
// alarm acknowledges it.
void TestConsoleWatch::inflationTimeFromTheSettings()
{
    QSettings().setValue(QStringLiteral("safety/inflationTimeS"), 0.5);
    ConsoleOnPty console;
    QVERIFY(openConsole(console));
    auto &[pty, w] = console;
    QCOMPARE(w->sessionWatcher().limits().inflationTime, 0.5);
    click(*w, "StartStopTest");
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(100)));
    QTRY_COMPARE(w->alarmStatus().shownAlarms().size(), 1);
    const QString text = w->alarmStatus().shownAlarms().first();
    QVERIFY2(text.startsWith(QStringLiteral("袖带压高于 15 mmHg 已 ")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" s，超过上限 0.5 s")), qPrintable(text));
    QTest::mouseClick(const_cast<AlarmStatus *>(&w->alarmStatus()), Qt::LeftButton);
    QVERIFY(w->alarmStatus().shownAlarms().isEmpty());
}

// Nothing answers the start: after the limit the status bar names the
// command, the measurement is stored as no answer, and the phase says so.
// A frame that comes later clears it.
void TestConsoleWatch::noAnswerIsShownAndStored()
{
    QSettings().setValue(QStringLiteral("safety/answerTimeS"), 0.3);
    ConsoleOnPty console;
    QVERIFY(openConsole(console));
    auto &[pty, w] = console;
    QSignalSpy silence(&w->sessionWatcher(), &SessionWatcher::noAnswer);
    click(*w, "StartStopTest");
    QTRY_COMPARE(w->alarmStatus().shownAlarms(), QStringList{QStringLiteral("模块无应答：开启手动测量")});
    QCOMPARE(silence.count(), 1);
    // Not before the limit.
    QVERIFY(silence.at(0).at(0).toLongLong() > 300000);
    QTRY_COMPARE(storedRecords(location()).size(), std::size_t(1));
    QCOMPARE(storedRecords(location()).front().outcome, MeasurementOutcome::NoAnswer);
    QTRY_COMPARE(w->status().phaseText(), QStringLiteral("测量结束 模块无应答"));

    QVERIFY(pty.writeMaster(cuffFrame(0)));
    QTRY_VERIFY(w->alarmStatus().shownAlarms().isEmpty());

    click(*w, "StartStopTest_6");
    QTRY_COMPARE(w->alarmStatus().shownAlarms(), QStringList{QStringLiteral("模块无应答：查询系统状态")});
    QCOMPARE(storedRecords(location()).size(), std::size_t(1)); // a query is no measurement
}

// A leak test: the module pumps to 250 mmHg and holds; its status frame
// ends the test. The pressure has a fixed dither of under one mmHg, as a
// real sensor's noise has, so that whole-mmHg samples fit to the true rate.
void TestConsoleWatch::leakTestVerdict_data()
{
    QTest::addColumn<double>("holdSeconds");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("rated");

    QTest::newRow("pass") << 17.0 << QByteArray("M0,E00,S---,---,---,P---,..") << "漏气检测 通过 · " << true;
    QTest::newRow("module's error") << 1.0 << QByteArray("M0,E09,S---,---,---,P---,..")
                                    << "漏气检测 未通过（错误 9 检测到系统漏气）" << false;
}

void TestConsoleWatch::leakTestVerdict()
{
    QFETCH(double, holdSeconds);
    QFETCH(QByteArray, status);
    QFETCH(QString, verdict);
    QFETCH(bool, rated);

    ConsoleOnPty console;
    QVERIFY(openConsole(console));
    auto &[pty, w] = console;
    click(*w, "StartStopTest_9");
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::StartLeakTest));
    QVERIFY(pty.writeMaster(restartFrame()));
    QTRY_COMPARE(w->status().phaseText().left(6), QStringLiteral("漏气检测中 "));

    // 3 mmHg/min from 250 mmHg, one sample every 50 ms.
    QElapsedTimer clock;
    clock.start();
    QTimer pump;
    int n = 0;
    bool done = false;
    connect(&pump, &QTimer::timeout, this, [&] {
        const double t = clock.nsecsElapsed() / 1e9;
        if (t > holdSeconds) {
            pump.stop();
            pty.writeMaster(statusFrame(status.constData()));
            done = true;
            return;
        }
        const double dither = std::fmod(n++ * 0.618034, 1.0) - 0.5;
        pty.writeMaster(cuffFrame(int(std::lround(250 - 3 * t / 60 + dither))));
    });
    pump.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(done, int(holdSeconds * 1000) + 10000);
    QTRY_VERIFY(w->status().phaseText().startsWith(verdict));
    const QString text = w->status().phaseText();
    if (!rated) {
        QCOMPARE(text, verdict);
        return;
    }
    QRegularExpression rate(QStringLiteral(" · (\\d+\\.\\d) mmHg/min$"));
    const QRegularExpressionMatch m = rate.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    const double found = m.captured(1).toDouble();
    QVERIFY2(found > 2.0 && found < 4.0, qPrintable(text));
}

// After a lost line the phase says so, and the last cuff pressure stands
// greyed beside it; the form's labels are left as they were.
void TestConsoleWatch::lostLineKeepsTheLastReadingGreyed()
{
    ConsoleOnPty console;
    QVERIFY(openConsole(console));
    auto &[pty, w] = console;
    click(*w, "StartStopTest");
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(90) + cuffFrame(100)));
    QTRY_COMPARE(w->decoder().framesDecoded(), quint64(3));
    ModalBoxes boxes;
    pty.closeMaster();
    QTRY_COMPARE(w->status().phaseText(), QStringLiteral("连接已断开"));
    QCOMPARE(w->status().lastReadingText(), QStringLiteral("断开前最后读数 100 mmHg"));
    QLabel *reading = nullptr;
    for (QLabel *label : w->statusBar()->findChildren<QLabel *>()) {
        if (label->text() == w->status().lastReadingText())
            reading = label;
    }
    QVERIFY(reading && !reading->isHidden() && !reading->isEnabled());
    QTRY_COMPARE(boxes.count(), 1);
}

// 工具 → 安全限值: OK applies the limits at once and keeps them for the
// next start; Cancel changes nothing.
void TestConsoleWatch::limitsFromTheToolsMenu()
{
    ConsoleOnPty console;
    QVERIFY(openConsole(console));
    auto &[pty, w] = console;
    QAction *entry = w->installMenus().safetyLimits;
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("安全限值..."));
    entry->trigger();
    auto *dialog = child<QDialog>(*w, "SafetyLimitsDialog");
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("安全限值"));
    auto *pressure = child<QDoubleSpinBox>(*dialog, "overpressureSpin");
    QCOMPARE(pressure->value(), 300.0);
    pressure->setValue(250);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(w->sessionWatcher().limits().overpressure, 300.0);

    entry->trigger();
    QCOMPARE(pressure->value(), 300.0);
    pressure->setValue(250);
    child<QDoubleSpinBox>(*dialog, "answerSpin")->setValue(1.5);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(w->sessionWatcher().limits().overpressure, 250.0);
    QCOMPARE(safetyLimitsSetting().overpressure, 250.0);
    QCOMPARE(safetyLimitsSetting().answerTime, 1.5);

    click(*w, "StartStopTest");
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(260)));
    QTRY_COMPARE(w->alarmStatus().shownAlarms(), QStringList{QStringLiteral("袖带压 260 mmHg 超过上限 250 mmHg")});
}

QTEST_MAIN(TestConsoleWatch)
#include "tst_consolewatch.moc"

// The boxes that report a failing port say what happened, to which port,
// in words an operator understands; the system's text only where it says
// something.

#include "consolewindow.h"
#include "modalboxes.h"
#include "nibpclass.h"
#include "portmessages.h"
#include "ptypair.h"
#include "testframes.h"

#include <QtTest>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A lock file as QLockFile writes it, naming `pid` and `program` as holder.
bool writeLockFile(const QString &path, qint64 pid, const QString &program)
{
    // QIODevice::NewOnly makes the open fail if the file already exists, so an existing lock is
    // never overwritten and the caller gets false instead.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // Three newline-ended lines: the process id, the program, and this machine's host name, so the
    // holder is named as running on this machine.
    f.write(QByteArray::number(pid) + '\n' + program.toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n');
    return true;
}

} // namespace

class TestPortMessages : public QObject
{
    Q_OBJECT

public:
    // How the line is lost: with nothing flowing, while the device floods frames, or right after a
    // command was written.
    enum Loss { Idle, DuringFlood, AfterCommand };
    Q_ENUM(Loss)
    enum Failure { Missing, HeldByOtherProgram, HeldByThisProgram, PathTooLong };
    Q_ENUM(Failure)

private slots:
    void initTestCase()
    {
        // Registered so the port's error enum can travel as a queued signal argument.
        qRegisterMetaType<QSerialPort::SerialPortError>();
        // The receive log of the flood says nothing here.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }
    void lostLineSaysSo_data();
    void lostLineSaysSo();
    void failedOpeningSaysWhy_data();
    void failedOpeningSaysWhy();
    void systemTextOnlyWhereItSaysSomething_data();
    void systemTextOnlyWhereItSaysSomething();
};

void TestPortMessages::lostLineSaysSo_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::newRow("idle") << Idle;
    QTest::newRow("during a flood") << DuringFlood;
    QTest::newRow("after a command") << AfterCommand;
}

void TestPortMessages::lostLineSaysSo()
{
    QFETCH(Loss, loss);
    ConsoleOnPty console;
    QVERIFY(console.open());
    auto &[pty, w] = console;

    // The frames outlive the flooding thread, and the thread is joined on
    // every way out of this function, a failed check included.
    QByteArray frames;
    std::atomic<bool> stop{false};
    std::thread flood;
    // Joiner is declared after frames, stop and flood, so it is destroyed first; on an early
    // return from a failed check, the thread is stopped and joined before the frames it reads go
    // away.
    struct Joiner {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joiner{stop, flood};
    if (loss == DuringFlood) {
        // 100 cuff frames form one block, which the thread writes again and again until stop is
        // set or a write fails.
        for (int i = 0; i < 100; ++i)
            frames += cuffFrame(123);
        flood = std::thread([&] {
            while (!stop && pty.writeMaster(frames)) {
            }
        });
        // Waits until the flood has reached the window, seen either as bytes held in its decoder
        // or as a decoded cuff pressure of 123.
        QTRY_VERIFY(w->decoder().length() > 0 || w->record().cuffPressure == 123);
    } else if (loss == AfterCommand) {
        click(*w, "StartStopTest_6");
        QByteArray sent;
        // Reads from the master side are gathered until all seven bytes of the command frame have
        // arrived, so the command really went out before the loss.
        QTRY_COMPARE((sent += pty.readMaster()).size(), 7);
    }

    // The box collector is made before the line is closed, so the box the loss raises is caught.
    ModalBoxes boxes;
    // The flood is stopped and joined before the master closes, so no write runs against a closed
    // master.
    stop = true;
    if (flood.joinable())
        flood.join();
    pty.closeMaster();
    pty.closeSlave();
    // Closing both ends loses the line; the window may take up to five seconds to notice it and
    // show exactly one box.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 5000);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Critical Error"));
    const QString text = boxes.texts.first();
    QVERIFY2(text.contains(pty.slavePath()), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("was lost: the device was removed or the other end closed the line")),
             qPrintable(text));
    // The message must not pass on the ENOTTY text that a failed ioctl can leave behind.
    QVERIFY2(!text.contains(QLatin1String("Inappropriate ioctl")), qPrintable(text));
    QVERIFY(!w->port().isOpen());
}

void TestPortMessages::failedOpeningSaysWhy_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QStringList>("says");
    QTest::newRow("no such device") << Missing << QStringList{QStringLiteral("was not found")};
    QTest::newRow("held by another program")
        << HeldByOtherProgram << QStringList{QStringLiteral("is in use: another program holds it (process "),
                                             QStringLiteral(", sleep)"), QStringLiteral("Lock file: ")};
    QTest::newRow("held by this program")
        << HeldByThisProgram << QStringList{QStringLiteral("is already open in this program")};
    QTest::newRow("path too long for its lock file")
        << PathTooLong << QStringList{QStringLiteral("its path is too long"), QStringLiteral("at most 255")};
}

void TestPortMessages::failedOpeningSaysWhy()
{
    QFETCH(Failure, failure);
    QFETCH(QStringList, says);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString port = pty.slavePath();
    QProcess holder;
    QSerialPort sameProgram;
    QString lockFile;
    // Each case changes only what its failure needs; otherwise the port stays the
    // pseudo-terminal's slave.
    switch (failure) {
    case Missing:
        port = dir.filePath(QStringLiteral("ttyNIBP0"));
        break;
    case HeldByOtherProgram: {
        // A live process named in the port's lock file, as a terminal
        // program that has the port open leaves it.
        holder.start(QStandardPaths::findExecutable(QStringLiteral("sleep")), {QStringLiteral("60")});
        // The sleep process is killed below; its pid and program go into the lock file, which is
        // why the expected text names sleep.
        QVERIFY(holder.waitForStarted());
        lockFile = portLockFilePath(port);
        QVERIFY(!lockFile.isEmpty());
        QVERIFY(writeLockFile(lockFile, holder.processId(), holder.program()));
        break;
    }
    case HeldByThisProgram:
        // A second QSerialPort in this same process holds the port open.
        sameProgram.setPortName(port);
        QVERIFY(sameProgram.open(QIODevice::ReadWrite));
        break;
    case PathTooLong: {
        // Each part of the path is short enough; the lock file's name,
        // made of all of them, is not.
        const QString deep = dir.filePath(QString(120, QLatin1Char('d')) + QLatin1Char('/')
                                          + QString(120, QLatin1Char('e')));
        QVERIFY(QDir().mkpath(deep));
        port = deep + QStringLiteral("/ttyNIBP");
        QVERIFY(QFile::link(pty.slavePath(), port));
        break;
    }
    }

    auto w = windowWithPorts(port);
    ModalBoxes boxes;
    click(*w, "openCom");
    // The lock file and the holder are cleaned up before any check, so a failing check leaves
    // neither behind.
    if (!lockFile.isEmpty())
        QFile::remove(lockFile);
    holder.kill();
    holder.waitForFinished();

    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Error"));
    QVERIFY(!w->port().isOpen());
    const QString text = boxes.texts.first();
    // Each message must name the port path it was given, including the missing path and the linked
    // one.
    QVERIFY2(text.contains(port), qPrintable(text));
    for (const QString &part : says)
        QVERIFY2(text.contains(part), qPrintable(text));
    // The port's own words are replaced where the cause is known.
    QVERIFY2(!text.contains(QLatin1String("Permission error")), qPrintable(text));
}

void TestPortMessages::systemTextOnlyWhereItSaysSomething_data()
{
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<bool>("shown");
    QTest::newRow("stale ENOTTY") << QString::fromLocal8Bit(strerror(ENOTTY)) << false;
    QTest::newRow("no error") << QString::fromLocal8Bit(strerror(0)) << false;
    QTest::newRow("unknown") << QStringLiteral("Unknown error") << false;
    QTest::newRow("EIO") << QString::fromLocal8Bit(strerror(EIO)) << true;
    QTest::newRow("ENXIO") << QString::fromLocal8Bit(strerror(ENXIO)) << true;
}

void TestPortMessages::systemTextOnlyWhereItSaysSomething()
{
    QFETCH(QString, systemText);
    QFETCH(bool, shown);
    // The port's error string as a failed read or ioctl leaves it.
    struct Port : QSerialPort
    {
        // setErrorString() is protected, so this subclass exposes it to put a system text on the
        // port without a real failure.
        void fail(const QString &text) { setErrorString(text); }
    } port;
    // A bare name is given; the message is expected to show it as the full /dev path.
    port.setPortName(QStringLiteral("ttyUSB7"));
    port.fail(systemText);
    QCOMPARE(port.errorString(), systemText);
    const QString text = lineLostMessage(port);
    QVERIFY(text.contains(QLatin1String("/dev/ttyUSB7")));
    // The text follows the prefix only for EIO and ENXIO; the stale ENOTTY, errno 0 and unknown
    // texts are left out.
    QCOMPARE(text.contains(QLatin1String("System message: ") + systemText), shown);
}

QTEST_MAIN(TestPortMessages)
#include "tst_portmessages.moc"

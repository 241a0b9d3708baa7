// The console records each opening of the port as one capture file: the
// commands it writes and the chunks it reads, in order. A folder that
// cannot be written stops the recording with one status bar message, and
// the console goes on decoding.

#include "capturefile.h"
#include "consolewindow.h"
#include "nibpclass.h"
#include "ptypair.h"
#include "sessionrecorder.h"
#include "tempfiles.h"
#include "testframes.h"

#include <QtTest>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

namespace {

// The rows of a capture file as "rx:hex" / "tx:hex"; rx chunks that follow
// each other are joined, since the port may cut the stream anywhere.
QStringList rowsOf(const QString &path, CaptureHeader *header = nullptr)
{
    QStringList rows;
    CaptureReader reader;
    if (!reader.open(path))
        return {reader.error()};
    if (header)
        *header = reader.header();
    CaptureRecord record;
    while (reader.next(record)) {
        const QString prefix = QLatin1String(directionName(record.direction)) + QLatin1Char(':');
        if (record.direction == CaptureDirection::Rx && !rows.isEmpty() && rows.last().startsWith(prefix))
            rows.last() += QString::fromLatin1(record.bytes.toHex());
        else
            rows << prefix + QString::fromLatin1(record.bytes.toHex());
    }
    if (!reader.error().isEmpty())
        rows << reader.error();
    return rows;
}

} // namespace

class TestSessionRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QSerialPort::SerialPortError>(); }
    void eachOpeningIsOneFile();
    void unwritableFolderLeavesTheConsoleWorking();
    void queueKeepsOnlyTheBytesRead();
    void refusedFolderLimitIsShown();
};

void TestSessionRecording::eachOpeningIsOneFile()
{
    QTemporaryDir dir;
    ConsoleOnPty console;
    auto &[pty, w] = console;
    SessionRecorder &recorder = w->sessionRecorder();
    recorder.setFolder(dir.path());
    QVERIFY(recorder.isEnabled()); // on by default

    QVERIFY(console.open());
    QVERIFY(recorder.isRecording());
    const QString first = recorder.currentFile();
    click(*w, "StartStopTest");
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::StartManualMeasurement));
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(42)));
    QTRY_COMPARE(w->record().cuffPressure, quint16(42));
    click(*w, "openCom");
    QVERIFY(!recorder.isRecording());

    // The next opening is the next file.
    click(*w, "openCom");
    const QString second = recorder.currentFile();
    QVERIFY(second != first);
    QVERIFY(pty.writeMaster(cuffFrame(43)));
    QTRY_COMPARE(w->record().cuffPressure, quint16(43));
    click(*w, "openCom");
    recorder.waitUntilWritten();

    CaptureHeader header;
    QCOMPARE(rowsOf(first, &header),
             (QStringList{"tx:" + commandFrameBytes(NibpCommand::StartManualMeasurement).toHex(),
                          "rx:" + (restartFrame() + cuffFrame(42)).toHex()}));
    QCOMPARE(header.port, pty.slavePath());
    QCOMPARE(header.settings, QStringLiteral("9600 8N1"));
    QVERIFY(header.start.isValid());
    QVERIFY(!header.console.isEmpty());
    QCOMPARE(rowsOf(second), QStringList{"rx:" + cuffFrame(43).toHex()});
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

void TestSessionRecording::unwritableFolderLeavesTheConsoleWorking()
{
    QTemporaryDir dir;
    const QString folder = folderThatCannotBeMade(dir);
    QVERIFY(!folder.isEmpty());
    ConsoleOnPty console;
    auto &[pty, w] = console;
    w->sessionRecorder().setFolder(folder);

    QVERIFY(console.open());
    QVERIFY(pty.writeMaster(cuffFrame(120)));
    QTRY_VERIFY(!w->statusBar()->currentMessage().isEmpty());
    const QString message = w->statusBar()->currentMessage();
    QVERIFY2(message.contains(QStringLiteral("会话记录已停止")), qPrintable(message));
    QVERIFY(!w->sessionRecorder().isRecording());

    // The console goes on: frames decoded, commands sent, the message kept.
    QTRY_COMPARE(w->record().cuffPressure, quint16(120));
    QVERIFY(pty.writeMaster(cuffFrame(121)));
    QTRY_COMPARE(w->record().cuffPressure, quint16(121));
    click(*w, "StartStopTest_6");
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::QueryStatus));
    QCOMPARE(w->statusBar()->currentMessage(), message);
}

// A read's buffer can have far more room than bytes: QSerialPort::readAll()
// gives 64 KiB of room for a 6-byte frame. The writer's queue, which is
// bounded by the bytes it holds, must hold the bytes alone and not the
// reads' buffers; the writer takes its first rows only after its gather
// time, so a buffer kept by the queue would still be shared here.
void TestSessionRecording::queueKeepsOnlyTheBytesRead()
{
    QTemporaryDir dir;
    SessionRecorder recorder;
    recorder.setFolder(dir.path());
    recorder.setEnabled(true);
    CaptureHeader header;
    header.port = QStringLiteral("/dev/ttyTEST");
    header.start = QDateTime::currentDateTime();
    recorder.startSession(header);
    QVERIFY(recorder.isRecording());

    QByteArray read;
    read.reserve(64 * 1024);
    read.append(cuffFrame(42));
    recorder.record(CaptureDirection::Rx, read);
    QVERIFY(read.isDetached());

    recorder.endSession();
    recorder.waitUntilWritten();
    QCOMPARE(rowsOf(recorder.currentFile()), QStringList{"rx:" + cuffFrame(42).toHex()});
}

// A bound the console cannot take is said in the status bar, and the
// default bound is used instead of an overflowed one.
void TestSessionRecording::refusedFolderLimitIsShown()
{
    PtyPair pty;
    QSettings().setValue(QStringLiteral("recording/folderLimitMiB"), QStringLiteral("8796093022208"));
    auto w = windowWithPorts(pty.slavePath());
    QSettings().remove(QStringLiteral("recording/folderLimitMiB"));
    const QString message = w->statusBar()->currentMessage();
    QVERIFY2(message.contains(QStringLiteral("recording/folderLimitMiB")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("默认值 1024 MiB")), qPrintable(message));
    QCOMPARE(w->sessionRecorder().sizeLimit(), SessionRecorder::defaultSizeLimit);
}

QTEST_MAIN(TestSessionRecording)
#include "tst_sessionrecording.moc"

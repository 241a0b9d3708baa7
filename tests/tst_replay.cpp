// A recorded session played again: the console records a measurement on
// the virtual module, nibp-sim --replay plays the capture file into a new
// console, which decodes the same frames in the same order, at the
// recorded pace scaled by --speed. And a malformed file is refused with its
// line and exit status 2.

#include "capturefile.h"
#include "consolewindow.h"
#include "nibpclass.h"
#include "sessionrecorder.h"
#include "simprocess.h"

#include <QtTest>
#include <QTemporaryDir>

namespace {

QList<int> loggedCuff;

void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg && message.startsWith(QLatin1String("CuffPress: ")))
        loggedCuff << message.mid(11).toInt();
}

// The received bytes of a capture file, joined, and the time from its first
// to its last received row.
struct Received
{
    QByteArray bytes;
    qint64 spanMicros = 0;
    QString error;
};

Received receivedIn(const QString &path)
{
    Received received;
    CaptureReader reader;
    if (!reader.open(path)) {
        received.error = reader.error();
        return received;
    }
    CaptureRecord record;
    qint64 first = -1;
    while (reader.next(record)) {
        if (record.direction != CaptureDirection::Rx || record.bytes.isEmpty())
            continue;
        if (first < 0)
            first = record.micros;
        received.spanMicros = record.micros - first;
        received.bytes += record.bytes;
    }
    received.error = reader.error();
    return received;
}

} // namespace

class TestReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replayDecodesTheSameFrames();
    void malformedFileNamesItsLine_data();
    void malformedFileNamesItsLine();
};

void TestReplay::initTestCase()
{
    QVERIFY2(SimProcess::available(), "nibp-sim is built next to the tests");
    qRegisterMetaType<QSerialPort::SerialPortError>();
    qInstallMessageHandler(captureDebug);
}

void TestReplay::replayDecodesTheSameFrames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // 1. A measurement on the virtual module, recorded by the console.
    SimProcess module;
    const QString modulePath = module.start({"--rate", "50", "--speed", "20", "--seed", "5", "--systolic", "121",
                                             "--mean", "94", "--diastolic", "81", "--pulse", "73"});
    QVERIFY(!modulePath.isEmpty());
    auto recording = windowWithPorts(modulePath);
    recording->sessionRecorder().setFolder(dir.filePath(QStringLiteral("recorded")));
    recording->sessionRecorder().setEnabled(true);
    click(*recording, "openCom");
    QVERIFY(recording->port().isOpen());
    loggedCuff.clear();
    click(*recording, "StartStopTest");
    QTRY_COMPARE_WITH_TIMEOUT(recording->record().systolic, quint16(121), 30000);
    click(*recording, "openCom");
    QVERIFY(!recording->port().isOpen());
    recording->sessionRecorder().waitUntilWritten();
    const QList<int> recordedCuff = loggedCuff;
    QVERIFY(recordedCuff.size() > 100);
    const QString file = recording->sessionRecorder().currentFile();
    const Received recorded = receivedIn(file);
    QVERIFY2(recorded.error.isEmpty(), qPrintable(recorded.error));
    module.stop();

    // 2. The file played into a new console at twice the recorded pace.
    SimProcess replay;
    const QString replayPath = replay.start({"--replay", file, "--speed", "2"});
    QVERIFY(!replayPath.isEmpty());
    auto watching = windowWithPorts(replayPath);
    watching->sessionRecorder().setFolder(dir.filePath(QStringLiteral("replayed")));
    loggedCuff.clear();
    QElapsedTimer clock;
    clock.start();
    click(*watching, "openCom");
    QVERIFY(watching->port().isOpen());
    // A command meanwhile is heard and ignored.
    click(*watching, "StartStopTest_6");
    QTRY_COMPARE_WITH_TIMEOUT(watching->record().systolic, quint16(121), 30000);
    const qint64 tookMs = clock.elapsed();

    QCOMPARE(loggedCuff, recordedCuff);
    QCOMPARE(watching->record().meanPressure, quint16(94));
    QCOMPARE(watching->record().diastolic, quint16(81));
    QCOMPARE(watching->record().pulseRate, quint8(73));
    // At the recorded pace, not all at once: the status frame, last of
    // all, came after about half the recorded span.
    const qint64 expectedMs = recorded.spanMicros / 1000 / 2;
    QVERIFY2(tookMs >= expectedMs * 8 / 10 && tookMs <= expectedMs + 5000,
             qPrintable(QStringLiteral("replay took %1 ms, recorded span / 2 is %2 ms").arg(tookMs).arg(expectedMs)));

    // Byte for byte what was recorded.
    click(*watching, "openCom");
    watching->sessionRecorder().waitUntilWritten();
    const Received replayed = receivedIn(watching->sessionRecorder().currentFile());
    QCOMPARE(replayed.bytes, recorded.bytes);

    const QString report = replay.stop();
    QVERIFY2(report.contains(QStringLiteral("command during the replay, ignored: QueryStatus")), qPrintable(report));
}

void TestReplay::malformedFileNamesItsLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("badLine");
    QTest::addColumn<QString>("what");
    const QByteArray head = "# nibp-capture 1; port=/dev/pts/1\n"
                            "time_s,direction,bytes\n"
                            "0.000001,rx,013132300f0d\n"
                            "0.000002,rx,0131\n";
    QTest::newRow("odd hex digits") << head + "0.000003,rx,3230f\n" << 5 << "odd number";
    // What a full disk leaves: the last row cut off, no line end.
    QTest::newRow("last row cut by 4 hex digits") << head + "0.000003,rx,013132300f" << 5 << "cut short";
    QTest::newRow("last row cut mid-byte") << head + "0.000003,rx,0131323" << 5 << "cut short";
}

void TestReplay::malformedFileNamesItsLine()
{
    QFETCH(QByteArray, text);
    QFETCH(int, badLine);
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    SimProcess replay;
    QCOMPARE(replay.start({"--replay", path}), QString()); // prints no path: it never serves
    replay.process().waitForFinished(10000);
    QCOMPARE(replay.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(replay.process().exitCode(), 2);
    const QString message = QString::fromUtf8(replay.process().readAllStandardError());
    QVERIFY2(message.contains(path + QStringLiteral(":%1: ").arg(badLine)), qPrintable(message));
    QVERIFY2(message.contains(what), qPrintable(message));
}

QTEST_MAIN(TestReplay)
#include "tst_replay.moc"

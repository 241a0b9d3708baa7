// A recorded session played again: the console records a measurement on
// the virtual module, nibp-sim --replay plays the capture file into a new
// console, which decodes the same frames in the same order, at the
// recorded pace scaled by --speed. A malformed file, or one with a row due
// too far away at the speed asked, is refused with its line and exit
// status 2. A console that stops reading holds the replay up; it loses
// nothing.

#include "capturefile.h"
#include "consolewindow.h"
#include "nibpclass.h"
#include "rawterminal.h"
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
    void farRowIsRefused_data();
    void farRowIsRefused();
    void slowReaderLosesNothing_data();
    void slowReaderLosesNothing();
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

void TestReplay::farRowIsRefused_data()
{
    QTest::addColumn<QByteArray>("time"); // of the second received row
    QTest::addColumn<QString>("speed");
    QTest::addColumn<bool>("refused");

    QTest::newRow("the last second a capture can hold, speed 0.01") << QByteArray("9223372036853.000000") << "0.01" << true;
    QTest::newRow("the last second a capture can hold, speed 1000") << QByteArray("9223372036853.000000") << "1000" << true;
    QTest::newRow("4 days at speed 0.01: 400 days") << QByteArray("345600.000001") << "0.01" << true;
    QTest::newRow("3 days at speed 0.01: 300 days") << QByteArray("259200.000001") << "0.01" << false;
    QTest::newRow("a year at speed 1") << QByteArray("31536000.000001") << "1" << false;
}

// A row due beyond a year after the first, at the speed asked, is refused
// before anything is served, naming its line, instead of being played at
// once.
void TestReplay::farRowIsRefused()
{
    QFETCH(QByteArray, time);
    QFETCH(QString, speed);
    QFETCH(bool, refused);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("far.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# nibp-capture 1; port=/dev/pts/1\n"
               "time_s,direction,bytes\n"
               "0.000001,rx,013132300f0d\n"
               + time + ",rx,013132310f0d\n");
    file.close();

    SimProcess replay;
    const QString served = replay.start({"--replay", path, "--speed", speed});
    if (!refused) {
        QVERIFY(!served.isEmpty());
        const QString report = replay.stop();
        QVERIFY2(report.contains(QLatin1String("replaying ")), qPrintable(report));
        return;
    }
    QCOMPARE(served, QString());
    replay.process().waitForFinished(10000);
    QCOMPARE(replay.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(replay.process().exitCode(), 2);
    const QString message = QString::fromUtf8(replay.process().readAllStandardError());
    QVERIFY2(message.contains(path + QStringLiteral(":4: this row is ")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("more than the 31536000 s a replay waits")), qPrintable(message));
}

void TestReplay::slowReaderLosesNothing_data()
{
    QTest::addColumn<bool>("readerCloses");

    QTest::newRow("the reader reads again") << false;
    QTest::newRow("the reader closes the line") << true;
}

// 2 MB due at once, more than the line's queue and the pseudo-terminal
// hold, to a reader that does not read: the replay waits for it. When it
// reads, every byte arrives, in order; when it closes the line instead,
// the rest is dropped for want of a reader, and the log says so.
void TestReplay::slowReaderLosesNothing()
{
    QFETCH(bool, readerCloses);

    constexpr int rows = 32000;
    constexpr int rowSize = 64;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flood.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# nibp-capture 1; port=/dev/pts/1\ntime_s,direction,bytes\n");
    QByteArray expected;
    for (int i = 0; i < rows; ++i) {
        QByteArray chunk = QByteArray::number(i).rightJustified(8, '0').repeated(rowSize / 8);
        expected += chunk;
        QByteArray row;
        appendCaptureRow(row, i, CaptureDirection::Rx, chunk.constData(), chunk.size());
        file.write(row);
    }
    file.close();

    SimProcess replay;
    const QString linePath = replay.start({"--replay", path, "--verbose"});
    QVERIFY(!linePath.isEmpty());
    QString log;
    const auto logSays = [&](const QString &what) {
        log += QString::fromUtf8(replay.process().readAllStandardError());
        return log.contains(what);
    };
    RawTerminal reader(linePath);
    QVERIFY(reader.isOpen());
    // Until the line's queue is full (or, had it dropped rows, until all
    // was played).
    QTRY_VERIFY_WITH_TIMEOUT(logSays(QStringLiteral("the console is not reading: the replay waits for it"))
                                 || logSays(QStringLiteral("replay finished: ")),
                             20000);

    if (readerCloses) {
        reader.close();
        QTRY_VERIFY_WITH_TIMEOUT(logSays(QStringLiteral("replay finished: ")), 20000);
        const QRegularExpressionMatch counts =
            QRegularExpression(QStringLiteral("replay finished: (\\d+) chunks, (\\d+) bytes played; (\\d+) chunks dropped \\(no reader\\)"))
                .match(log);
        QVERIFY2(counts.hasMatch(), qPrintable(log));
        QVERIFY(counts.captured(3).toInt() > 0);
        QVERIFY(counts.captured(1).toInt() < rows);
        QCOMPARE(counts.captured(1).toInt() + counts.captured(3).toInt(), rows);
        return;
    }

    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += reader.read()).size() >= expected.size(), 30000);
    QCOMPARE(received.size(), expected.size());
    QVERIFY2(log.contains(QStringLiteral("the replay waits for it")), qPrintable(log));
    QVERIFY(received == expected);
    QTRY_VERIFY_WITH_TIMEOUT(logSays(QStringLiteral("replay finished: ")), 10000);
    QVERIFY2(log.contains(QStringLiteral("replay finished: %1 chunks, %2 bytes played; 0 chunks dropped (no reader); held up ")
                              .arg(rows).arg(expected.size())),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("the console reads again: the replay goes on")), qPrintable(log));
}

QTEST_MAIN(TestReplay)
#include "tst_replay.moc"

// Session capture: what the recorder writes, the reader reads back byte
// for byte; the folder stays within its bound by removing the oldest other
// sessions; a folder or file that cannot be written stops the recording
// with one message.

#include "capturefile.h"
#include "sessionrecorder.h"
#include "tempfiles.h"

#include <QtTest>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace {

CaptureHeader testHeader()
{
    CaptureHeader header;
    header.port = QStringLiteral("/dev/pts/7");
    header.settings = QStringLiteral("115200 8N1 flow=None");
    header.start = QDateTime(QDate(2026, 12, 12), QTime(16, 21, 15, 123), Qt::OffsetFromUTC, 3600);
    header.console = QStringLiteral("1.0.0");
    return header;
}

QByteArray everyByteValue(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 256);
    return bytes;
}

qint64 sessionsSize(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &info : QDir(folder).entryInfoList({QStringLiteral("session-*.csv")}, QDir::Files))
        total += info.size();
    return total;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void malformedFile_data();
    void malformedFile();
    void oldestSessionsGoFirst();
    void currentSessionStopsAtTheBound();
    void unwritableFolderStopsRecording();
    void failedWriteStopsRecording();
    void recordingOffWritesNothing();
};

void TestCapture::roundTrip_data()
{
    QTest::addColumn<QList<QByteArray>>("rxChunks");
    const QByteArray cuff("\x01" "120\x0f\x0d", 6);
    QTest::newRow("empty") << QList<QByteArray>{QByteArray()};
    QTest::newRow("one byte") << QList<QByteArray>{QByteArray(1, '\x0f')};
    QTest::newRow("split frame") << QList<QByteArray>{cuff.left(5), cuff.mid(5)};
    QTest::newRow("64 KiB") << QList<QByteArray>{everyByteValue(64 * 1024)};
}

void TestCapture::roundTrip()
{
    QFETCH(QList<QByteArray>, rxChunks);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SessionRecorder recorder;
    recorder.setFolder(dir.filePath(QStringLiteral("sessions")));
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);

    const QByteArray command("\x88\x01\x00\x00\x00\x01\x99", 7);
    recorder.startSession(testHeader());
    recorder.record(CaptureDirection::Tx, command);
    for (const QByteArray &chunk : rxChunks)
        recorder.record(CaptureDirection::Rx, chunk);
    recorder.endSession();
    recorder.waitUntilWritten();
    QCOMPARE(stopped.count(), 0);

    const QString path = recorder.currentFile();
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("session-20261212T152115.123Z.csv"));
    CaptureReader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.error()));
    QCOMPARE(reader.header().port, testHeader().port);
    QCOMPARE(reader.header().settings, testHeader().settings);
    QCOMPARE(reader.header().start, testHeader().start);
    QCOMPARE(reader.header().console, testHeader().console);

    QList<QByteArray> rxRead;
    QList<QByteArray> txRead;
    CaptureRecord record;
    qint64 lastMicros = -1;
    while (reader.next(record)) {
        QVERIFY(record.micros >= lastMicros);
        lastMicros = record.micros;
        (record.direction == CaptureDirection::Rx ? rxRead : txRead) << record.bytes;
    }
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QCOMPARE(txRead, QList<QByteArray>{command});
    QCOMPARE(rxRead, rxChunks);
}

void TestCapture::malformedFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("badLine");
    QTest::addColumn<QString>("what");
    const QByteArray head = "# nibp-capture 1; port=p; settings=s; start=2026-12-12T16:21:15.123Z; console=1\n"
                            "time_s,direction,bytes\n";
    const QByteArray good = "0.000100,rx,0f0d\n";
    QTest::newRow("no comment line") << QByteArray("time_s,direction,bytes\n") << 1 << "not a capture file";
    QTest::newRow("no column names") << QByteArray(head.left(head.indexOf('\n') + 1) + good) << 2 << "column names";
    QTest::newRow("two fields") << head + good + "0.000200,rx\n" << 4 << "three fields";
    QTest::newRow("four fields") << head + good + "0.000200,rx,00,00\n" << 4 << "three fields";
    QTest::newRow("time without decimals") << head + "1,rx,00\n" << 3 << "six decimals";
    QTest::newRow("time with three decimals") << head + "1.000,rx,00\n" << 3 << "six decimals";
    QTest::newRow("negative time") << head + "-1.000000,rx,00\n" << 3 << "six decimals";
    QTest::newRow("time goes back") << head + good + "0.000099,rx,00\n" << 4 << "goes back";
    QTest::newRow("direction") << head + good + "0.000200,up,00\n" << 4 << "neither rx nor tx";
    QTest::newRow("odd hex") << head + good + good + "0.000200,tx,880\n" << 5 << "odd number";
    QTest::newRow("not hex") << head + "0.000200,tx,88zz\n" << 3 << "\"zz\"";
    QTest::newRow("blank line") << head + good + "\n" + good << 4 << "three fields";
    // A writer stopped mid-row (a full disk, a crash) leaves a last line
    // without its line end; even a whole number of bytes in it is refused.
    QTest::newRow("last row cut by 4 hex digits") << head + good + QByteArray("0.000200,rx,0f0d0f") << 4 << "cut short";
    QTest::newRow("last row cut mid-byte") << head + good + QByteArray("0.000200,rx,0f0d0") << 4 << "cut short";
    QTest::newRow("last row cut in its time") << head + QByteArray("0.00") << 3 << "cut short";
    QTest::newRow("column names cut short") << head.left(head.size() - 3) << 2 << "cut short";
    QTest::newRow("header cut short") << head.left(30) << 1 << "cut short";
}

void TestCapture::malformedFile()
{
    QFETCH(QByteArray, text);
    QFETCH(int, badLine);
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.csv"));
    QVERIFY(writeFile(path, text));

    CaptureReader reader;
    int rows = 0;
    if (reader.open(path)) {
        CaptureRecord record;
        while (reader.next(record))
            ++rows;
    }
    QVERIFY(!reader.error().isEmpty());
    QVERIFY2(reader.error().startsWith(QStringLiteral("%1:%2: ").arg(path).arg(badLine)), qPrintable(reader.error()));
    QVERIFY2(reader.error().contains(what), qPrintable(reader.error()));
    // Rows before the bad line were read.
    QCOMPARE(rows, std::max(0, badLine - 3));
}

void TestCapture::oldestSessionsGoFirst()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("sessions"));
    QVERIFY(QDir().mkpath(folder));
    const QStringList old = {QStringLiteral("session-20200101T000000.000Z.csv"),
                             QStringLiteral("session-20210101T000000.000Z.csv"),
                             QStringLiteral("session-20220101T000000.000Z.csv")};
    for (const QString &name : old)
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, QByteArray(1000, 'x')));
    // Not a session: never counted, never removed.
    const QString notes = folder + QStringLiteral("/notes.txt");
    QVERIFY(writeFile(notes, QByteArray(5000, 'n')));

    SessionRecorder recorder;
    recorder.setFolder(folder);
    recorder.setSizeLimit(3500);
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);
    recorder.startSession(testHeader());
    recorder.waitUntilWritten();
    // The header alone fits beside the three old sessions.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("session-*.csv")}).size(), 4);

    recorder.record(CaptureDirection::Rx, QByteArray(300, '\x01')); // a 600-digit row
    recorder.waitUntilWritten();
    QVERIFY(!QFile::exists(folder + QLatin1Char('/') + old[0]));
    QVERIFY(QFile::exists(folder + QLatin1Char('/') + old[1]));
    QVERIFY(QFile::exists(folder + QLatin1Char('/') + old[2]));
    QVERIFY(QFile::exists(notes));
    QVERIFY(sessionsSize(folder) <= 3500);
    QCOMPARE(stopped.count(), 0);
    QVERIFY(recorder.isRecording());
}

void TestCapture::currentSessionStopsAtTheBound()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("sessions"));
    QVERIFY(QDir().mkpath(folder));
    const QString older = folder + QStringLiteral("/session-20200101T000000.000Z.csv");
    QVERIFY(writeFile(older, QByteArray(1000, 'x')));

    SessionRecorder recorder;
    recorder.setFolder(folder);
    recorder.setSizeLimit(4096);
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);
    recorder.startSession(testHeader());
    for (int i = 0; i < 100; ++i)
        recorder.record(CaptureDirection::Rx, QByteArray(50, '\x02'));
    recorder.waitUntilWritten();

    QVERIFY(stopped.wait(5000) || stopped.count() == 1);
    QCOMPARE(stopped.count(), 1);
    QVERIFY2(stopped.first().first().toString().contains(QStringLiteral("上限")),
             qPrintable(stopped.first().first().toString()));
    QVERIFY(!recorder.isRecording());
    QVERIFY(!QFile::exists(older));
    // The current session keeps what it has: whole rows, within the bound.
    const qint64 size = QFileInfo(recorder.currentFile()).size();
    QVERIFY(size <= 4096);
    QVERIFY(size > 4096 - 200);
    CaptureReader reader;
    QVERIFY(reader.open(recorder.currentFile()));
    CaptureRecord record;
    int rows = 0;
    while (reader.next(record))
        ++rows;
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QVERIFY(rows > 0 && rows < 100);

    // Nothing more is written, and the message comes once.
    recorder.record(CaptureDirection::Rx, QByteArray(50, '\x02'));
    recorder.waitUntilWritten();
    QCOMPARE(QFileInfo(recorder.currentFile()).size(), size);
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count(), 1);
}

void TestCapture::unwritableFolderStopsRecording()
{
    QTemporaryDir dir;
    const QString folder = folderThatCannotBeMade(dir);
    QVERIFY(!folder.isEmpty());
    SessionRecorder recorder;
    recorder.setFolder(folder);
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);
    QSignalSpy traffic(&recorder, &SessionRecorder::traffic);

    recorder.startSession(testHeader());
    recorder.record(CaptureDirection::Rx, QByteArray("abc"));
    QVERIFY(stopped.wait(5000));
    QCOMPARE(stopped.count(), 1);
    QVERIFY2(stopped.first().first().toString().contains(folder),
             qPrintable(stopped.first().first().toString()));
    QVERIFY(!recorder.isRecording());
    // The traffic still flows to whoever watches it.
    recorder.record(CaptureDirection::Rx, QByteArray("def"));
    QCOMPARE(traffic.count(), 2);
    recorder.waitUntilWritten();
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count(), 1);

    // The next session tries again, and reports again.
    recorder.endSession();
    recorder.startSession(testHeader());
    QVERIFY(stopped.wait(5000));
    QCOMPARE(stopped.count(), 2);
}

void TestCapture::failedWriteStopsRecording()
{
    // A disk that fills up mid-session: files may grow to 8 KiB only.
    QTemporaryDir dir;
    SessionRecorder recorder;
    recorder.setFolder(dir.filePath(QStringLiteral("sessions")));
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);

    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 8192;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);

    recorder.startSession(testHeader());
    for (int i = 0; i < 20; ++i)
        recorder.record(CaptureDirection::Rx, QByteArray(1000, '\x03'));
    recorder.waitUntilWritten();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(stopped.wait(5000) || stopped.count() == 1);
    QCOMPARE(stopped.count(), 1);
    QVERIFY2(stopped.first().first().toString().contains(QStringLiteral("无法写入")),
             qPrintable(stopped.first().first().toString()));
    QVERIFY(!recorder.isRecording());
}

void TestCapture::recordingOffWritesNothing()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("sessions"));
    SessionRecorder recorder;
    recorder.setFolder(folder);
    recorder.setEnabled(false);
    recorder.startSession(testHeader());
    recorder.record(CaptureDirection::Rx, QByteArray("abc"));
    recorder.waitUntilWritten();
    QVERIFY(!recorder.isRecording());
    QCOMPARE(sessionsSize(folder), 0);

    // Turned on during the session: a file from then on.
    recorder.setEnabled(true);
    QVERIFY(recorder.isRecording());
    recorder.record(CaptureDirection::Rx, QByteArray("def"));
    recorder.setEnabled(false);
    recorder.record(CaptureDirection::Rx, QByteArray("ghi"));
    recorder.waitUntilWritten();
    CaptureReader reader;
    QVERIFY2(reader.open(recorder.currentFile()), qPrintable(reader.error()));
    CaptureRecord record;
    QVERIFY(reader.next(record));
    QCOMPARE(record.bytes, QByteArray("def"));
    QVERIFY(!reader.next(record));
    QVERIFY(reader.error().isEmpty());
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"

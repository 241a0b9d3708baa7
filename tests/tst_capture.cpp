// Session capture: what the recorder writes, the reader reads back byte
// for byte; the folder stays within its bound by removing the oldest other
// sessions; a folder or file that cannot be written stops the recording
// with one message.

#include "capturefile.h"
#include "privatefiles.h"
#include "sessionrecorder.h"
#include "tempfiles.h"

#include <QtTest>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The start is at UTC+1 with milliseconds. The session file name is built from UTC, so it reads
// 152115.123Z: one hour earlier, with the milliseconds kept.
CaptureHeader testHeader()
{
    CaptureHeader header;
    header.port = QStringLiteral("/dev/pts/7");
    header.settings = QStringLiteral("115200 8N1");
    header.start = QDateTime(QDate(2026, 12, 12), QTime(16, 21, 15, 123), Qt::OffsetFromUTC, 3600);
    header.console = QStringLiteral("1.0.0");
    return header;
}

// Byte i is i·7 + i/256, truncated to 8 bits. Because 7 is odd, the first 256 bytes hold every
// value once, and each later block of 256 repeats the cycle shifted by one (i = 256 gives 1793,
// which truncates to 1).
QByteArray everyByteValue(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 256);
    return bytes;
}

// Counts only regular files matching session-*.csv; other files and symbolic links are left out of
// the total.
qint64 sessionsSize(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &info :
         QDir(folder).entryInfoList({QStringLiteral("session-*.csv")}, QDir::Files | QDir::NoSymLinks))
        total += info.size();
    return total;
}

// lstat reports a link's own mode, not its target's. The result keeps the permission, setuid,
// setgid and sticky bits, or is −1 when the path does not exist.
int modeOf(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A session file that another console is writing: held under its lock for
// as long as this object lives, as the recorder holds its own.
class LiveFile
{
public:
    // Opens an existing file (there is no O_CREAT) for appending and takes an exclusive lock
    // without waiting. If the lock is already held, the descriptor is closed and isValid turns
    // false.
    explicit LiveFile(const QString &path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Closing the descriptor releases the flock lock.
    ~LiveFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isValid() const { return fd >= 0; }
    bool grow(int bytes)
    {
        const QByteArray more(bytes, 'g');
        // True only when every requested byte was written in one call.
        return ::write(fd, more.constData(), size_t(bytes)) == bytes;
    }
    // Still in the folder: not removed while it was being written.
    bool stillLinked() const
    {
        struct stat st{};
        // A link count of zero means the file was unlinked while still open.
        return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
    }

private:
    int fd = -1;
};

// Whether `path` is under an exclusive lock of another open file.
bool isLocked(const QString &path)
{
    // A separate open gets its own open file description, and flock locks belong to those
    // descriptions. This lock attempt therefore conflicts with the recorder's lock even inside the
    // same process. A missing file counts as not locked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only EWOULDBLOCK means another holder; any other failure counts as not locked. A lock taken
    // here is dropped by the close.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Sets the umask for the life of this object.
class Umask
{
public:
    // A mask of −1 changes nothing and stores −1, so the destructor restores nothing. Any other
    // mask is applied, and the previous mask that umask returns is put back later.
    explicit Umask(int mask) : saved(mask >= 0 ? int(::umask(mode_t(mask))) : -1) {}
    ~Umask()
    {
        if (saved >= 0)
            ::umask(mode_t(saved));
    }

private:
    int saved;
};

// Reads a whole capture file; the reader's error, or empty.
QString readAllRows(const QString &path, int *rows = nullptr)
{
    // An empty result means the file opened and every row read without error. rows is written only
    // after reading, never when opening fails.
    CaptureReader reader;
    if (!reader.open(path))
        return reader.error();
    CaptureRecord record;
    int count = 0;
    while (reader.next(record))
        ++count;
    if (rows)
        *rows = count;
    return reader.error();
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
    void captureFolder_data();
    void captureFolder();
    void twoRecordersShareTheFolder();
    void sizeLimitSetting_data();
    void sizeLimitSetting();
    void writeErrorNamesItsCause_data();
    void writeErrorNamesItsCause();
};

// Each row lists the chunks received after one transmitted command. The empty chunk checks that a
// zero-length record still comes back as a row of its own.
void TestCapture::roundTrip_data()
{
    QTest::addColumn<QList<QByteArray>>("rxChunks");
    // The literal is split because a hex escape takes every following hex digit, so "\x01120"
    // would be one escape. The explicit size keeps the bytes exactly as written.
    const QByteArray cuff("\x01" "120\x0f\x0d", 6);
    QTest::newRow("empty") << QList<QByteArray>{QByteArray()};
    QTest::newRow("one byte") << QList<QByteArray>{QByteArray(1, '\x0f')};
    // Five bytes then one, so a frame split across two reads is stored as two records.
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

    // The explicit length 7 keeps the zero bytes, where the one-argument constructor would stop at
    // the first of them.
    const QByteArray command("\x88\x01\x00\x00\x00\x01\x99", 7);
    recorder.startSession(testHeader());
    recorder.record(CaptureDirection::Tx, command);
    for (const QByteArray &chunk : rxChunks)
        recorder.record(CaptureDirection::Rx, chunk);
    recorder.endSession();
    // Waits for queued writes before the file is opened and read.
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
        // Times never decrease from one row to the next.
        QVERIFY(record.micros >= lastMicros);
        lastMicros = record.micros;
        (record.direction == CaptureDirection::Rx ? rxRead : txRead) << record.bytes;
    }
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QCOMPARE(txRead, QList<QByteArray>{command});
    // Received chunks come back with their boundaries kept, the empty one included.
    QCOMPARE(rxRead, rxChunks);
}

// badLine counts from 1: the comment line is 1, the column names are 2 and the first data row is
// 3.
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
    // When open fails, no row is read and the open error is the one checked.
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

// Three 1000-byte sessions under a 3500-byte limit leave room for the new header only. The first
// data row passes the limit, so one old session must go, and the oldest is the one removed.
// notes.txt, 5000 bytes on its own, is neither counted nor touched.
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

    // Stored as hex, 300 bytes take 600 digits plus the time and direction, which puts the folder
    // over 3500. Removing the oldest 1000-byte session brings it back under.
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

// 100 rows of 50 bytes take about 100 hex digits each, far beyond 4096 bytes. The older session
// goes first; the current session then has nothing left to remove, and it stops.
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

    // The signal may already have been counted during waitUntilWritten, in which case wait times
    // out. Either way, exactly one must have arrived.
    QVERIFY(stopped.wait(5000) || stopped.count() == 1);
    QCOMPARE(stopped.count(), 1);
    QVERIFY2(stopped.first().first().toString().contains(QStringLiteral("上限")),
             qPrintable(stopped.first().first().toString()));
    QVERIFY(!recorder.isRecording());
    QVERIFY(!QFile::exists(older));
    // The current session keeps what it has: whole rows, within the bound.
    const qint64 size = QFileInfo(recorder.currentFile()).size();
    QVERIFY(size <= 4096);
    // The last whole row that fit ends within 200 bytes of the bound, and no partial row is
    // written.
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
    // Delivers any queued signal, so that a second report would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count(), 1);
}

void TestCapture::unwritableFolderStopsRecording()
{
    QTemporaryDir dir;
    // The stop message must name the folder that could not be made.
    const QString folder = folderThatCannotBeMade(dir);
    QVERIFY(!folder.isEmpty());
    SessionRecorder recorder;
    recorder.setFolder(folder);
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);

    recorder.startSession(testHeader());
    recorder.record(CaptureDirection::Rx, QByteArray("abc"));
    QVERIFY(stopped.wait(5000));
    QCOMPARE(stopped.count(), 1);
    QVERIFY2(stopped.first().first().toString().contains(folder),
             qPrintable(stopped.first().first().toString()));
    QVERIFY(!recorder.isRecording());
    // More traffic raises no second report.
    recorder.record(CaptureDirection::Rx, QByteArray("def"));
    recorder.waitUntilWritten();
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count(), 1);

    // The next session tries again, and reports again.
    recorder.endSession();
    recorder.startSession(testHeader());
    QVERIFY(stopped.wait(5000));
    QCOMPARE(stopped.count(), 2);
}

// The file size limit makes writes past 8 KiB fail. SIGXFSZ is ignored so the process is not
// killed, and the write returns EFBIG instead.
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
    // 20 rows of 1000 bytes, about 2000 hex digits each, go well past the 8192-byte limit.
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
    const QString message = stopped.first().first().toString();
    QVERIFY2(message.contains(QStringLiteral("无法写入")), qPrintable(message));
    // The cause in the operator's words, and the file keeps whole rows.
    QVERIFY2(message.contains(QStringLiteral("（文件超过了允许的大小）")), qPrintable(message));
    QVERIFY(!recorder.isRecording());
    int rows = 0;
    // Rows written before the failure still read back with no error.
    QCOMPARE(readAllRows(recorder.currentFile(), &rows), QString());
    QVERIFY(rows > 0);
    QVERIFY(QFileInfo(recorder.currentFile()).size() <= 8192);
}

// Disabled before the session starts, so no file is made at all, not even a header.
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
    // Enabling mid-session starts a file at once. Only "def", recorded between enable and disable,
    // lands in it.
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

// The sessions folder as other consoles and other people leave it. Each
// entry of `others` is "NAME:SIZE" with ":live" for a session that another
// console is writing (held under its lock) or ":link" for a symbolic link
// planted there, pointing at a file outside the folder. The session writes
// one chunk of `firstChunk` bytes; then each live session grows by `grow`
// bytes while this one goes on recording small rows.
void TestCapture::captureFolder_data()
{
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("mask");        // umask while recording; -1: as it is
    QTest::addColumn<int>("folderMode");  // of a folder made beforehand; 0: none
    QTest::addColumn<int>("firstChunk");
    QTest::addColumn<int>("grow");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("stopsWith"); // empty: recording goes on

    // The session's own file name, computed in advance so that a link can be planted under it.
    const QString ownName = SessionRecorder::fileNameFor(testHeader().start);
    // A 1500-byte live session plus two 1000-byte finished ones. The 600-byte chunk, 1200 hex
    // digits, pushes the folder past 4000, so the oldest finished session goes while the even
    // older live one stays.
    QTest::newRow("a live session stays, finished ones go")
        << QStringList{"session-20190101T000000.000Z.csv:1500:live", "session-20200101T000000.000Z.csv:1000",
                       "session-20210101T000000.000Z.csv:1000"}
        << qint64(4000) << -1 << 0700 << 600 << 0 << QStringList{"session-20200101T000000.000Z.csv"} << QString();
    // The only other session is a live 3000-byte one, which must not be removed. The 1200-digit
    // row cannot fit, so recording stops.
    QTest::newRow("only live sessions in the way")
        << QStringList{"session-20190101T000000.000Z.csv:3000:live"} << qint64(4000) << -1 << 0700 << 600 << 0
        << QStringList() << QStringLiteral("其他控制台正在记录");
    // A live 3990-byte file leaves 10 bytes, too few for the header, so recording stops before its
    // file exists.
    QTest::newRow("live sessions leave no room for the header")
        << QStringList{"session-20190101T000000.000Z.csv:3990:live"} << qint64(4000) << -1 << 0700 << 10 << 0
        << QStringList() << QStringLiteral("其他控制台正在记录");
    // Everything fits at first. The live file then grows from 500 to 3000 bytes; the recorder
    // finds the folder over 4000 when it lists it again, and removes the finished session.
    QTest::newRow("bound checked again as another console grows")
        << QStringList{"session-20200101T000000.000Z.csv:1000", "session-20210101T000000.000Z.csv:500:live"}
        << qint64(4000) << -1 << 0700 << 10 << 2500 << QStringList{"session-20200101T000000.000Z.csv"}
        << QString();
    // The live file grows to 3900 bytes and nothing else can be removed, so recording stops
    // mid-session.
    QTest::newRow("another console fills the folder")
        << QStringList{"session-20210101T000000.000Z.csv:500:live"} << qint64(4000) << -1 << 0700 << 10 << 3400
        << QStringList() << QStringLiteral("其他控制台正在记录");
    // The recorder must neither write through the link nor take its name.
    QTest::newRow("a link planted under the session's name")
        << QStringList{ownName + ":0:link"} << SessionRecorder::defaultSizeLimit << -1 << 0700 << 10 << 0
        << QStringList() << QString();
    // A link named like an old session, under a 1000-byte limit: it is neither followed nor
    // removed, and recording goes on.
    QTest::newRow("a link planted under an old session's name")
        << QStringList{"session-20190101T000000.000Z.csv:0:link"} << qint64(1000) << -1 << 0700 << 10 << 0
        << QStringList() << QString();
    // Even with nothing masked, the folder ends at 0700 and the file at 0600.
    QTest::newRow("umask 0: folder and file still private")
        << QStringList() << SessionRecorder::defaultSizeLimit << 0 << 0 << 10 << 0 << QStringList() << QString();
    // 0277 masks the owner's write bit, yet the file must be created and written, and it must end
    // at 0600.
    QTest::newRow("umask 0277: folder and file still usable")
        << QStringList() << SessionRecorder::defaultSizeLimit << 0277 << 0 << 10 << 0 << QStringList() << QString();
    // A folder that is already 0755 is narrowed to 0700.
    QTest::newRow("an open folder made earlier is narrowed")
        << QStringList() << SessionRecorder::defaultSizeLimit << 022 << 0755 << 10 << 0 << QStringList()
        << QString();
}

void TestCapture::captureFolder()
{
    QFETCH(QStringList, others);
    QFETCH(qint64, limit);
    QFETCH(int, mask);
    QFETCH(int, folderMode);
    QFETCH(int, firstChunk);
    QFETCH(int, grow);
    QFETCH(QStringList, removed);
    QFETCH(QString, stopsWith);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/sessions"));
    // With 0, the recorder makes the whole data/sessions path itself.
    if (folderMode != 0) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
    }
    // A file outside the folder that every planted link points at; its content is compared at the
    // end.
    const QByteArray victimText("not a capture file, and it must stay so\n");
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    std::vector<std::unique_ptr<LiveFile>> live;
    QStringList kept; // other sessions that must stay
    QStringList links;
    for (const QString &spec : others) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        const QString path = folder + QLatin1Char('/') + parts[0];
        // For links the size field is ignored, and only the link is made.
        if (parts.value(2) == QLatin1String("link")) {
            QVERIFY(writeFile(victim, victimText));
            QVERIFY(QFile::link(victim, path));
            links << path;
            continue;
        }
        QVERIFY(writeFile(path, QByteArray(parts[1].toInt(), 'x')));
        if (parts.value(2) == QLatin1String("live")) {
            live.push_back(std::make_unique<LiveFile>(path));
            QVERIFY(live.back()->isValid());
        }
        // Live sessions are never in removed, so they are always kept.
        if (!removed.contains(parts[0]))
            kept << path;
    }

    SessionRecorder recorder;
    recorder.setFolder(folder);
    recorder.setSizeLimit(limit);
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);
    {
        // Scoped to the session start and the first chunk, where the folder and file are created,
        // and restored before the checks.
        Umask umask(mask);
        recorder.startSession(testHeader());
        recorder.record(CaptureDirection::Rx, QByteArray(firstChunk, '\x05'));
        recorder.waitUntilWritten();
    }
    // Another console's growth comes only after the session has its first chunk.
    for (auto &file : live)
        QVERIFY(file->grow(grow));
    // Small rows go on until the folder is as expected: the recorder lists
    // the folder again while it writes.
    const auto settled = [&] {
        for (const QString &name : removed) {
            if (QFileInfo::exists(folder + QLatin1Char('/') + name))
                return false;
        }
        return stopsWith.isEmpty() || stopped.count() > 0;
    };
    // Each retry writes a one-byte row and waits for it before testing. The recorder thus keeps
    // listing the folder until the expected files are gone or the stop arrives, for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT((recorder.record(CaptureDirection::Rx, QByteArray(1, '\x06')),
                              recorder.waitUntilWritten(), settled()),
                             5000);
    recorder.waitUntilWritten();
    QCoreApplication::processEvents();

    if (stopsWith.isEmpty()) {
        QCOMPARE(stopped.count(), 0);
        QVERIFY(recorder.isRecording());
        QVERIFY2(sessionsSize(folder) <= limit, qPrintable(QString::number(sessionsSize(folder))));
    } else {
        QCOMPARE(stopped.count(), 1);
        QVERIFY2(stopped.first().first().toString().contains(stopsWith),
                 qPrintable(stopped.first().first().toString()));
    }
    for (const QString &path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    for (auto &file : live)
        QVERIFY(file->stillLinked());
    // Links are neither followed nor removed.
    for (const QString &path : links) {
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(recorder.currentFile() != path);
    }
    if (!links.isEmpty()) {
        QFile target(victim);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), victimText);
    }

    // The session's own file: private, locked while written, whole rows.
    const QString own = recorder.currentFile();
    // The file is missing only when recording stopped before its header was written.
    if (!QFileInfo::exists(own)) {
        // Stopped before its header: nothing left behind.
        QVERIFY(!stopsWith.isEmpty());
        QCOMPARE(modeOf(folder), 0700);
        return;
    }
    // The file sits in the folder itself, not at the end of a link.
    QCOMPARE(QFileInfo(own).absolutePath(), QFileInfo(folder).absoluteFilePath());
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(own), 0600);
    // A recording session holds its lock; a stopped one no longer does.
    QCOMPARE(isLocked(own), recorder.isRecording());
    recorder.endSession();
    recorder.waitUntilWritten();
    // Ending the session releases the lock.
    QVERIFY(!isLocked(own));
    QCOMPARE(readAllRows(own), QString());
}

// Two consoles record into one folder: the second never removes the first
// one's live file, and the first one's file is held under its lock.
void TestCapture::twoRecordersShareTheFolder()
{
    // Both recorders share one 16 KiB limit.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("sessions"));
    const qint64 limit = 16 * 1024;
    SessionRecorder first;
    first.setFolder(folder);
    first.setSizeLimit(limit);
    QSignalSpy firstStopped(&first, &SessionRecorder::recordingStopped);
    first.startSession(testHeader());
    first.record(CaptureDirection::Rx, QByteArray(3000, '\x07'));
    first.waitUntilWritten();
    const QString firstFile = first.currentFile();
    // The first session's file is held under its lock while it records.
    QVERIFY(isLocked(firstFile));

    // The same start time: the name is taken, the second takes the next one.
    SessionRecorder second;
    second.setFolder(folder);
    second.setSizeLimit(limit);
    QSignalSpy secondStopped(&second, &SessionRecorder::recordingStopped);
    second.startSession(testHeader());
    second.waitUntilWritten();
    QVERIFY(second.currentFile() != firstFile);
    // The taken name moves the second session one millisecond on, from .123 to .124.
    QVERIFY(QFileInfo(second.currentFile()).fileName().startsWith(QStringLiteral("session-20261212T152115.124Z")));

    // Both write until the folder is full: one of them stops, the first
    // one's file is never removed, and the folder stays within its bound.
    QTRY_VERIFY_WITH_TIMEOUT((first.record(CaptureDirection::Rx, QByteArray(300, '\x08')),
                              second.record(CaptureDirection::Rx, QByteArray(300, '\x09')),
                              first.waitUntilWritten(), second.waitUntilWritten(),
                              firstStopped.count() + secondStopped.count() > 0),
                             10000);
    // The retry loop above ends when either recorder has stopped. By then the first one's live
    // file must still exist, and the folder must be within its bound.
    QVERIFY(QFileInfo::exists(firstFile));
    QVERIFY2(sessionsSize(folder) <= limit, qPrintable(QString::number(sessionsSize(folder))));
    first.endSession();
    second.endSession();
    first.waitUntilWritten();
    second.waitUntilWritten();
    QCOMPARE(readAllRows(firstFile), QString());
    // Once stopped, the second session is a finished one: the oldest to go
    // when the first needs room.
    if (QFileInfo::exists(second.currentFile()))
        QCOMPARE(readAllRows(second.currentFile()), QString());
    // The first recorder's message if it stopped, otherwise the second's.
    const QString message = (firstStopped.isEmpty() ? secondStopped : firstStopped).first().first().toString();
    QVERIFY2(message.contains(QStringLiteral("上限")), qPrintable(message));
}

void TestCapture::sizeLimitSetting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("limitMiB"); // 0: refused, the default is used
    // The total size of the temp filesystem in MiB. A limit equal to it is accepted, and one MiB
    // more is refused.
    const qint64 diskMiB = QStorageInfo(QDir::tempPath()).bytesTotal() >> 20;
    QTest::newRow("512") << QStringLiteral("512") << qint64(512);
    QTest::newRow("1") << QStringLiteral("1") << qint64(1);
    QTest::newRow("the whole disk") << QString::number(diskMiB) << diskMiB;
    QTest::newRow("0") << QStringLiteral("0") << qint64(0);
    QTest::newRow("negative") << QStringLiteral("-5") << qint64(0);
    QTest::newRow("not whole") << QStringLiteral("1.5") << qint64(0);
    QTest::newRow("words") << QStringLiteral("lots") << qint64(0);
    QTest::newRow("empty") << QString() << qint64(0);
    QTest::newRow("beyond the disk") << QString::number(diskMiB + 1) << qint64(0);
    // In bytes these overflow 64 bits: to a negative bound, or to 0.
    QTest::newRow("2^43") << QStringLiteral("8796093022208") << qint64(0);
    QTest::newRow("2^44") << QStringLiteral("17592186044416") << qint64(0);
    QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999999") << qint64(0);
}

void TestCapture::sizeLimitSetting()
{
    QFETCH(QString, value);
    QFETCH(qint64, limitMiB);
    QTemporaryDir dir;
    SessionRecorder recorder;
    recorder.setFolder(dir.filePath(QStringLiteral("sessions")));
    // Stored as a string. The key is removed before any check, so one row's value cannot reach the
    // next.
    QSettings().setValue(QStringLiteral("recording/folderLimitMiB"), value);
    const QString message = recorder.loadSettings();
    QSettings().remove(QStringLiteral("recording/folderLimitMiB"));

    if (limitMiB > 0) {
        QCOMPARE(message, QString());
        // Accepted values are converted from MiB by shifting, so 512 becomes 536870912 bytes.
        QCOMPARE(recorder.sizeLimit(), limitMiB << 20);
    } else {
        QCOMPARE(recorder.sizeLimit(), SessionRecorder::defaultSizeLimit);
        // A refused value leaves the default limit in place. Its message names the key, the value
        // in quotation marks and 1024 MiB.
        QVERIFY2(message.contains(QStringLiteral("recording/folderLimitMiB")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("“%1”").arg(value)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("默认值 1024 MiB")), qPrintable(message));
    }
}

// Each listed error number has its own text. Any other number gets a generic text that starts with
// its number.
void TestCapture::writeErrorNamesItsCause_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("cause");
    QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("磁盘已满");
    QTest::newRow("EFBIG") << EFBIG << QStringLiteral("文件超过了允许的大小");
    QTest::newRow("EACCES") << EACCES << QStringLiteral("没有权限");
    QTest::newRow("EROFS") << EROFS << QStringLiteral("文件系统是只读的");
    QTest::newRow("EIO") << EIO << QStringLiteral("磁盘读写出错");
    QTest::newRow("EDQUOT") << EDQUOT << QStringLiteral("磁盘配额已用完");
    // Any other: its number and the system's words, never "Unknown error".
    QTest::newRow("ENXIO") << ENXIO << QStringLiteral("错误 %1：").arg(ENXIO);
}

void TestCapture::writeErrorNamesItsCause()
{
    QFETCH(int, error);
    QFETCH(QString, cause);
    const QString text = fileErrorText(error);
    // Only the start is compared, since the generic form goes on with the system's text.
    QVERIFY2(text.startsWith(cause), qPrintable(text));
    // The system's words must never be the bare "Unknown error".
    QVERIFY(!text.contains(QStringLiteral("Unknown error")));
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"

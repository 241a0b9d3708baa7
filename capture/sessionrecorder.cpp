#include "sessionrecorder.h"

#include "batchwriter.h"
#include "privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char enabledKey[] = "recording/enabled";
const char limitKey[] = "recording/folderLimitMiB";
const char sessionPattern[] = "session-*.csv";
constexpr qint64 defaultLimitMiB = SessionRecorder::defaultSizeLimit >> 20;

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', bytes % (1 << 20) == 0 ? 0 : 1);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the session file `path` unless another process is writing it:
// a live session file is held under an exclusive flock() by its writer.
// The lock is taken before the name is checked and removed, so a writer
// that has just created the file either holds it already (the file stays)
// or finds its name gone once it gets the lock (and creates it anew).
enum class Removal { Removed, Live, Failed };
Removal removeUnlessLive(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Removal::Removed : Removal::Failed;
    Removal result = Removal::Failed;
    struct stat opened{};
    struct stat named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        result = errno == EWOULDBLOCK ? Removal::Live : Removal::Failed;
    else if (::fstat(fd, &opened) != 0 || ::lstat(name.constData(), &named) != 0 || !sameFile(opened, named))
        result = Removal::Removed; // the name went meanwhile
    else if (::unlink(name.constData()) == 0 || errno == ENOENT)
        result = Removal::Removed;
    ::close(fd);
    return result;
}

} // namespace

// The writer thread, fed through a batching queue; its sink writes the
// capture files.
struct SessionRecorder::Writer
{
    struct Begin
    {
        QString folder;
        QString path;
        qint64 limit = 0;
        CaptureHeader header;
    };
    struct Item
    {
        enum Kind : quint8 { Data, BeginFile, EndFile } kind = Data;
        CaptureDirection direction = CaptureDirection::Rx;
        quint64 generation = 0;
        qint64 micros = 0;
        QByteArray bytes;
        std::shared_ptr<const Begin> begin;
    };

    explicit Writer(std::function<void(quint64, QString)> report)
        : report(std::move(report))
        // Gather what comes within a short while into one write: at a slow
        // frame rate, one wake-up and one write for many rows. Each costs
        // a few hundred microseconds on a virtual machine; a crash loses at
        // most this much of the session. Nothing is ever dropped: the
        // recorder watches the queued bytes itself.
        , batch({std::chrono::milliseconds(200), 256 * 1024, 0}, [this](std::deque<Item> &items) {
            for (Item &item : items)
                handle(item);
            writeOut();
            return true;
        })
    {
    }
    ~Writer()
    {
        batch.finish(); // writes what is queued, then joins
        closeFile();
    }

    // GUI thread: queues `item`; returns the bytes queued now.
    qint64 push(Item item)
    {
        const qsizetype size = item.bytes.size();
        qsizetype queued = 0;
        batch.push(std::move(item), size, &queued);
        return queued;
    }
    void waitIdle() { batch.flush(); }
    // The file the writer opened for `gen`, or empty before it did.
    QString openedPath(quint64 gen)
    {
        std::lock_guard<std::mutex> lock(pathMutex);
        return gen == openedGeneration ? opened : QString();
    }

    // The folder is listed again at least this often while a session
    // grows: other consoles write into it too.
    static constexpr std::chrono::milliseconds rescanTime{500};
    std::function<void(quint64, QString)> report;

    std::mutex pathMutex;
    QString opened;
    quint64 openedGeneration = 0;

    // Writer thread only (and the destructor, once it has ended):
    int fd = -1;               // the open file, locked while it is written
    QString path;
    QByteArray out;            // formatted rows not written yet
    quint64 generation = 0;    // of the open file
    bool active = false;       // the open file takes rows
    qint64 fileSize = 0;       // written to the open file so far
    qint64 limit = 0;
    QString folder;
    struct Other
    {
        QString path;
        qint64 size = 0;
        bool live = false;     // another process writes it: never removed
    };
    std::deque<Other> others;  // other sessions' files, oldest first
    qint64 othersSize = 0;
    std::chrono::steady_clock::time_point scanned;
    qint64 writtenSinceScan = 0;

    void handle(Item &item)
    {
        switch (item.kind) {
        case Item::BeginFile:
            closeFile();
            openFile(item.generation, *item.begin);
            break;
        case Item::EndFile:
            if (item.generation == generation)
                closeFile();
            break;
        case Item::Data:
            if (active && item.generation == generation)
                addRow(item);
            break;
        }
    }

    void stop(const QString &message)
    {
        active = false;
        out.clear();
        closeDescriptor();
        report(generation, message);
    }

    void closeDescriptor()
    {
        if (fd >= 0)
            ::close(fd); // releases the lock
        fd = -1;
    }

    // Creates the session's file, new and 0600, and locks it. A name that
    // is taken (another console's session of the same millisecond, or
    // anything planted there) is left alone for the next millisecond's.
    bool createFile(const Begin &begin)
    {
        QDateTime start = begin.header.start;
        path = begin.path;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            fd = createPrivateFile(path);
            if (fd < 0) {
                if (errno != EEXIST)
                    return false;
                start = start.addMSecs(1);
                path = folder + QLatin1Char('/') + SessionRecorder::fileNameFor(start);
                continue;
            }
            struct stat opened{};
            struct stat named{};
            if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0
                && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && sameFile(opened, named))
                return true;
            // Another console's pruning took the name before the lock.
            closeDescriptor();
        }
        errno = EEXIST;
        return false;
    }

    void openFile(quint64 gen, const Begin &begin)
    {
        generation = gen;
        limit = begin.limit;
        folder = begin.folder;
        fileSize = 0;
        out.clear();
        path = begin.path;
        if (!ensurePrivateFolder(folder)) {
            stop(tr("会话记录已停止：无法建立记录文件夹 %1（%2）")
                     .arg(QDir::toNativeSeparators(folder), fileErrorText(errno)));
            return;
        }
        if (!createFile(begin)) {
            stop(tr("会话记录已停止：无法写入 %1（%2）")
                     .arg(QDir::toNativeSeparators(path), fileErrorText(errno)));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(pathMutex);
            opened = path;
            openedGeneration = gen;
        }
        active = true;
        scanFolder();
        out = formatCaptureHeader(begin.header);
        if (!makeRoom()) {
            // Not even the header fits beside the live sessions: no file
            // is left behind that holds nothing.
            ::unlink(QFile::encodeName(path).constData());
            stop(folderFullMessage());
            return;
        }
        writeOut();
    }

    // Lists the other sessions of the folder with their sizes. Links are
    // no sessions: never counted, never followed, never removed.
    void scanFolder()
    {
        others.clear();
        othersSize = 0;
        const QString own = path.section(QLatin1Char('/'), -1);
        const QFileInfoList entries = QDir(folder).entryInfoList(
            {QLatin1String(sessionPattern)}, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.fileName() == own)
                continue;
            others.push_back({entry.filePath(), entry.size(), false});
            othersSize += entry.size();
        }
        scanned = std::chrono::steady_clock::now();
        writtenSinceScan = 0;
    }

    void addRow(const Item &item)
    {
        const qint64 before = out.size();
        appendCaptureRow(out, item.micros, item.direction, item.bytes.constData(), item.bytes.size());
        if (fileSize + out.size() > limit) {
            out.resize(int(before));
            writeOut();
            if (active)
                stop(tr("会话记录已停止：本次会话的记录已达到记录文件夹的上限 %1 MiB；控制台照常工作")
                         .arg(mebibytes(limit)));
            return;
        }
        if (!makeRoom()) {
            out.resize(int(before));
            writeOut();
            if (active)
                stop(folderFullMessage());
            return;
        }
        if (out.size() >= (1 << 20))
            writeOut();
    }

    QString folderFullMessage() const
    {
        qint64 liveSize = 0;
        for (const Other &other : others)
            liveSize += other.live ? other.size : 0;
        if (liveSize == 0)
            return tr("会话记录已停止：记录文件夹已达到上限 %1 MiB，旧的会话记录无法删除；控制台照常工作")
                .arg(mebibytes(limit));
        return tr("会话记录已停止：记录文件夹已达到上限 %1 MiB，其中 %2 MiB 是其他控制台正在记录的会话；"
                  "控制台照常工作")
            .arg(mebibytes(limit), mebibytes(liveSize));
    }

    // Removes the oldest other sessions until they and this one fit; those
    // that another process is writing stay. False when the folder cannot
    // be brought within the bound.
    bool makeRoom()
    {
        auto it = others.begin();
        while (othersSize + fileSize + out.size() > limit && it != others.end()) {
            if (it->live) {
                ++it;
                continue;
            }
            const qint64 size = QFileInfo(it->path).size();
            switch (removeUnlessLive(it->path)) {
            case Removal::Removed:
                othersSize -= it->size;
                it = others.erase(it);
                break;
            case Removal::Live:
                othersSize += size - it->size; // it grows: count it as it is now
                it->size = size;
                it->live = true;
                ++it;
                break;
            case Removal::Failed:
                ++it;
                break;
            }
        }
        return othersSize + fileSize + out.size() <= limit;
    }

    void writeOut()
    {
        if (!active || out.isEmpty()) {
            out.clear();
            return;
        }
        // Other consoles' sessions grow too: the bound is checked against
        // the folder as it is now, not only as it was at the opening.
        writtenSinceScan += out.size();
        if (std::chrono::steady_clock::now() - scanned >= rescanTime || writtenSinceScan >= limit / 16) {
            scanFolder();
            if (!makeRoom()) {
                out.clear();
                stop(folderFullMessage());
                return;
            }
        }
        qint64 written = 0;
        while (written < out.size()) {
            const ssize_t n = ::write(fd, out.constData() + written, size_t(out.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int cause = n < 0 ? errno : ENOSPC;
                // The file keeps the whole rows that were written: no row
                // cut in half, which a reader would refuse.
                const qint64 whole = written > 0 ? out.lastIndexOf('\n', int(written - 1)) + 1 : 0;
                [[maybe_unused]] const int cut = ::ftruncate(fd, fileSize + whole);
                stop(tr("会话记录已停止：无法写入 %1（%2）")
                         .arg(QDir::toNativeSeparators(path), fileErrorText(cause)));
                return;
            }
            written += n;
        }
        fileSize += out.size();
        out.clear();
    }

    void closeFile()
    {
        writeOut();
        active = false;
        closeDescriptor();
    }

    BatchWriter<Item> batch; // last: its thread uses the members above
};

SessionRecorder::SessionRecorder(QObject *parent)
    : QObject(parent)
    , folderPath(defaultFolder())
{
    writer = std::make_unique<Writer>([this](quint64 gen, QString message) {
        QMetaObject::invokeMethod(this, [this, gen, message] { stopFromWriter(gen, message); },
                                  Qt::QueuedConnection);
    });
}

SessionRecorder::~SessionRecorder()
{
    if (recording)
        writer->push({Writer::Item::EndFile, CaptureDirection::Rx, generation, 0, {}, {}});
    writer.reset(); // writes what is queued, then joins
}

QString SessionRecorder::currentFile() const
{
    const QString opened = writer->openedPath(generation);
    return opened.isEmpty() ? filePath : opened;
}

QString SessionRecorder::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sessions");
}

QString SessionRecorder::fileNameFor(const QDateTime &start)
{
    return QStringLiteral("session-%1.csv").arg(start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")));
}

qint64 SessionRecorder::largestSizeLimitMiB() const
{
    // The disk the folder is on, or will be on once it is made.
    QDir dir(folderPath);
    while (!dir.exists() && !dir.isRoot() && dir.cdUp()) {
    }
    const QStorageInfo storage(dir.absolutePath());
    // Beyond this, MiB in bytes would not fit in 64 bits.
    constexpr qint64 representable = std::numeric_limits<qint64>::max() >> 21;
    if (!storage.isValid() || storage.bytesTotal() <= 0)
        return representable;
    return std::max<qint64>(1, std::min(storage.bytesTotal() >> 20, representable));
}

QString SessionRecorder::loadSettings()
{
    QSettings settings;
    enabled = settings.value(QLatin1String(enabledKey), true).toBool();
    limit = defaultSizeLimit;
    const QVariant value = settings.value(QLatin1String(limitKey));
    if (!value.isValid())
        return QString();
    // A whole number of MiB, at least 1 and no more than the disk holds:
    // anything else is refused aloud rather than read as something else.
    const QString text = value.toString().trimmed();
    const qint64 largest = largestSizeLimitMiB();
    bool ok = QRegularExpression(QStringLiteral("^[0-9]{1,19}$")).match(text).hasMatch();
    const qint64 mib = ok ? text.toLongLong(&ok) : 0;
    if (ok && mib >= 1 && mib <= largest) {
        limit = mib << 20;
        return QString();
    }
    const QString message = tr("设置 %1 的值“%2”无效：应为 1 到 %3 之间的整数（MiB，不超过磁盘的大小）；"
                               "使用默认值 %4 MiB")
                                .arg(QLatin1String(limitKey), text)
                                .arg(largest)
                                .arg(defaultLimitMiB);
    qWarning("%s", qUtf8Printable(message));
    return message;
}

void SessionRecorder::saveEnabled() const
{
    QSettings().setValue(QLatin1String(enabledKey), enabled);
}

void SessionRecorder::setEnabled(bool on)
{
    if (on == enabled)
        return;
    enabled = on;
    if (!on && recording) {
        recording = false;
        writer->push({Writer::Item::EndFile, CaptureDirection::Rx, generation, 0, {}, {}});
    } else if (on && sessionOpen) {
        sessionHeader.start = QDateTime::currentDateTime();
        beginFile();
    }
}

void SessionRecorder::startSession(const CaptureHeader &header)
{
    endSession();
    sessionOpen = true;
    sessionHeader = header;
    clock.start();
    if (enabled)
        beginFile();
}

void SessionRecorder::beginFile()
{
    auto begin = std::make_shared<Writer::Begin>();
    begin->folder = folderPath;
    begin->path = folderPath + QLatin1Char('/') + fileNameFor(sessionHeader.start);
    // Two sessions within one millisecond must not share a file.
    while (begin->path == filePath) {
        sessionHeader.start = sessionHeader.start.addMSecs(1);
        begin->path = folderPath + QLatin1Char('/') + fileNameFor(sessionHeader.start);
    }
    begin->limit = limit;
    begin->header = sessionHeader;
    filePath = begin->path;
    ++generation;
    recording = true;
    fileStartMicros = clock.nsecsElapsed() / 1000;
    Writer::Item item;
    item.kind = Writer::Item::BeginFile;
    item.generation = generation;
    item.begin = std::move(begin);
    writer->push(std::move(item));
}

void SessionRecorder::record(CaptureDirection direction, const QByteArray &bytes)
{
    if (!sessionOpen || !recording)
        return;
    const qint64 micros = clock.nsecsElapsed() / 1000;
    {
        // The queue keeps a copy of the bytes alone: a read's buffer can be
        // far larger than what it holds (QSerialPort::readAll() gives 64 KiB
        // of room for a 6-byte frame), and the queue's bound counts bytes.
        const qint64 queued = writer->push({Writer::Item::Data, direction, generation, micros - fileStartMicros,
                                            QByteArray(bytes.constData(), bytes.size()), {}});
        if (queued > maxQueuedBytes) {
            recording = false;
            writer->push({Writer::Item::EndFile, CaptureDirection::Rx, generation, 0, {}, {}});
            emit recordingStopped(tr("会话记录已停止：磁盘写入跟不上串口数据；控制台照常工作"));
        }
    }
}

void SessionRecorder::endSession()
{
    if (recording)
        writer->push({Writer::Item::EndFile, CaptureDirection::Rx, generation, 0, {}, {}});
    recording = false;
    sessionOpen = false;
}

void SessionRecorder::waitUntilWritten()
{
    writer->waitIdle();
}

void SessionRecorder::stopFromWriter(quint64 gen, const QString &message)
{
    if (gen != generation || !recording)
        return;
    recording = false;
    emit recordingStopped(message);
}

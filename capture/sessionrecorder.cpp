#include "sessionrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

const char enabledKey[] = "recording/enabled";
const char limitKey[] = "recording/folderLimitMiB";
const char sessionPattern[] = "session-*.csv";

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', bytes % (1 << 20) == 0 ? 0 : 1);
}

} // namespace

// The writer thread and the queue it drains. Everything below `thread`
// belongs to the writer thread alone.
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
        enum Kind : quint8 { Data, Note, BeginFile, EndFile } kind = Data;
        CaptureDirection direction = CaptureDirection::Rx;
        quint64 generation = 0;
        qint64 micros = 0;
        QByteArray bytes;
        std::shared_ptr<const Begin> begin;
    };

    explicit Writer(std::function<void(quint64, QString)> report)
        : report(std::move(report))
    {
        thread = std::thread([this] { run(); });
    }
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_one();
        thread.join();
    }

    // GUI thread.
    qint64 push(Item item)
    {
        bool wasEmpty;
        qint64 queued;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wasEmpty = queue.empty();
            queuedBytes += item.bytes.size();
            queued = queuedBytes;
            queue.push_back(std::move(item));
        }
        if (wasEmpty || queued >= gatherBytes)
            wake.notify_one();
        return queued;
    }
    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        flushNow = true;
        wake.notify_one();
        idle.wait(lock, [this] { return queue.empty() && !busy; });
        flushNow = false;
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Item> queue;
    qint64 queuedBytes = 0;
    bool busy = false;
    bool quit = false;
    bool flushNow = false; // someone waits for everything to be written
    static constexpr std::chrono::milliseconds gatherTime{200};
    static constexpr qint64 gatherBytes = 256 * 1024;
    std::function<void(quint64, QString)> report;

    std::thread thread;
    // Writer thread only:
    QFile file;
    QByteArray out;            // formatted rows not written yet
    quint64 generation = 0;    // of the open file
    bool active = false;       // the open file takes rows
    qint64 fileSize = 0;       // written to the open file so far
    qint64 limit = 0;
    QString folder;
    QStringList others;        // other sessions' files, oldest first
    qint64 othersSize = 0;

    void run()
    {
        std::deque<Item> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                busy = false;
                if (queue.empty())
                    idle.notify_all();
                wake.wait(lock, [this] { return quit || !queue.empty(); });
                if (queue.empty())
                    break; // quit, with nothing left
                // Gather what comes within a short while into one write: at
                // a slow frame rate, one wake-up and one write for many rows.
                // Each costs a few hundred microseconds on a virtual
                // machine; a crash loses at most this much of the session.
                wake.wait_for(lock, gatherTime, [this] { return quit || flushNow || queuedBytes >= gatherBytes; });
                batch.swap(queue);
                queuedBytes = 0;
                busy = true;
            }
            for (Item &item : batch)
                handle(item);
            batch.clear();
            writeOut();
        }
        closeFile();
    }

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
        case Item::Note:
            if (active && item.generation == generation) {
                appendCaptureNote(out, item.micros, "alarm", QString::fromUtf8(item.bytes));
                makeRoom();
            }
            break;
        }
    }

    void stop(const QString &message)
    {
        active = false;
        out.clear();
        file.close();
        report(generation, message);
    }

    void openFile(quint64 gen, const Begin &begin)
    {
        generation = gen;
        limit = begin.limit;
        folder = begin.folder;
        fileSize = 0;
        out.clear();
        file.setFileName(begin.path);
        if (!QDir().mkpath(folder)) {
            stop(QCoreApplication::translate("SessionRecorder", "会话记录已停止：无法建立记录文件夹 %1")
                     .arg(QDir::toNativeSeparators(folder)));
            return;
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            stop(QCoreApplication::translate("SessionRecorder", "会话记录已停止：无法写入 %1（%2）")
                     .arg(QDir::toNativeSeparators(begin.path), file.errorString()));
            return;
        }
        active = true;
        others.clear();
        othersSize = 0;
        const QFileInfoList entries = QDir(folder).entryInfoList(
            {QLatin1String(sessionPattern)}, QDir::Files, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.fileName() == file.fileName().section(QLatin1Char('/'), -1))
                continue;
            others << entry.filePath();
            othersSize += entry.size();
        }
        out = formatCaptureHeader(begin.header);
        makeRoom();
        writeOut();
    }

    void addRow(const Item &item)
    {
        const qint64 before = out.size();
        appendCaptureRow(out, item.micros, item.direction, item.bytes.constData(), item.bytes.size());
        if (fileSize + out.size() > limit) {
            out.resize(int(before));
            writeOut();
            if (active)
                stop(QCoreApplication::translate(
                         "SessionRecorder",
                         "会话记录已停止：本次会话的记录已达到记录文件夹的上限 %1 MiB；控制台照常工作")
                         .arg(mebibytes(limit)));
            return;
        }
        makeRoom();
        if (out.size() >= (1 << 20))
            writeOut();
    }

    // Removes the oldest other sessions until they and this one fit.
    void makeRoom()
    {
        while (!others.isEmpty() && othersSize + fileSize + out.size() > limit) {
            const QString oldest = others.takeFirst();
            const qint64 size = QFileInfo(oldest).size();
            if (QFile::remove(oldest) || !QFileInfo::exists(oldest))
                othersSize -= size;
        }
    }

    void writeOut()
    {
        if (!active || out.isEmpty()) {
            out.clear();
            return;
        }
        const qint64 written = file.write(out);
        const bool flushed = written == out.size() && file.flush();
        if (!flushed) {
            const QString reason = file.errorString();
            stop(QCoreApplication::translate("SessionRecorder", "会话记录已停止：无法写入 %1（%2）")
                     .arg(QDir::toNativeSeparators(file.fileName()), reason));
            return;
        }
        fileSize += written;
        out.clear();
    }

    void closeFile()
    {
        writeOut();
        active = false;
        if (file.isOpen())
            file.close();
    }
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

QString SessionRecorder::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sessions");
}

QString SessionRecorder::fileNameFor(const QDateTime &start)
{
    return QStringLiteral("session-%1.csv").arg(start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")));
}

void SessionRecorder::loadSettings()
{
    QSettings settings;
    enabled = settings.value(QLatin1String(enabledKey), true).toBool();
    bool ok = false;
    const qint64 mib = settings.value(QLatin1String(limitKey), 1024).toLongLong(&ok);
    limit = ok && mib > 0 ? mib << 20 : defaultSizeLimit;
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
    emit sessionStarted(header);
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
    if (!sessionOpen)
        return;
    const qint64 micros = clock.nsecsElapsed() / 1000;
    if (recording) {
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
    emit traffic(micros, direction, bytes);
}

void SessionRecorder::recordAlarm(const QString &text)
{
    if (!sessionOpen || !recording)
        return;
    const qint64 micros = clock.nsecsElapsed() / 1000;
    writer->push({Writer::Item::Note, CaptureDirection::Rx, generation, micros - fileStartMicros, text.toUtf8(), {}});
}

void SessionRecorder::endSession()
{
    if (recording)
        writer->push({Writer::Item::EndFile, CaptureDirection::Rx, generation, 0, {}, {}});
    recording = false;
    if (sessionOpen) {
        sessionOpen = false;
        emit sessionEnded();
    }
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

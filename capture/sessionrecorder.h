#ifndef SESSIONRECORDER_H
#define SESSIONRECORDER_H

#include "capturefile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

// Records every serial session into a capture file of its own, in a folder
// whose total size stays within a bound.
//
// The GUI thread only stamps each chunk with the session's monotonic clock
// and queues it; a writer thread formats, writes and bounds the folder, so
// a slow or failing disk never holds the console up. When the folder would
// grow past its bound, the oldest other sessions are removed first; the
// current session is never removed, and when it alone would pass the bound
// its recording stops. A folder that cannot be created or a file that
// cannot be written stops the recording as well. Each stop is reported
// once by recordingStopped(), naming the cause; the console goes on either
// way, and the next session tries again.
//
// The folder is shared by every console of the user. A session's file is
// held under an exclusive flock() while it is written, and is never removed
// by another: pruning skips a file whose lock it cannot take. The folder is
// listed again while a session grows (at least every half second), so the
// bound also holds against the others' growth; when only live sessions
// stand in the way, the recording that finds the folder full stops.
//
// The folder is made 0700 and each file 0600, whatever the umask; a file
// is always created new, never through a name planted in the folder.
class SessionRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultSizeLimit = qint64(1) << 30; // 1 GiB
    // Beyond this many queued bytes the disk is taken as unable to keep up.
    static constexpr qint64 maxQueuedBytes = qint64(64) << 20;

    explicit SessionRecorder(QObject *parent = nullptr);
    ~SessionRecorder() override;

    // The application's data location + "/sessions".
    static QString defaultFolder();
    // Session files are named by their start time, in UTC:
    // "session-20261212T162115.123Z.csv".
    static QString fileNameFor(const QDateTime &start);

    // Folder, bound and whether to record take effect at the next session;
    // turning recording off stops the current one at once.
    void setFolder(const QString &path) { folderPath = path; }
    QString folder() const { return folderPath; }
    void setSizeLimit(qint64 bytes) { limit = bytes; }
    qint64 sizeLimit() const { return limit; }
    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }

    // Reads "recording/enabled" (default true) and "recording/folderLimitMiB"
    // (default 1024) from the application's QSettings. A bound that is no
    // whole number of MiB from 1 to the size of the folder's disk is
    // refused: the default is used, and the returned message (also logged
    // as a warning) says so. Empty when all was well.
    QString loadSettings();
    // The largest bound loadSettings() takes, in MiB: the size of the disk
    // the folder is on.
    qint64 largestSizeLimitMiB() const;
    // Stores "recording/enabled".
    void saveEnabled() const;

    // The port was opened: a new capture file begins now. Does nothing but
    // remember the header while recording is off; turning it on during the
    // session starts a file from then on.
    void startSession(const CaptureHeader &header);
    // Stamps one chunk with the session's clock and queues it for the file
    // while recording. Cheap.
    void record(CaptureDirection direction, const QByteArray &bytes);
    void record(CaptureDirection direction, const char *data, qsizetype size)
    {
        record(direction, QByteArray(data, int(size)));
    }
    // The port was closed or the line lost.
    void endSession();

    bool isRecording() const { return recording; }
    // Path of the current (or last) capture file. Once the writer has
    // opened it, the name it took: a name already taken in the folder is
    // never overwritten, the next millisecond's is used instead.
    QString currentFile() const;

    // Blocks until the writer has written (or dropped) all that is queued.
    // For tests and for the end of the program.
    void waitUntilWritten();

signals:
    // The current session's recording stopped on its own; `message` says
    // why, in the operator's words.
    void recordingStopped(const QString &message);

private:
    struct Writer;

    void beginFile();
    void stopFromWriter(quint64 generation, const QString &message);

    QString folderPath;
    qint64 limit = defaultSizeLimit;
    bool enabled = true;
    bool sessionOpen = false;   // the port is open
    bool recording = false;     // a capture file is being written
    quint64 generation = 0;     // counts capture files, to match the writer's reports
    CaptureHeader sessionHeader;
    QElapsedTimer clock;        // since the session's start
    qint64 fileStartMicros = 0; // session time at which the capture file began
    QString filePath;
    std::unique_ptr<Writer> writer;
};

#endif // SESSIONRECORDER_H

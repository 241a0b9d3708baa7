#ifndef RECORDKEEPER_H
#define RECORDKEEPER_H

#include "closereason.h"
#include "commandtable.h"
#include "measurementtracker.h"
#include "streamdecoder.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QAction;
class QSerialPort;
class RecordWriter;
class RecordsWindow;

// Keeps every measurement the console sees in the record store: the
// commands that went out and the frames that came in feed a tracker, and
// each measurement it completes is handed to a RecordWriter, which writes
// it on a thread of its own to the location the records window sets
// (QSettings). A record is never waited for: one the store cannot take now
// (locked, restarting, unreachable) is retried, and spooled when the
// console quits. portClosed() ends a running measurement as the operator's
// abort or a lost line; a timer ends one that never gets its status frame.
// Records of a pseudo-terminal are marked virtual.
//
// A store that cannot be opened or written never stops the console:
// message() says so once, until a write succeeds again.
class RecordKeeper : public QObject
{
    Q_OBJECT

public:
    RecordKeeper(QSerialPort *port, QObject *parent);
    // Waits at most quitWaitMs for records not yet written, then spools them.
    ~RecordKeeper() override;

    // The frame of `command` went out on the port.
    void commandSent(NibpCommand command);
    // A frame was decoded from the port.
    void frameReceived(const DecodedFrame &frame);
    // The port session is ending (call before closing the port): a running
    // measurement is stored as "aborted by operator" or "aborted by line
    // loss". A close nobody announced counts as the operator's.
    void portClosed(CloseReason reason);

    // Writes the records from now on to the store at `location` (empty:
    // the default file); it is opened in the background, and a failure is
    // said by message().
    void openStore(const QString &location);
    // The same with the location the settings keep.
    void openConfiguredStore();
    // The module identifier given to the records started from now on.
    void setModuleId(const QString &moduleId);

    // The entry of the 工具 menu that shows the records window.
    QAction *recordsAction() const { return showRecords; }
    // The records window, once it was shown (else nullptr).
    RecordsWindow *recordsWindow() const { return window.get(); }
    const MeasurementTracker &tracker() const { return measurements; }
    RecordWriter &writer() const { return *records; }

    // How often a running measurement is checked for its time limit.
    static constexpr int timeoutCheckMs = 1000;
    // How long quitting waits for records not yet written.
    static constexpr int quitWaitMs = 2000;

signals:
    // For the status bar: the store cannot be opened or written.
    void message(const QString &text);

private:
    QString portLocation() const;
    void notePort();
    void keep(std::optional<MeasurementRecord> record);
    void storeFailed(const QString &text);
    void showRecordsWindow();

    QSerialPort *port;
    MeasurementTracker measurements;
    RecordWriter *records = nullptr; // child
    QTimer timeoutCheck;
    QAction *showRecords = nullptr;
    std::unique_ptr<RecordsWindow> window;
    bool failureShown = false;
};

#endif // RECORDKEEPER_H

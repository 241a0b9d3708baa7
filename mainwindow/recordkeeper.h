#ifndef RECORDKEEPER_H
#define RECORDKEEPER_H

#include "commandtable.h"
#include "measurementtracker.h"
#include "portsession.h"
#include "streamdecoder.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class RecordWriter;

// Keeps every measurement the console sees in the record store: the
// commands that went out and the frames that came in on the port session
// feed a tracker, and each measurement it completes is handed to a
// RecordWriter, which writes it on a thread of its own to the location the
// settings keep. A record is never waited for: one the store cannot take now
// (locked, restarting, unreachable) is retried, and spooled when the console
// quits. The end of the session ends a running measurement as the
// operator's abort or a lost line; a timer ends one that never gets its
// status frame. Records of a pseudo-terminal are marked virtual.
//
// A store that cannot be opened or written never stops the console:
// message() says so once, until a write succeeds again.
class RecordKeeper : public QObject
{
    Q_OBJECT

public:
    RecordKeeper(PortSession *session, QObject *parent);
    // Waits at most quitWaitMs for records not yet written, then spools them.
    ~RecordKeeper() override;

    // Writes the records from now on to the store at `location` (empty:
    // the default file); it is opened in the background, and a failure is
    // said by message().
    void openStore(const QString &location);
    // The same with the location the settings keep.
    void openConfiguredStore();
    // The module identifier given to the records started from now on.
    void setModuleId(const QString &moduleId);

    const MeasurementTracker &tracker() const { return measurements; }
    RecordWriter &writer() const { return *records; }

    // Ends the measurement in progress as the operator's abort, as closing
    // the port does. Quitting calls this before it sends the module the end
    // command, which would otherwise give the record that command's outcome.
    void abortByOperator();
    // The module did not answer the start of the measurement in progress:
    // it is stored as "no answer".
    void noAnswer();
    // Keeps `text` with the measurement in progress, if any.
    void addAlarm(const QString &text);

    // How often a running measurement is checked for its time limit.
    static constexpr int timeoutCheckMs = 1000;
    // How long quitting waits for the store before spooling.
    static constexpr int quitWaitMs = 2000;

signals:
    // For the status bar: the store cannot be opened or written.
    void message(const QString &text);
    // A record was written to the store.
    void recordStored();

private:
    void notePort();
    void commandSent(NibpCommand command);
    void framesReceived(const std::vector<DecodedFrame> &frames);
    void sessionClosed(CloseReason reason);
    void keep(std::optional<MeasurementRecord> record);
    void storeFailed(const QString &text);

    PortSession *session;
    MeasurementTracker measurements;
    RecordWriter *records = nullptr; // child
    QTimer timeoutCheck;
    bool failureShown = false;
    bool portIsVirtual = false; // of the session now open
};

#endif // RECORDKEEPER_H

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

class RecordStore;

// Keeps every measurement the console sees in the record store: the
// commands that went out and the frames that came in on the port session
// feed a tracker, and each measurement it completes is written to the store
// at the location the settings keep. Closing the port or losing the line
// aborts a running measurement; a timer ends one that never gets its status
// frame.
//
// A store that cannot be opened or written never stops the console: the
// record is dropped and message() says so once, until a write succeeds
// again.
class RecordKeeper : public QObject
{
    Q_OBJECT

public:
    RecordKeeper(PortSession *session, QObject *parent);
    ~RecordKeeper() override;

    // Opens the store at `location` (empty: the default file); false and a
    // message when it cannot be opened.
    bool openStore(const QString &location);
    // Opens the store at the location the settings keep.
    bool openConfiguredStore();
    // The module identifier given to the records started from now on.
    void setModuleId(const QString &moduleId);

    const MeasurementTracker &tracker() const { return measurements; }

    // The module did not answer the start of the measurement in progress:
    // it is stored as "no answer".
    void noAnswer();
    // Keeps `text` with the measurement in progress, if any.
    void addAlarm(const QString &text);

    // How often a running measurement is checked for its time limit.
    static constexpr int timeoutCheckMs = 1000;

signals:
    // For the status bar: the store cannot be opened or written.
    void message(const QString &text);
    // A record was written to the store.
    void recordStored();

private:
    void commandSent(NibpCommand command);
    void framesReceived(const std::vector<DecodedFrame> &frames);
    void sessionClosed(CloseReason reason);
    void keep(std::optional<MeasurementRecord> record);
    void storeFailed(const QString &why);

    PortSession *session;
    MeasurementTracker measurements;
    std::unique_ptr<RecordStore> store;
    QTimer timeoutCheck;
    bool failureShown = false;
};

#endif // RECORDKEEPER_H

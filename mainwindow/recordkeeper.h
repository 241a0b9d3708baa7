#ifndef RECORDKEEPER_H
#define RECORDKEEPER_H

#include "commandtable.h"
#include "measurementtracker.h"
#include "streamdecoder.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QAction;
class QSerialPort;
class RecordStore;
class RecordsWindow;

// Keeps every measurement the console sees in the record store: the
// commands that went out and the frames that came in feed a tracker, and
// each measurement it completes is written to the store at the location the
// records window sets (QSettings). Closing the port or losing the line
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
    RecordKeeper(QSerialPort *port, QObject *parent);
    ~RecordKeeper() override;

    // The frame of `command` went out on the port.
    void commandSent(NibpCommand command);
    // A frame was decoded from the port.
    void frameReceived(const DecodedFrame &frame);

    // Opens the store at `location` (empty: the default file); false and a
    // message when it cannot be opened.
    bool openStore(const QString &location);
    // Opens the store at the location the settings keep.
    bool openConfiguredStore();
    // The module identifier given to the records started from now on.
    void setModuleId(const QString &moduleId);

    // The entry of the 工具 menu that shows the records window.
    QAction *recordsAction() const { return showRecords; }
    // The records window, once it was shown (else nullptr).
    RecordsWindow *recordsWindow() const { return window.get(); }
    const MeasurementTracker &tracker() const { return measurements; }

    // How often a running measurement is checked for its time limit.
    static constexpr int timeoutCheckMs = 1000;

signals:
    // For the status bar: the store cannot be opened or written.
    void message(const QString &text);

private:
    QString portLocation() const;
    void keep(std::optional<MeasurementRecord> record);
    void storeFailed(const QString &why);
    void showRecordsWindow();

    QSerialPort *port;
    MeasurementTracker measurements;
    std::unique_ptr<RecordStore> store;
    QTimer timeoutCheck;
    QAction *showRecords = nullptr;
    std::unique_ptr<RecordsWindow> window;
    bool failureShown = false;
};

#endif // RECORDKEEPER_H

#include "recordkeeper.h"

#include "recordstore.h"
#include "recordswindow.h"

#include <QAction>
#include <QDateTime>
#include <QSerialPort>

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

RecordKeeper::RecordKeeper(QSerialPort *port, QObject *parent)
    : QObject(parent)
    , port(port)
    , store(std::make_unique<RecordStore>())
{
    measurements.setModuleId(RecordsWindow::moduleIdSetting());

    // Closing the port, by the operator or after a lost line, ends what the
    // module was measuring as far as this console can tell.
    connect(port, &QIODevice::aboutToClose, this, [this] { keep(measurements.lineLost(now())); });
    connect(&timeoutCheck, &QTimer::timeout, this, [this] {
        keep(measurements.checkTimeout(now()));
        if (!measurements.measuring())
            timeoutCheck.stop();
    });
    timeoutCheck.setInterval(timeoutCheckMs);

    showRecords = new QAction(tr("测量记录..."), this);
    connect(showRecords, &QAction::triggered, this, &RecordKeeper::showRecordsWindow);
}

RecordKeeper::~RecordKeeper() = default;

void RecordKeeper::commandSent(NibpCommand command)
{
    measurements.setPort(portLocation());
    keep(measurements.commandSent(command, now()));
}

void RecordKeeper::frameReceived(const DecodedFrame &frame)
{
    // Of the frames only a curve restart can start a record; naming the
    // port for it alone keeps the per-sample path free of string work.
    if (frame.type == DecodedFrame::CurveRestart)
        measurements.setPort(portLocation());
    keep(measurements.frameReceived(frame, now()));
}

QString RecordKeeper::portLocation() const
{
    // The port's path ("/dev/ttyUSB0"), not Qt's short name ("ttyUSB0"),
    // as QSerialPort itself makes it for opening.
    const QString name = port->portName();
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

bool RecordKeeper::openStore(const QString &location)
{
    if (store->open(location)) {
        failureShown = false;
        return true;
    }
    storeFailed(store->errorString());
    return false;
}

bool RecordKeeper::openConfiguredStore()
{
    return openStore(RecordsWindow::storeLocationSetting());
}

void RecordKeeper::setModuleId(const QString &moduleId)
{
    measurements.setModuleId(moduleId);
}

void RecordKeeper::keep(std::optional<MeasurementRecord> record)
{
    if (measurements.measuring() && !timeoutCheck.isActive())
        timeoutCheck.start();
    if (!record)
        return;
    // A store that failed to open is tried again for each record, so that
    // mending it (a folder made writable, a server started) needs no restart.
    if (!store->isOpen() && !store->open(RecordsWindow::storeLocationSetting())) {
        storeFailed(store->errorString());
        return;
    }
    if (!store->insert(*record)) {
        storeFailed(store->errorString());
        return;
    }
    failureShown = false;
    if (window)
        window->reload();
}

void RecordKeeper::storeFailed(const QString &why)
{
    if (failureShown)
        return;
    failureShown = true;
    emit message(tr("测量记录未保存：%1").arg(why));
}

void RecordKeeper::showRecordsWindow()
{
    if (!window) {
        window = std::make_unique<RecordsWindow>();
        // A window of its own that must not keep the program running once
        // the main window is closed.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        connect(window.get(), &RecordsWindow::storeLocationChanged, this, &RecordKeeper::openStore);
        connect(window.get(), &RecordsWindow::moduleIdChanged, this, &RecordKeeper::setModuleId);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

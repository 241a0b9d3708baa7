#include "recordkeeper.h"

#include "pseudoterminal.h"
#include "recordswindow.h"
#include "recordwriter.h"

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
    , records(new RecordWriter(this))
{
    measurements.setModuleId(RecordsWindow::moduleIdSetting());

    // A close that nobody announced with portClosed() (the port destroyed
    // with the window) is the program's own doing, not a lost line.
    connect(port, &QIODevice::aboutToClose, this, [this] { portClosed(CloseReason::Operator); });
    connect(&timeoutCheck, &QTimer::timeout, this, [this] {
        keep(measurements.checkTimeout(now()));
        if (!measurements.measuring())
            timeoutCheck.stop();
    });
    timeoutCheck.setInterval(timeoutCheckMs);

    connect(records, &RecordWriter::openFailed, this, [this](const QString &why) {
        storeFailed(tr("测量记录未保存：%1").arg(why));
    });
    connect(records, &RecordWriter::deferred, this, [this](quint64, const QString &why) {
        storeFailed(tr("测量记录暂未保存，稍后重试：%1").arg(why));
    });
    connect(records, &RecordWriter::notKept, this, [this](int, const QString &why) {
        failureShown = false;
        storeFailed(tr("测量记录未保存：%1").arg(why));
    });
    connect(records, &RecordWriter::stored, this, [this] {
        if (failureShown)
            emit message(tr("测量记录已保存"));
        failureShown = false;
        if (window)
            window->reload();
    });

    showRecords = new QAction(tr("测量记录..."), this);
    connect(showRecords, &QAction::triggered, this, &RecordKeeper::showRecordsWindow);
}

RecordKeeper::~RecordKeeper()
{
    // The window is going: what happens to the records now goes to the log.
    disconnect(records, nullptr, this, nullptr);
    connect(records, &RecordWriter::spooled, [](int count, const QString &path) {
        qWarning("%d measurement record(s) not stored yet are kept in %s until the next start", count,
                 qPrintable(path));
    });
    connect(records, &RecordWriter::notKept, [](int count, const QString &why) {
        qWarning("%d measurement record(s) could not be kept: %s", count, qPrintable(why));
    });
    records->finish(quitWaitMs);
}

void RecordKeeper::notePort()
{
    // Asked of the open descriptor: a pseudo-terminal under any name
    // (a symbolic link made by socat) is one.
    measurements.setPort(portLocation(), port->isOpen() && isPseudoTerminal(int(port->handle())));
}

void RecordKeeper::commandSent(NibpCommand command)
{
    notePort();
    keep(measurements.commandSent(command, now()));
}

void RecordKeeper::frameReceived(const DecodedFrame &frame)
{
    // Of the frames only a curve restart can start a record; naming the
    // port for it alone keeps the per-sample path free of string work.
    if (frame.type == DecodedFrame::CurveRestart)
        notePort();
    keep(measurements.frameReceived(frame, now()));
}

void RecordKeeper::portClosed(CloseReason reason)
{
    keep(measurements.portClosed(reason, now()));
}

QString RecordKeeper::portLocation() const
{
    // The port's path ("/dev/ttyUSB0"), not Qt's short name ("ttyUSB0"),
    // as QSerialPort itself makes it for opening.
    const QString name = port->portName();
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

void RecordKeeper::openStore(const QString &location)
{
    failureShown = false;
    records->setLocation(location);
}

void RecordKeeper::openConfiguredStore()
{
    openStore(RecordsWindow::storeLocationSetting());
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
    records->submit(*record);
}

void RecordKeeper::storeFailed(const QString &text)
{
    if (failureShown)
        return;
    failureShown = true;
    emit message(text);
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

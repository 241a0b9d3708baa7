#include "recordkeeper.h"

#include "pseudoterminal.h"
#include "recordsettings.h"
#include "recordwriter.h"

#include <QDateTime>

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

RecordKeeper::RecordKeeper(PortSession *session, QObject *parent)
    : QObject(parent)
    , session(session)
    , records(new RecordWriter(this))
{
    measurements.setModuleId(moduleIdSetting());

    connect(session, &PortSession::opened, this, [this, session] {
        // Asked of the open descriptor: a pseudo-terminal under any name
        // (a symbolic link made by socat) is one.
        portIsVirtual = isPseudoTerminal(int(session->port().handle()));
    });
    connect(session, &PortSession::commandSent, this,
            [this](qint64, NibpCommand command) { commandSent(command); });
    connect(session, &PortSession::framesDecoded, this,
            [this](qint64, const std::vector<DecodedFrame> &frames) { framesReceived(frames); });
    connect(session, &PortSession::closed, this, &RecordKeeper::sessionClosed);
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
        emit recordStored();
    });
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
    measurements.setPort(session->devicePath(), portIsVirtual);
}

void RecordKeeper::commandSent(NibpCommand command)
{
    notePort();
    keep(measurements.commandSent(command, now()));
}

void RecordKeeper::framesReceived(const std::vector<DecodedFrame> &frames)
{
    if (frames.empty())
        return;
    const qint64 arrived = now();
    for (const DecodedFrame &frame : frames) {
        // Of the frames only a curve restart can start a record; naming the
        // port for it alone keeps the per-sample path free of string work.
        if (frame.type == DecodedFrame::CurveRestart)
            notePort();
        keep(measurements.frameReceived(frame, arrived));
    }
}

void RecordKeeper::sessionClosed(CloseReason reason)
{
    // The end of the session ends what the module was measuring, as far as
    // this console can tell: the operator's abort or a lost line.
    if (reason == CloseReason::OpenFailed)
        return;
    keep(measurements.portClosed(reason, now()));
}

void RecordKeeper::abortByOperator()
{
    keep(measurements.portClosed(CloseReason::Operator, now()));
}

void RecordKeeper::noAnswer()
{
    keep(measurements.noAnswer(now()));
}

void RecordKeeper::addAlarm(const QString &text)
{
    measurements.addAlarm(text);
}

void RecordKeeper::openStore(const QString &location)
{
    failureShown = false;
    records->setLocation(location);
}

void RecordKeeper::openConfiguredStore()
{
    openStore(storeLocationSetting());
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

#include "recordkeeper.h"

#include "recordsettings.h"
#include "recordstore.h"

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
    , store(std::make_unique<RecordStore>())
{
    measurements.setModuleId(moduleIdSetting());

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
}

RecordKeeper::~RecordKeeper() = default;

void RecordKeeper::commandSent(NibpCommand command)
{
    measurements.setPort(session->devicePath());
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
            measurements.setPort(session->devicePath());
        keep(measurements.frameReceived(frame, arrived));
    }
}

void RecordKeeper::sessionClosed(CloseReason reason)
{
    // The end of the session ends what the module was measuring, as far as
    // this console can tell.
    if (reason == CloseReason::OpenFailed)
        return;
    keep(measurements.lineLost(now()));
}

void RecordKeeper::noAnswer()
{
    keep(measurements.noAnswer(now()));
}

void RecordKeeper::addAlarm(const QString &text)
{
    measurements.addAlarm(text);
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
    return openStore(storeLocationSetting());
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
    if (!store->isOpen() && !store->open(storeLocationSetting())) {
        storeFailed(store->errorString());
        return;
    }
    if (!store->insert(*record)) {
        storeFailed(store->errorString());
        return;
    }
    failureShown = false;
    emit recordStored();
}

void RecordKeeper::storeFailed(const QString &why)
{
    if (failureShown)
        return;
    failureShown = true;
    emit message(tr("测量记录未保存：%1").arg(why));
}

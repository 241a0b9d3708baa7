#include "capturereplay.h"

#include "moduleline.h"

#include <algorithm>
#include <cmath>

CaptureReplay::CaptureReplay(ModuleLine *line, const QString &path, double speed, QObject *parent)
    : QObject(parent)
    , line(line)
    , path(path)
    , speed(speed)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &CaptureReplay::playDue);
}

bool CaptureReplay::check(const QString &path, QString *error)
{
    CaptureReader reader;
    if (!reader.open(path)) {
        *error = reader.error();
        return false;
    }
    CaptureRecord record;
    while (reader.next(record)) {
    }
    *error = reader.error();
    return error->isEmpty();
}

void CaptureReplay::start()
{
    if (started)
        return;
    started = true;
    if (!reader.open(path)) { // checked before; the file changed since
        emit finished();
        return;
    }
    clock.start();
    haveNext = readNextRx();
    if (haveNext)
        firstMicros = next.micros;
    playDue();
}

bool CaptureReplay::readNextRx()
{
    while (reader.next(next)) {
        if (next.direction == CaptureDirection::Rx)
            return true;
    }
    return false;
}

void CaptureReplay::playDue()
{
    while (haveNext) {
        // Real time at which this row is due, in microseconds after start().
        const qint64 dueUs = qint64(double(next.micros - firstMicros) / speed);
        const qint64 nowUs = clock.nsecsElapsed() / 1000;
        if (dueUs > nowUs) {
            timer.start(int(std::clamp<qint64>((dueUs - nowUs) / 1000, 0, 1000)));
            return;
        }
        if (!next.bytes.isEmpty()) {
            if (line->write(next.bytes) == ModuleLine::WriteResult::Queued) {
                ++chunks;
                bytes += quint64(next.bytes.size());
            } else {
                ++dropped;
            }
        }
        haveNext = readNextRx();
    }
    emit finished();
}

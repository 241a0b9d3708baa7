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
    connect(line, &ModuleLine::writable, this, &CaptureReplay::resume);
    // A console that closes the line lets go: what is played meanwhile is lost.
    connect(line, &ModuleLine::peerChanged, this, [this](bool present) {
        if (!present)
            resume();
    });
}

bool CaptureReplay::check(const QString &path, double speed, QString *error)
{
    CaptureReader reader;
    if (!reader.open(path)) {
        *error = reader.error();
        return false;
    }
    CaptureRecord record;
    qint64 first = -1;
    while (reader.next(record)) {
        if (record.direction != CaptureDirection::Rx)
            continue;
        if (first < 0)
            first = record.micros;
        // Times never decrease and are below 2^63 microseconds: the
        // difference fits; the quotient is taken as a double.
        const double dueSeconds = double(record.micros - first) / 1e6 / speed;
        if (dueSeconds > longestWaitSeconds) {
            *error = QStringLiteral("%1:%2: this row is %3 s after the first received row; at speed %4 "
                                    "it would be played %5 s after it, more than the %6 s a replay waits")
                         .arg(path)
                         .arg(reader.lineNumber())
                         .arg(double(record.micros - first) / 1e6, 0, 'f', 6)
                         .arg(speed)
                         .arg(dueSeconds, 0, 'f', 0)
                         .arg(longestWaitSeconds, 0, 'f', 0);
            return false;
        }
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

void CaptureReplay::resume()
{
    if (!heldUp)
        return;
    heldUp = false;
    emit heldUpChanged(false);
    playDue();
}

void CaptureReplay::playDue()
{
    if (heldUp)
        return;
    while (haveNext) {
        // Real time at which this row is due, in microseconds after
        // start(), as a double: a far row at a low speed is beyond qint64.
        const double dueUs = double(next.micros - firstMicros) / speed;
        const double nowUs = double(clock.nsecsElapsed()) / 1000;
        if (dueUs > nowUs) {
            timer.start(int(std::clamp((dueUs - nowUs) / 1000, 0.0, 1000.0)));
            return;
        }
        // In pieces the line's queue can take, however long the row.
        bool lost = false;
        while (nextOffset < next.bytes.size() && !lost) {
            const QByteArray piece = next.bytes.mid(nextOffset, maxPiece);
            switch (line->write(piece)) {
            case ModuleLine::WriteResult::Queued:
                nextOffset += piece.size();
                bytes += quint64(piece.size());
                break;
            case ModuleLine::WriteResult::NoReader:
                lost = true;
                break;
            case ModuleLine::WriteResult::Backlog:
                // The rest of this row again once the console has read.
                heldUp = true;
                ++heldCount;
                emit heldUpChanged(true);
                return;
            }
        }
        if (lost)
            ++dropped;
        else if (!next.bytes.isEmpty())
            ++chunks;
        nextOffset = 0;
        haveNext = readNextRx();
    }
    emit finished();
}

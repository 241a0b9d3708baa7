#ifndef CAPTUREREPLAY_H
#define CAPTUREREPLAY_H

#include "capturefile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class ModuleLine;

// Plays the received (rx) rows of a capture file onto the module's line at
// their recorded times, scaled by a speed factor: what the module sent in
// the recorded session, sent again. The file is read row by row as the
// replay goes; check() reads it through once before, so that a fault is
// reported before anything is played.
//
// A console that stops reading holds the replay up: a row the line refuses
// for a full queue is written again once the line has room, and the rows
// after it follow, those already due at once. Nothing is lost but what is
// played while no console has the line open.
class CaptureReplay : public QObject
{
    Q_OBJECT

public:
    CaptureReplay(ModuleLine *line, const QString &path, double speed, QObject *parent = nullptr);

    // Reads the whole file; false with "FILE:LINE: what is wrong" in
    // `error` at the first fault, a row due more than longestWaitSeconds
    // after the first received row at `speed` included.
    static bool check(const QString &path, double speed, QString *error);
    static constexpr double longestWaitSeconds = 365.0 * 24 * 3600;

    // Starts playing: the first row's time is now.
    void start();
    bool isStarted() const { return started; }

    quint64 chunksPlayed() const { return chunks; }
    quint64 bytesPlayed() const { return bytes; }
    // Chunks played while no console had the line open.
    quint64 chunksDropped() const { return dropped; }
    // Times a console that was not reading held the replay up.
    quint64 holdUps() const { return heldCount; }
    bool isHeldUp() const { return heldUp; }

signals:
    // Every rx row has been written (or dropped).
    void finished();
    // The line refused a row for a full queue (true): the replay waits for
    // the console to read; it goes on (false).
    void heldUpChanged(bool held);

private:
    void playDue();
    bool readNextRx();
    void resume();

    ModuleLine *line;
    QString path;
    double speed;
    CaptureReader reader;
    CaptureRecord next;
    bool haveNext = false;
    int nextOffset = 0; // bytes of `next` already queued
    static constexpr int maxPiece = 64 * 1024;
    bool started = false;
    qint64 firstMicros = -1;
    QElapsedTimer clock;
    QTimer timer;
    quint64 chunks = 0;
    quint64 bytes = 0;
    quint64 dropped = 0;
    quint64 heldCount = 0;
    bool heldUp = false;
};

#endif // CAPTUREREPLAY_H

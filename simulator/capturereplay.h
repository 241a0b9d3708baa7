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
class CaptureReplay : public QObject
{
    Q_OBJECT

public:
    CaptureReplay(ModuleLine *line, const QString &path, double speed, QObject *parent = nullptr);

    // Reads the whole file; false with "FILE:LINE: what is wrong" in
    // `error` at the first fault.
    static bool check(const QString &path, QString *error);

    // Starts playing: the first row's time is now.
    void start();
    bool isStarted() const { return started; }

    quint64 chunksPlayed() const { return chunks; }
    quint64 bytesPlayed() const { return bytes; }
    quint64 chunksDropped() const { return dropped; }

signals:
    // Every rx row has been written (or dropped).
    void finished();

private:
    void playDue();
    bool readNextRx();

    ModuleLine *line;
    QString path;
    double speed;
    CaptureReader reader;
    CaptureRecord next;
    bool haveNext = false;
    bool started = false;
    qint64 firstMicros = -1;
    QElapsedTimer clock;
    QTimer timer;
    quint64 chunks = 0;
    quint64 bytes = 0;
    quint64 dropped = 0;
};

#endif // CAPTUREREPLAY_H

#ifndef BENCHCLOCK_H
#define BENCHCLOCK_H

#include <QElapsedTimer>

// Seconds on the monotonic clock every part of a bench run reads (unit runs,
// reference meters, typed readings), counted from its first use in the
// process, so that times taken by different parts compare directly.
inline double benchSeconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

#endif // BENCHCLOCK_H

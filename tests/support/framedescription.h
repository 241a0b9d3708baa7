#ifndef FRAMEDESCRIPTION_H
#define FRAMEDESCRIPTION_H

#include "streamdecoder.h"

#include <QString>

// A decoded frame as a short text, so tests compare whole frames at once:
// "P120" (cuff pressure), "R" (curve restart), "S:m0,e0,120/93/80/72"
// (status: mode, error code, systolic/mean/diastolic/pulse) or
// "S:m1,e3,-" (status with no result).
inline QString describeFrame(const DecodedFrame &f)
{
    switch (f.type) {
    case DecodedFrame::CuffPressure:
        return QStringLiteral("P%1").arg(f.cuffPressure);
    case DecodedFrame::CurveRestart:
        return QStringLiteral("R");
    case DecodedFrame::Status:
        if (f.noResult)
            return QStringLiteral("S:m%1,e%2,-").arg(f.measureMode).arg(f.errorCode);
        return QStringLiteral("S:m%1,e%2,%3/%4/%5/%6")
            .arg(f.measureMode)
            .arg(f.errorCode)
            .arg(f.systolic)
            .arg(f.meanPressure)
            .arg(f.diastolic)
            .arg(f.pulseRate);
    }
    return QString();
}

#endif // FRAMEDESCRIPTION_H

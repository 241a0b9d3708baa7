#ifndef FRAMELAYOUT_H
#define FRAMELAYOUT_H

// The layout of the frames the module sends: the one place that says which
// byte stands where. The decoder reads by it, the frame builders write by
// it and the traffic monitor cuts by it.
//
// Every frame is a raw type byte, ASCII fields, and the terminator 0x0F
// 0x0D. Offsets count from the type byte (offset 0). The decoder finds a
// frame by its terminator and looks back for the type byte: the reach of a
// frame is the distance from its type byte to its terminator's 0x0F.
//
//   cuff pressure  0x01 d d d 0F 0D                 6 bytes, reach 4
//   curve restart  0x02 x x x 0F 0D                 6 bytes, reach 4
//   status         0x03 "M0,E00,S120,093,080,P072,.." 0F 0D
//                                                  30 bytes, reach 28

#include <QtGlobal>

constexpr quint8 frameTerminatorFirst = 0x0F;
constexpr quint8 frameTerminatorSecond = 0x0D;
constexpr qsizetype frameTerminatorSize = 2;

constexpr quint8 cuffPressureFrameType = 0x01;
constexpr quint8 curveRestartFrameType = 0x02;
constexpr quint8 statusFrameType = 0x03;

constexpr qsizetype cuffPressureFrameSize = 6;
constexpr qsizetype curveRestartFrameSize = 6;
constexpr qsizetype statusFrameSize = 30;

// Offset of the terminator's 0x0F in a frame of `frameSize` bytes: the
// distance from the type byte to it.
constexpr qsizetype frameReach(qsizetype frameSize)
{
    return frameSize - frameTerminatorSize;
}
constexpr qsizetype cuffPressureFrameReach = frameReach(cuffPressureFrameSize);
constexpr qsizetype curveRestartFrameReach = frameReach(curveRestartFrameSize);
constexpr qsizetype statusFrameReach = frameReach(statusFrameSize);
// The furthest any frame reaches back from its terminator's 0x0F.
constexpr qsizetype longestFrameReach = statusFrameReach;

// A value field: three ASCII digits, so 999 at most.
constexpr qsizetype frameValueDigits = 3;
constexpr quint16 maxFrameValue = 999;

// Cuff pressure frame: the pressure in mmHg.
constexpr qsizetype cuffPressureOffset = 1;

// Status frame fields. Each stands after a letter or comma of the text
// "M0,E00,S120,093,080,P072,..", which the builder checks against these.
constexpr qsizetype statusModeOffset = 2;       // one digit: '0' adult, else child
constexpr qsizetype statusErrorOffset = 5;      // two digits
constexpr qsizetype statusErrorDigits = 2;
constexpr qsizetype statusSystolicOffset = 9;   // three digits each from here on
constexpr qsizetype statusMeanOffset = 13;
constexpr qsizetype statusDiastolicOffset = 17;
constexpr qsizetype statusPulseRateOffset = 22;
// "No result": this byte in the systolic field's first or second digit.
constexpr char statusNoResultMark = '-';

static_assert(cuffPressureOffset + frameValueDigits == cuffPressureFrameReach,
              "the cuff pressure digits end at the terminator");
static_assert(statusPulseRateOffset + frameValueDigits < statusFrameReach,
              "the status fields end before the terminator");
static_assert(cuffPressureFrameReach == curveRestartFrameReach,
              "the short frames share their reach, so one look-back judges both");

#endif // FRAMELAYOUT_H

#include "nibpclass.h"

#include "streamdecoder.h"

#include <cstring>

namespace {

QString tableText(const char *const table[], std::size_t size, quint8 code)
{
    return code < size ? QString::fromUtf8(table[code]) : QString();
}

const char *const measureModeTexts[] = {"成人模式", "儿童模式"};

const char *const systemModeTexts[] = {
    "待机模式", "手动测量模式", "自动测量模式", "连续测量模式",
    "校准模式", "漏气检测模式", "复位模式",     "错误模式",
};

const char *const errorCodeTexts[] = {
    "无错误",     "自检失败",   "系统漏气", "信号太弱",      "信号饱和",
    "测量超范围", "测量受干扰", "过压保护", "测量超时", "检测到系统漏气",
};

} // namespace

NibpClass::NibpClass()
    : QObject(nullptr)
{
}

QString NibpClass::measureModeText(quint8 code)
{
    return tableText(measureModeTexts, std::size(measureModeTexts), code);
}

QString NibpClass::systemModeText(quint8 code)
{
    return tableText(systemModeTexts, std::size(systemModeTexts), code);
}

QString NibpClass::errorCodeText(quint8 code)
{
    return tableText(errorCodeTexts, std::size(errorCodeTexts), code);
}

CommandFrame NibpClass::buildFrame(NibpCommand command)
{
    const CommandEntry &entry = commandEntry(command);
    const LocalStateChange &change = entry.change;
    if (change.clearResults) {
        systolic = 0;
        meanPressure = 0;
        diastolic = 0;
        pulseRate = 0;
    }
    if (change.systemMode)
        systemMode = *change.systemMode;
    if (change.measureMode)
        measureMode = *change.measureMode;
    return entry.frame;
}

void NibpClass::writeFrame(NibpCommand command, quint8 *frame)
{
    const CommandFrame built = buildFrame(command);
    std::memcpy(frame, built.data(), built.size());
}

void applyFrame(const DecodedFrame &frame, NibpClass &record)
{
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        record.cuffPressure = frame.cuffPressure;
        break;
    case DecodedFrame::CurveRestart:
        break;
    case DecodedFrame::Status:
        record.measureMode = frame.measureMode;
        record.errorCode = frame.errorCode;
        record.systolic = frame.systolic;
        record.meanPressure = frame.meanPressure;
        record.diastolic = frame.diastolic;
        record.pulseRate = frame.pulseRate;
        break;
    }
}

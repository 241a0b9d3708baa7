#include "nibpclass.h"

#include <cstring>

namespace {

constexpr CommandFrame startManualMeasurement = {0x88, 0x01, 0x00, 0x00, 0x00, 0x01, 0x99};
constexpr CommandFrame endManualMeasurement = {0x88, 0x02, 0x00, 0x00, 0x00, 0x02, 0x99};
constexpr CommandFrame systemReset = {0x88, 0x03, 0x00, 0x00, 0x00, 0x03, 0x99};
constexpr CommandFrame adultMode = {0x88, 0x04, 0x00, 0x00, 0x00, 0x04, 0x99};
constexpr CommandFrame childMode = {0x88, 0x05, 0x00, 0x00, 0x00, 0x05, 0x99};
constexpr CommandFrame queryStatus = {0x88, 0x06, 0x00, 0x00, 0x00, 0x06, 0x99};
constexpr CommandFrame startLeakTest = {0x88, 0x07, 0x00, 0x00, 0x00, 0x07, 0x99};
constexpr CommandFrame startCalibration = {0x88, 0xF0, 0xC8, 0x00, 0x01, 0xB8, 0x99};
constexpr CommandFrame endCalibration = {0x88, 0xF0, 0xC1, 0xC1, 0x02, 0x72, 0x99};

void copyFrame(const CommandFrame &source, quint8 *frame)
{
    std::memcpy(frame, source.data(), source.size());
}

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

CommandFrame commandFrame(NibpCommand command)
{
    switch (command) {
    case NibpCommand::StartManualMeasurement: return startManualMeasurement;
    case NibpCommand::EndManualMeasurement: return endManualMeasurement;
    case NibpCommand::SystemReset: return systemReset;
    case NibpCommand::AdultMode: return adultMode;
    case NibpCommand::ChildMode: return childMode;
    case NibpCommand::QueryStatus: return queryStatus;
    case NibpCommand::StartLeakTest: return startLeakTest;
    case NibpCommand::StartCalibration: return startCalibration;
    case NibpCommand::EndCalibration: return endCalibration;
    }
    return {};
}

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

void NibpClass::buildStartManualMeasurementFrame(quint8 *frame)
{
    copyFrame(startManualMeasurement, frame);
    // A new measurement starts without results; the cuff pressure stays.
    systolic = 0;
    meanPressure = 0;
    diastolic = 0;
    pulseRate = 0;
    systemMode = 1;
}

void NibpClass::buildEndManualMeasurementFrame(quint8 *frame)
{
    copyFrame(endManualMeasurement, frame);
    systemMode = 0;
}

void NibpClass::buildSystemResetFrame(quint8 *frame)
{
    copyFrame(systemReset, frame);
    systemMode = 0; // back to standby, not the reset code 6
}

void NibpClass::buildAdultModeFrame(quint8 *frame)
{
    copyFrame(adultMode, frame);
    measureMode = 0;
}

void NibpClass::buildChildModeFrame(quint8 *frame)
{
    copyFrame(childMode, frame);
    measureMode = 1;
}

void NibpClass::buildQueryStatusFrame(quint8 *frame)
{
    copyFrame(queryStatus, frame);
}

void NibpClass::buildStartLeakTestFrame(quint8 *frame)
{
    copyFrame(startLeakTest, frame);
    systemMode = 5;
}

void NibpClass::buildStartCalibrationFrame(quint8 *frame)
{
    copyFrame(startCalibration, frame);
    systemMode = 4;
}

void NibpClass::buildEndCalibrationFrame(quint8 *frame)
{
    copyFrame(endCalibration, frame);
    systemMode = 0;
}

void NibpClass::buildFrame(NibpCommand command, quint8 *frame)
{
    switch (command) {
    case NibpCommand::StartManualMeasurement: buildStartManualMeasurementFrame(frame); break;
    case NibpCommand::EndManualMeasurement: buildEndManualMeasurementFrame(frame); break;
    case NibpCommand::SystemReset: buildSystemResetFrame(frame); break;
    case NibpCommand::AdultMode: buildAdultModeFrame(frame); break;
    case NibpCommand::ChildMode: buildChildModeFrame(frame); break;
    case NibpCommand::QueryStatus: buildQueryStatusFrame(frame); break;
    case NibpCommand::StartLeakTest: buildStartLeakTestFrame(frame); break;
    case NibpCommand::StartCalibration: buildStartCalibrationFrame(frame); break;
    case NibpCommand::EndCalibration: buildEndCalibrationFrame(frame); break;
    }
}

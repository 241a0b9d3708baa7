/*
 * Holds the host's record of the module: display texts for its codes, the command frames it sends
 * and the updates that received frames bring. Each text table is indexed by its code through
 * tableText. buildFrame looks up the command's entry, applies its local state change to the record
 * and returns its frame, and writeFrame copies that frame into a caller's buffer. applyFrame
 * writes decoded values into the record but never writes systemMode.
 */
#include "nibpclass.h"

#include "streamdecoder.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// The texts are the console's; a program that installs a translation reads
// them translated (context "NibpClass"), any other reads them as written.
QString tableText(const char *const table[], std::size_t size, quint8 code)
{
    // Codes past the table's end give a null QString; with ten error texts, error code 10 gives
    // null. The context "NibpClass" must match the QT_TRANSLATE_NOOP marks below, or no
    // translation is found.
    return code < size ? QCoreApplication::translate("NibpClass", table[code]) : QString();
}

// A code is its text's index in these tables, so entries must stay in code order; appending one
// widens the range tableText accepts.
const char *const measureModeTexts[] = {
    QT_TRANSLATE_NOOP("NibpClass", "成人模式"),
    QT_TRANSLATE_NOOP("NibpClass", "儿童模式"),
};

const char *const systemModeTexts[] = {
    QT_TRANSLATE_NOOP("NibpClass", "待机模式"),
    QT_TRANSLATE_NOOP("NibpClass", "手动测量模式"),
    QT_TRANSLATE_NOOP("NibpClass", "自动测量模式"),
    QT_TRANSLATE_NOOP("NibpClass", "连续测量模式"),
    QT_TRANSLATE_NOOP("NibpClass", "校准模式"),
    QT_TRANSLATE_NOOP("NibpClass", "漏气检测模式"),
    QT_TRANSLATE_NOOP("NibpClass", "复位模式"),
    QT_TRANSLATE_NOOP("NibpClass", "错误模式"),
};

const char *const errorCodeTexts[] = {
    QT_TRANSLATE_NOOP("NibpClass", "无错误"),
    QT_TRANSLATE_NOOP("NibpClass", "自检失败"),
    QT_TRANSLATE_NOOP("NibpClass", "系统漏气"),
    QT_TRANSLATE_NOOP("NibpClass", "信号太弱"),
    QT_TRANSLATE_NOOP("NibpClass", "信号饱和"),
    QT_TRANSLATE_NOOP("NibpClass", "测量超范围"),
    QT_TRANSLATE_NOOP("NibpClass", "测量受干扰"),
    QT_TRANSLATE_NOOP("NibpClass", "过压保护"),
    QT_TRANSLATE_NOOP("NibpClass", "测量超时"),
    QT_TRANSLATE_NOOP("NibpClass", "检测到系统漏气"),
};

} // namespace

NibpClass::NibpClass()
    : QObject(nullptr)
{
}

QString NibpClass::measureModeText(quint8 code)
{
    // std::size counts the entries at compile time: 2 here, so only codes 0 and 1 have a text.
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
    // Only the four results are zeroed; cuffPressure keeps its latest sample.
    if (change.clearResults) {
        systolic = 0;
        meanPressure = 0;
        diastolic = 0;
        pulseRate = 0;
    }
    // Each mode changes only when the command's entry sets it; an empty optional leaves the
    // record's value as it is.
    if (change.systemMode)
        systemMode = *change.systemMode;
    if (change.measureMode)
        measureMode = *change.measureMode;
    return entry.frame;
}

void NibpClass::writeFrame(NibpCommand command, quint8 *frame)
{
    const CommandFrame built = buildFrame(command);
    // Copies built.size() bytes, so the caller's buffer must hold at least the frame's full size.
    std::memcpy(frame, built.data(), built.size());
}

void applyFrame(const DecodedFrame &frame, NibpClass &record)
{
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        record.cuffPressure = frame.cuffPressure;
        break;
    // A curve restart carries no value the record keeps.
    case DecodedFrame::CurveRestart:
        break;
    case DecodedFrame::Status:
        // A status frame with noResult set leaves the decoder's default zeros in the four results,
        // so they read 0 here.
        record.measureMode = frame.measureMode;
        record.errorCode = frame.errorCode;
        record.systolic = frame.systolic;
        record.meanPressure = frame.meanPressure;
        record.diastolic = frame.diastolic;
        record.pulseRate = frame.pulseRate;
        break;
    }
}

/*
 * Builds the operator-facing words for each command and the number format that the alarm and phase
 * texts use.
 */
#include "commandtexts.h"

#include <cmath>

QString commandButtonText(NibpCommand command)
{
    switch (command) {
    case NibpCommand::StartManualMeasurement: return QStringLiteral("开启手动测量");
    case NibpCommand::EndManualMeasurement: return QStringLiteral("结束手动测量");
    case NibpCommand::SystemReset: return QStringLiteral("系统复位");
    case NibpCommand::AdultMode: return QStringLiteral("成人模式");
    case NibpCommand::ChildMode: return QStringLiteral("儿童模式");
    case NibpCommand::QueryStatus: return QStringLiteral("查询系统状态");
    case NibpCommand::StartLeakTest: return QStringLiteral("启动气路漏气检测");
    case NibpCommand::StartCalibration: return QStringLiteral("启动压力校准");
    case NibpCommand::EndCalibration: return QStringLiteral("结束压力校准");
    }
    // A command value not listed gives an empty string.
    return QString();
}

QString figureText(double value)
{
    // The value is rounded to tenths before the wholeness test. For example, 2.96 becomes 3.0 and
    // prints "3" through qint64 with no ".0", while 1.54 becomes 1.5 and prints "1.5".
    const double tenths = std::round(value * 10) / 10;
    if (tenths == std::round(tenths))
        return QString::number(qint64(std::round(tenths)));
    return QString::number(tenths, 'f', 1);
}

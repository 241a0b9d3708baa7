#include "serialoptions.h"

#include "portmessages.h"

#include <QCommandLineParser>

#include <initializer_list>
#include <utility>

namespace {

template<typename T>
std::optional<T> pick(const QString &text, std::initializer_list<std::pair<const char *, T>> choices)
{
    for (const auto &choice : choices) {
        if (text.compare(QLatin1String(choice.first), Qt::CaseInsensitive) == 0)
            return choice.second;
    }
    return std::nullopt;
}

} // namespace

void addSerialOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"baud", "Baud rate (default 9600).", "rate", "9600"},
        {"data-bits", "Data bits: 5, 6, 7 or 8 (default 8).", "n", "8"},
        {"parity", "Parity: none, even, odd, mark or space (default none).", "parity", "none"},
        {"stop-bits", "Stop bits: 1, 1.5 or 2 (default 1).", "n", "1"},
        {"flow-control", "Flow control: none, rts/cts or xon/xoff (default none).", "kind", "none"},
    });
}

std::optional<SerialSettings> serialSettings(const QCommandLineParser &parser, QString *error)
{
    SerialSettings settings;
    bool ok = false;
    const QString baud = parser.value("baud");
    settings.baudRate = baud.toInt(&ok);
    if (!ok || settings.baudRate < 1 || settings.baudRate > 4000000) {
        *error = QStringLiteral("--baud takes a rate from 1 to 4000000, not \"%1\"").arg(baud);
        return std::nullopt;
    }
    const auto dataBits = pick<QSerialPort::DataBits>(parser.value("data-bits"),
        {{"5", QSerialPort::Data5}, {"6", QSerialPort::Data6}, {"7", QSerialPort::Data7},
         {"8", QSerialPort::Data8}});
    const auto parity = pick<QSerialPort::Parity>(parser.value("parity"),
        {{"none", QSerialPort::NoParity}, {"even", QSerialPort::EvenParity},
         {"odd", QSerialPort::OddParity}, {"mark", QSerialPort::MarkParity},
         {"space", QSerialPort::SpaceParity}});
    const auto stopBits = pick<QSerialPort::StopBits>(parser.value("stop-bits"),
        {{"1", QSerialPort::OneStop}, {"1.5", QSerialPort::OneAndHalfStop}, {"2", QSerialPort::TwoStop}});
    const auto flowControl = pick<QSerialPort::FlowControl>(parser.value("flow-control"),
        {{"none", QSerialPort::NoFlowControl}, {"rts/cts", QSerialPort::HardwareControl},
         {"xon/xoff", QSerialPort::SoftwareControl}});
    if (!dataBits) {
        *error = QStringLiteral("--data-bits takes 5, 6, 7 or 8, not \"%1\"").arg(parser.value("data-bits"));
    } else if (!parity) {
        *error = QStringLiteral("--parity takes none, even, odd, mark or space, not \"%1\"")
                     .arg(parser.value("parity"));
    } else if (!stopBits) {
        *error = QStringLiteral("--stop-bits takes 1, 1.5 or 2, not \"%1\"").arg(parser.value("stop-bits"));
    } else if (!flowControl) {
        *error = QStringLiteral("--flow-control takes none, rts/cts or xon/xoff, not \"%1\"")
                     .arg(parser.value("flow-control"));
    } else {
        settings.dataBits = *dataBits;
        settings.parity = *parity;
        settings.stopBits = *stopBits;
        settings.flowControl = *flowControl;
        return settings;
    }
    return std::nullopt;
}

bool openSerialPort(QSerialPort &port, const QString &name, const SerialSettings &settings,
                    QString *error)
{
    if (name.isEmpty()) {
        *error = QStringLiteral("cannot open a port without a name");
        return false;
    }
    port.setPortName(name);
    port.setBaudRate(settings.baudRate);
    port.setDataBits(settings.dataBits);
    port.setParity(settings.parity);
    port.setStopBits(settings.stopBits);
    port.setFlowControl(settings.flowControl);
    if (port.open(QIODevice::ReadWrite))
        return true;
    // The console's message, on one line: who holds the port, a missing
    // permission, a path too long for its lock file...
    QString why = openFailureMessage(port);
    why.replace(QLatin1String("\n\n"), QLatin1String(" "));
    *error = QStringLiteral("cannot open %1: %2").arg(name, why);
    return false;
}

QString lineLostText(const QSerialPort &port, const QString &name)
{
    QString text = QStringLiteral("line lost on %1: %2").arg(name, lineLostCause());
    const QString system = meaningfulErrorText(port);
    if (!system.isEmpty())
        text += QStringLiteral(" (%1)").arg(system);
    return text;
}

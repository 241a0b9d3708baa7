/*
 * Adds the serial-line options to a command-line parser, turns their values into SerialSettings,
 * opens a port session with them and words a lost line. Call addSerialOptions before the parser
 * processes the arguments, then serialSettings to check the values; its result, with a port name,
 * goes to openSession. Each failure leaves one line of text in *error, so error must not be null.
 */
#include "serialoptions.h"

#include "portmessages.h"

#include <QCommandLineParser>

void addSerialOptions(QCommandLineParser &parser)
{
    // Each option carries its default, so parser.value() returns it when the option is not given.
    parser.addOptions({
        {"baud", QStringLiteral("Baud rate, %1 to %2 (default 9600).").arg(minBaudRate).arg(maxBaudRate), "rate",
         "9600"},
        {"data-bits", QStringLiteral("Data bits: %1 (default 8).").arg(dataBitsOptionNames()), "n", "8"},
        {"parity", QStringLiteral("Parity: %1 (default none).").arg(parityOptionNames()), "parity", "none"},
        {"stop-bits", QStringLiteral("Stop bits: %1 (default 1).").arg(stopBitsOptionNames()), "n", "1"},
        {"flow-control", QStringLiteral("Flow control: %1 (default none).").arg(flowControlOptionNames()), "kind",
         "none"},
    });
}

std::optional<SerialSettings> serialSettings(const QCommandLineParser &parser, QString *error)
{
    SerialSettings settings;
    bool ok = false;
    const QString baud = parser.value("baud");
    // toInt fails on anything but a whole number, so "9600x" or an empty value is refused as well
    // as a rate out of range.
    settings.baudRate = baud.toInt(&ok);
    if (!ok || settings.baudRate < minBaudRate || settings.baudRate > maxBaudRate) {
        *error = QStringLiteral("--baud takes a rate from %1 to %2, not \"%3\"")
                     .arg(minBaudRate)
                     .arg(maxBaudRate)
                     .arg(baud);
        return std::nullopt;
    }
    const auto dataBits = dataBitsNamed(parser.value("data-bits"));
    const auto parity = parityNamed(parser.value("parity"));
    const auto stopBits = stopBitsNamed(parser.value("stop-bits"));
    const auto flowControl = flowControlNamed(parser.value("flow-control"));
    // Returns std::nullopt, which converts to the empty optional at each return below.
    const auto refuse = [&](const char *option, const QString &names) {
        *error = QStringLiteral("--%1 takes %2, not \"%3\"").arg(QLatin1String(option), names, parser.value(option));
        return std::nullopt;
    };
    // All four names are looked up first; only the first bad one is reported, in the order
    // data-bits, parity, stop-bits, flow-control.
    if (!dataBits)
        return refuse("data-bits", dataBitsOptionNames());
    if (!parity)
        return refuse("parity", parityOptionNames());
    if (!stopBits)
        return refuse("stop-bits", stopBitsOptionNames());
    if (!flowControl)
        return refuse("flow-control", flowControlOptionNames());
    settings.dataBits = *dataBits;
    settings.parity = *parity;
    settings.stopBits = *stopBits;
    settings.flowControl = *flowControl;
    // Called only after every field is set, so the texts match the final choices.
    setChoiceTexts(settings);
    return settings;
}

bool openSession(PortSession &session, const QString &name, SerialSettings settings, QString *error)
{
    // An empty name is refused before session.open is called.
    if (name.isEmpty()) {
        *error = QStringLiteral("cannot open a port without a name");
        return false;
    }
    // settings is a copy, so the caller's settings keep no port name.
    settings.portName = name;
    if (session.open(settings))
        return true;
    // The console's message, on one line: who holds the port, a missing
    // permission, a path too long for its lock file...
    QString why = session.errorString();
    // A blank line in the session's text becomes one space, keeping the message on a single line.
    why.replace(QLatin1String("\n\n"), QLatin1String(" "));
    *error = QStringLiteral("cannot open %1: %2").arg(name, why);
    return false;
}

QString lineLostText(const PortSession &session, const QString &name)
{
    QString text = QStringLiteral("line lost on %1: %2").arg(name, lineLostCause());
    const QString system = session.systemErrorText();
    // The system's text is added in parentheses only when the session has one.
    if (!system.isEmpty())
        text += QStringLiteral(" (%1)").arg(system);
    return text;
}

/*
 * Each serial line parameter is mapped to the text the dialog shows and the name a command line
 * takes, through four static tables of LineChoice entries. The template lookups scan one table
 * from the front, so a table's order is both the dialog's order and the order of names in a usage
 * message. applySerialSettings() copies a SerialSettings record onto a port without opening it.
 * describeLine() renders either a record or a configured port in the short form, both through one
 * shared describe().
 */
#include "serialline.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// The first entry whose value matches gives its display text; a value absent from the table gives
// an empty string.
template<typename T>
QString textOf(const std::vector<LineChoice<T>> &choices, T value)
{
    for (const auto &choice : choices) {
        if (choice.value == value)
            return QString::fromLatin1(choice.text);
    }
    return QString();
}

// The name is compared with each optionName ignoring case, so "EVEN" and "even" both give
// EvenParity; no match gives nullopt.
template<typename T>
std::optional<T> named(const std::vector<LineChoice<T>> &choices, const QString &name)
{
    for (const auto &choice : choices) {
        if (name.compare(QLatin1String(choice.optionName), Qt::CaseInsensitive) == 0)
            return choice.value;
    }
    return std::nullopt;
}

// Puts "or" before the last name and commas between the others: the parity table gives "none,
// even, odd, mark or space". takeLast() needs at least one entry, which each table here has.
template<typename T>
QString namesOf(const std::vector<LineChoice<T>> &choices)
{
    QStringList names;
    for (const auto &choice : choices)
        names << QString::fromLatin1(choice.optionName);
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

// NoParity, and any value not listed, falls to 'N'.
QChar parityLetter(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::EvenParity: return QLatin1Char('E');
    case QSerialPort::OddParity: return QLatin1Char('O');
    case QSerialPort::SpaceParity: return QLatin1Char('S');
    case QSerialPort::MarkParity: return QLatin1Char('M');
    default: return QLatin1Char('N');
    }
}

// With 115200, Data8, EvenParity and TwoStop this gives "115200 8E2". A stop-bits value without
// table text is shown as "1". Flow control is added only for RTS/CTS or XON/XOFF, so NoFlowControl
// adds nothing.
QString describe(qint32 baudRate, QSerialPort::DataBits dataBits, QSerialPort::Parity parity,
                 QSerialPort::StopBits stopBits, QSerialPort::FlowControl flowControl)
{
    QString text = QStringLiteral("%1 %2%3%4")
                       .arg(baudRate)
                       .arg(int(dataBits))
                       .arg(parityLetter(parity))
                       .arg(choiceText(stopBits).isEmpty() ? QStringLiteral("1") : choiceText(stopBits));
    if (flowControl == QSerialPort::HardwareControl || flowControl == QSerialPort::SoftwareControl)
        text += QLatin1Char(' ') + choiceText(flowControl);
    return text;
}

} // namespace

// Function-local statics: each table is built once, on the first call, and the returned reference
// stays valid from then on.
const std::vector<LineChoice<QSerialPort::DataBits>> &dataBitsChoices()
{
    static const std::vector<LineChoice<QSerialPort::DataBits>> choices{
        {QSerialPort::Data5, "5", "5"},
        {QSerialPort::Data6, "6", "6"},
        {QSerialPort::Data7, "7", "7"},
        {QSerialPort::Data8, "8", "8"},
    };
    return choices;
}

const std::vector<LineChoice<QSerialPort::Parity>> &parityChoices()
{
    static const std::vector<LineChoice<QSerialPort::Parity>> choices{
        {QSerialPort::NoParity, "None", "none"},
        {QSerialPort::EvenParity, "Even", "even"},
        {QSerialPort::OddParity, "Odd", "odd"},
        {QSerialPort::MarkParity, "Mark", "mark"},
        {QSerialPort::SpaceParity, "Space", "space"},
    };
    return choices;
}

const std::vector<LineChoice<QSerialPort::StopBits>> &stopBitsChoices()
{
    static const std::vector<LineChoice<QSerialPort::StopBits>> choices{
        {QSerialPort::OneStop, "1", "1"},
        {QSerialPort::OneAndHalfStop, "1.5", "1.5"},
        {QSerialPort::TwoStop, "2", "2"},
    };
    return choices;
}

const std::vector<LineChoice<QSerialPort::FlowControl>> &flowControlChoices()
{
    static const std::vector<LineChoice<QSerialPort::FlowControl>> choices{
        {QSerialPort::NoFlowControl, "None", "none"},
        {QSerialPort::HardwareControl, "RTS/CTS", "rts/cts"},
        {QSerialPort::SoftwareControl, "XON/XOFF", "xon/xoff"},
    };
    return choices;
}

QString choiceText(QSerialPort::DataBits value) { return textOf(dataBitsChoices(), value); }
QString choiceText(QSerialPort::Parity value) { return textOf(parityChoices(), value); }
QString choiceText(QSerialPort::StopBits value) { return textOf(stopBitsChoices(), value); }
QString choiceText(QSerialPort::FlowControl value) { return textOf(flowControlChoices(), value); }

// The baud rate text is the plain number; a value missing from its table leaves its text empty.
void setChoiceTexts(SerialSettings &settings)
{
    settings.baudRateText = QString::number(settings.baudRate);
    settings.dataBitsText = choiceText(settings.dataBits);
    settings.parityText = choiceText(settings.parity);
    settings.stopBitsText = choiceText(settings.stopBits);
    settings.flowControlText = choiceText(settings.flowControl);
}

std::optional<QSerialPort::DataBits> dataBitsNamed(const QString &name) { return named(dataBitsChoices(), name); }
std::optional<QSerialPort::Parity> parityNamed(const QString &name) { return named(parityChoices(), name); }
std::optional<QSerialPort::StopBits> stopBitsNamed(const QString &name) { return named(stopBitsChoices(), name); }
std::optional<QSerialPort::FlowControl> flowControlNamed(const QString &name)
{
    return named(flowControlChoices(), name);
}

QString dataBitsOptionNames() { return namesOf(dataBitsChoices()); }
QString parityOptionNames() { return namesOf(parityChoices()); }
QString stopBitsOptionNames() { return namesOf(stopBitsChoices()); }
QString flowControlOptionNames() { return namesOf(flowControlChoices()); }

// The bounds come from minBaudRate and maxBaudRate, so the text reads "from 1 to 4000000".
QString baudRateRangeMessage(const QString &rate)
{
    return QCoreApplication::translate("SerialLine",
                                       "The baud rate \"%1\" cannot be used: enter a whole number of bits per "
                                       "second from %2 to %3, digits only.")
        .arg(rate)
        .arg(minBaudRate)
        .arg(maxBaudRate);
}

// Only sets properties, with one baud rate for both directions. localEcho is no port setting and
// is not applied.
void applySerialSettings(QSerialPort &port, const SerialSettings &settings)
{
    port.setPortName(settings.portName);
    port.setBaudRate(settings.baudRate, QSerialPort::AllDirections);
    port.setDataBits(settings.dataBits);
    port.setParity(settings.parity);
    port.setStopBits(settings.stopBits);
    port.setFlowControl(settings.flowControl);
}

QString describeLine(const SerialSettings &settings)
{
    return describe(settings.baudRate, settings.dataBits, settings.parity, settings.stopBits,
                    settings.flowControl);
}

// Reads the values back from the port, so it describes what the port holds now, not any settings
// record.
QString describeLine(const QSerialPort &port)
{
    return describe(port.baudRate(), port.dataBits(), port.parity(), port.stopBits(), port.flowControl());
}

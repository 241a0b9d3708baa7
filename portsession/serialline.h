#ifndef SERIALLINE_H
#define SERIALLINE_H

// A serial line's settings: what the settings dialog, nibp-cli and nibp-sim
// choose, how a port is opened with them and how a line is described.

#include <QSerialPort>
#include <QString>

#include <optional>
#include <vector>

// Baud rates a port is opened with: a whole number in this range.
constexpr qint32 minBaudRate = 1;
constexpr qint32 maxBaudRate = 4000000;

// The serial line parameters. A plain value record; every text field is the
// display text of the value before it, as the settings dialog lists it.
struct SerialSettings
{
    QString portName;
    qint32 baudRate = 9600;
    QString baudRateText = QStringLiteral("9600");
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QString dataBitsText = QStringLiteral("8");
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QString parityText = QStringLiteral("None");
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QString stopBitsText = QStringLiteral("1");
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    QString flowControlText = QStringLiteral("None");
    bool localEcho = true;
};

// One choice of a line parameter: its value, the text the dialog shows and
// the name a command line takes (case-insensitive).
template<typename T>
struct LineChoice
{
    T value;
    const char *text;
    const char *optionName;
};

// The choices, in the order the dialog lists them.
const std::vector<LineChoice<QSerialPort::DataBits>> &dataBitsChoices();
const std::vector<LineChoice<QSerialPort::Parity>> &parityChoices();
const std::vector<LineChoice<QSerialPort::StopBits>> &stopBitsChoices();
const std::vector<LineChoice<QSerialPort::FlowControl>> &flowControlChoices();

// The display text of a value; empty for a value not in the table.
QString choiceText(QSerialPort::DataBits value);
QString choiceText(QSerialPort::Parity value);
QString choiceText(QSerialPort::StopBits value);
QString choiceText(QSerialPort::FlowControl value);

// Fills every text field of `settings` from its values.
void setChoiceTexts(SerialSettings &settings);

// The value a command-line name stands for ("none", "even", "1.5",
// "rts/cts" ...), case-insensitive; nothing for another name.
std::optional<QSerialPort::DataBits> dataBitsNamed(const QString &name);
std::optional<QSerialPort::Parity> parityNamed(const QString &name);
std::optional<QSerialPort::StopBits> stopBitsNamed(const QString &name);
std::optional<QSerialPort::FlowControl> flowControlNamed(const QString &name);
QString dataBitsOptionNames();
QString parityOptionNames();
QString stopBitsOptionNames();
QString flowControlOptionNames();

// Says that `rate` (as the operator gave it) is not a baud rate a port can
// be opened with, and which rates are.
QString baudRateRangeMessage(const QString &rate);

// Sets the port's name and line parameters (not opening it).
void applySerialSettings(QSerialPort &port, const SerialSettings &settings);

// The line in the usual short form: "9600 8N1", with the flow control when
// there is one ("115200 8E2 RTS/CTS", "9600 7O1.5 XON/XOFF").
QString describeLine(const SerialSettings &settings);
QString describeLine(const QSerialPort &port);

#endif // SERIALLINE_H

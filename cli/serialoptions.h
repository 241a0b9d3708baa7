#ifndef SERIALOPTIONS_H
#define SERIALOPTIONS_H

#include "portmessages.h"

#include <QSerialPort>
#include <QString>

#include <optional>

class QCommandLineParser;

// The line settings, with the console's defaults: 9600 baud, 8 data bits,
// no parity, 1 stop bit, no flow control.
struct SerialSettings
{
    qint32 baudRate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
};

// --baud, --data-bits, --parity, --stop-bits, --flow-control.
void addSerialOptions(QCommandLineParser &parser);
// The settings the options give; nothing and a message for a bad value.
std::optional<SerialSettings> serialSettings(const QCommandLineParser &parser, QString *error);
// Opens `port` (named by `name`) for reading and writing with `settings`;
// false and a message naming the port and the reason when it cannot.
bool openSerialPort(QSerialPort &port, const QString &name, const SerialSettings &settings,
                    QString *error);

// "line lost on NAME: why", with the port's own text where it says something.
QString lineLostText(const QSerialPort &port, const QString &name);

#endif // SERIALOPTIONS_H

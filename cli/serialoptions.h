#ifndef SERIALOPTIONS_H
#define SERIALOPTIONS_H

#include "portsession.h"
#include "serialline.h"

#include <QString>

#include <optional>

class QCommandLineParser;

// --baud, --data-bits, --parity, --stop-bits, --flow-control, with the
// console's defaults: 9600 8N1 without flow control.
void addSerialOptions(QCommandLineParser &parser);
// The settings the options give (without a port name); nothing and a
// message for a bad value.
std::optional<SerialSettings> serialSettings(const QCommandLineParser &parser, QString *error);
// Opens `session` on the port `name` with `settings`; false and a message
// naming the port and the reason, on one line, when it cannot.
bool openSession(PortSession &session, const QString &name, SerialSettings settings, QString *error);

// "line lost on NAME: why", with the port's own text where it says something.
QString lineLostText(const PortSession &session, const QString &name);

#endif // SERIALOPTIONS_H

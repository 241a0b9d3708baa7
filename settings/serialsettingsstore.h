#ifndef SERIALSETTINGSSTORE_H
#define SERIALSETTINGSSTORE_H

#include <QString>
#include <QtGlobal>

#include <optional>

// The line parameters last applied in the settings dialog, as kept between
// runs in the application's QSettings (group "serial"). Values are the
// QSerialPort enumeration values; nothing here is checked against the
// choices the dialog offers, the dialog does that when it selects them.
struct StoredSerialSettings
{
    QString portName;
    qint32 baudRate = 0;
    int dataBits = 0;
    int parity = 0;
    int stopBits = 0;
    int flowControl = 0;
};

// What was stored by the last storeSerialSettings(), or nothing when no
// settings were stored yet. A value missing or unreadable reads as -1.
std::optional<StoredSerialSettings> loadSerialSettings();
void storeSerialSettings(const StoredSerialSettings &settings);

#endif // SERIALSETTINGSSTORE_H

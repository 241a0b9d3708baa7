/*
 * Reads and writes the stored serial parameters in the QSettings group "serial", one key per
 * field. Loading takes the port name key as the mark that anything was stored. Any other key that
 * is missing or not numeric becomes -1 instead of failing the load.
 */
#include "serialsettingsstore.h"

#include <QSettings>

namespace {

const QString group = QStringLiteral("serial");

// A value that is missing or not a number reads as -1, which no choice of
// the dialog has.
int readInt(const QSettings &settings, const QString &key)
{
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : -1;
}

} // namespace

std::optional<StoredSerialSettings> loadSerialSettings()
{
    QSettings settings;
    settings.beginGroup(group);
    // Without a stored port name nothing counts as stored, even when the other keys exist.
    if (!settings.contains(QStringLiteral("portName")))
        return std::nullopt;
    StoredSerialSettings s;
    s.portName = settings.value(QStringLiteral("portName")).toString();
    s.baudRate = readInt(settings, QStringLiteral("baudRate"));
    s.dataBits = readInt(settings, QStringLiteral("dataBits"));
    s.parity = readInt(settings, QStringLiteral("parity"));
    s.stopBits = readInt(settings, QStringLiteral("stopBits"));
    s.flowControl = readInt(settings, QStringLiteral("flowControl"));
    return s;
}

void storeSerialSettings(const StoredSerialSettings &s)
{
    // A default-built QSettings uses the application's organization and name, so loading and
    // storing reach the same place.
    QSettings settings;
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("portName"), s.portName);
    settings.setValue(QStringLiteral("baudRate"), s.baudRate);
    settings.setValue(QStringLiteral("dataBits"), s.dataBits);
    settings.setValue(QStringLiteral("parity"), s.parity);
    settings.setValue(QStringLiteral("stopBits"), s.stopBits);
    settings.setValue(QStringLiteral("flowControl"), s.flowControl);
}

/*
 * Reads and writes the two record settings through a default-constructed QSettings, so each call
 * uses the application's own settings store. A key that was never set reads as an empty string.
 */
#include "recordsettings.h"

#include <QSettings>

namespace {

const QString locationKey = QStringLiteral("records/location");
const QString moduleIdKey = QStringLiteral("records/moduleId");

} // namespace

QString storeLocationSetting()
{
    return QSettings().value(locationKey).toString();
}

void setStoreLocationSetting(const QString &location)
{
    QSettings().setValue(locationKey, location);
}

QString moduleIdSetting()
{
    return QSettings().value(moduleIdKey).toString();
}

void setModuleIdSetting(const QString &moduleId)
{
    QSettings().setValue(moduleIdKey, moduleId);
}

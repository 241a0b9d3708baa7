#ifndef RECORDSETTINGS_H
#define RECORDSETTINGS_H

#include <QString>

// The console's two settings of its record keeping, in the application's
// QSettings: where the store is ("records/location", empty: the default
// file) and which module identifier new records get ("records/moduleId").
QString storeLocationSetting();
void setStoreLocationSetting(const QString &location);
QString moduleIdSetting();
void setModuleIdSetting(const QString &moduleId);

#endif // RECORDSETTINGS_H

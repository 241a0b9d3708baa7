// Linked into every test program: settings that the code under test keeps
// with QSettings go to a fresh directory of this process, removed at exit,
// so no test reads or changes the settings of the person running it, and
// tests running side by side or one after another never see each other's.

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace {

void isolateSettings()
{
    // Without an organisation QSettings refuses to read or write.
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("nibp-tests"));
    static QTemporaryDir directory;
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, directory.path());
        QSettings::setPath(format, QSettings::SystemScope, directory.path() + QStringLiteral("/system"));
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(isolateSettings)

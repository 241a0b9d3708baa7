#include "startup.h"

#include <QApplication>
#include <QFont>

bool displayMissing(const QStringList &arguments, const QProcessEnvironment &environment)
{
    // Qt reads "-platform NAME" and "-display NAME" (also with "--"); an
    // option without its value is dropped by Qt, and so is ignored here.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        QString option = arguments.at(i);
        if (option.startsWith(QLatin1String("--")))
            option.remove(0, 1);
        if (option == QLatin1String("-platform") || option == QLatin1String("-display"))
            return false;
    }
    const auto isSet = [&environment](const char *name) {
        return !environment.value(QLatin1String(name)).isEmpty();
    };
    if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY"))
        return false;
    return !isSet("DISPLAY");
}

QStringList songTypefaceSubstitutes()
{
    return {QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
            QStringLiteral("AR PL UMing HK")};
}

void mapSongTypeface()
{
    QFont::insertSubstitutions(QStringLiteral("宋体"), songTypefaceSubstitutes());
}

QFont songDefaultFont()
{
    return QFont(QStringLiteral("宋体"), 9);
}

void useSongDefaultFont()
{
    mapSongTypeface();
    // Without a class name this also drops the theme's fonts per class.
    QApplication::setFont(songDefaultFont());
}

void sendImagesOverConnection()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

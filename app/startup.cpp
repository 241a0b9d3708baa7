/*
 * Decides what must be settled before the console's window exists. displayMissing,
 * languageArgument and openPortArgument only read the lists they are given, so they can run before
 * QApplication. useSongDefaultFont and useLanguage need the application object; useLanguage makes
 * it the parent of the translator it installs.
 */
#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QPointer>
#include <QTranslator>

#include <memory>

bool displayMissing(const QStringList &arguments, const QProcessEnvironment &environment)
{
    // Qt reads "-platform NAME" and "-display NAME" (also with "--"); an
    // option without its value is dropped by Qt, and so is ignored here.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        // Both spellings count: "--platform offscreen" becomes "-platform" once one dash is
        // removed, and the choice is left to Qt.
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

QStringList consoleLanguages()
{
    return {QStringLiteral("zh"), QStringLiteral("en")};
}

LanguageArgument languageArgument(const QStringList &arguments)
{
    LanguageArgument found;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        QString value;
        if (argument == QLatin1String("--lang")) {
            if (i + 1 >= arguments.size()) {
                found.error = QStringLiteral("--lang needs a language: en or zh");
                return found;
            }
            value = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--lang="))) {
            // Seven characters, "--lang=", are skipped. "--lang=" alone gives an empty value,
            // which the next check rejects as unknown.
            value = argument.mid(7);
        } else {
            continue;
        }
        if (!consoleLanguages().contains(value)) {
            found.error = QStringLiteral("--lang %1: unknown language; the console speaks en or zh").arg(value);
            return found;
        }
        // A later valid occurrence replaces an earlier one, so "--lang en --lang=zh" gives zh. The
        // first bad value stops the scan.
        found.language = value;
    }
    return found;
}

bool openPortArgument(const QStringList &arguments)
{
    // Starting at index 1 keeps the program name out; indexOf gives -1 when "--open" is absent.
    return arguments.indexOf(QStringLiteral("--open"), 1) >= 1;
}

QString translationsFolder()
{
    // cleanPath collapses the "..": a program in /usr/bin gives
    // /usr/share/nibp-console/translations.
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../share/nibp-console/translations"));
}

bool useLanguage(const QString &language, QString *error)
{
    // The one translation installed, owned by the application.
    static QPointer<QTranslator> installed;
    // The previous translator is removed first, so "zh" or a failed load leaves the texts as
    // written. On the first call the QPointer is null.
    delete installed;
    if (language == QLatin1String("zh"))
        return true;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    const QString file = QStringLiteral("nibp-console_%1.qm").arg(language);
    // An unknown language is refused before any load, yet the error still names the file it would
    // be, such as nibp-console_fr.qm.
    if (!consoleLanguages().contains(language) || !translator->load(file, translationsFolder())) {
        *error = QStringLiteral("no translation for \"%1\" (%2 in %3); the texts stay as written")
                     .arg(language, file, QDir::toNativeSeparators(translationsFolder()));
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    // Ownership passes to the application object, the translator's parent. The QPointer only
    // watches it for the next call.
    installed = translator.release();
    return true;
}


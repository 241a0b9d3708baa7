#ifndef STARTUP_H
#define STARTUP_H

#include <QFont>
#include <QProcessEnvironment>
#include <QStringList>

// What the console does before its window exists.

// Whether to stop at once with the one-line "no display" message. Only the
// plain case is checked: no -display or -platform argument (with or without
// a second dash, followed by its value), QT_QPA_PLATFORM and WAYLAND_DISPLAY
// unset or empty, and no DISPLAY either. Anything else is left to Qt, which
// knows its platforms better. `arguments` starts with the program name.
bool displayMissing(const QStringList &arguments, const QProcessEnvironment &environment);

// Maps the family "宋体", which the form asks for and no Debian package
// provides, to SimSun and then the Song/Ming faces Debian has (AR PL UMing,
// fonts-arphic-uming): fontconfig's own choice, a wide sans face, cuts the
// labels' texts ("mmHg" reads "mmH"). A real "宋体" stays first. Call it
// after the application object exists, before any window.
void mapSongTypeface();

// Maps "宋体" (mapSongTypeface()) and makes it at 9 pt, the font the forms
// are laid out for, the default font of the application and of the widget
// classes the platform's theme gives a font of their own (menus, status
// bar). Call it after the application object exists, before any window.
void useSongDefaultFont();

// The application's default font as useSongDefaultFont() sets it.
QFont songDefaultFont();

// The families mapSongTypeface() puts behind "宋体", in order.
QStringList songTypefaceSubstitutes();

// The console's languages: "zh", its texts as written (the default), and
// "en", the English translation (nibp-console_en.qm).
QStringList consoleLanguages();

// "--lang LANG" or "--lang=LANG" among `arguments` (which start with the
// program name): the language, or nothing when not given. An unknown or
// missing value gives `error`, a line for the user.
struct LanguageArgument
{
    QString language; // empty: not given
    QString error;
};
LanguageArgument languageArgument(const QStringList &arguments);

// Whether "--open" is among `arguments` (which start with the program
// name): the port chosen in "串口设置" is opened at start, as "打开串口" does.
bool openPortArgument(const QStringList &arguments);

// Where the translations are: share/nibp-console/translations beside the
// program's bin folder, installed or in the build tree.
QString translationsFolder();

// Shows the application's texts in `language` from now on: installs its
// translation, replacing one installed before; "zh" needs none. False,
// with `error` set and the texts as written, when the translation cannot
// be loaded. Windows made before keep their texts.
bool useLanguage(const QString &language, QString *error);

#endif // STARTUP_H

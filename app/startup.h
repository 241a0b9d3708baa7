#ifndef STARTUP_H
#define STARTUP_H

#include <QProcessEnvironment>
#include <QStringList>

// What the console does before its window exists.

// Whether to stop at once with the one-line "no display" message. Only the
// plain case is checked: no -display or -platform argument (with or without
// a second dash, followed by its value), QT_QPA_PLATFORM and WAYLAND_DISPLAY
// unset or empty, and no DISPLAY either. Anything else is left to Qt, which
// knows its platforms better. `arguments` starts with the program name.
bool displayMissing(const QStringList &arguments, const QProcessEnvironment &environment);

// The window's form asks for the family "宋体", which no Debian package
// provides; left alone, fontconfig answers with a wide sans face and the
// labels sized for a Song face lose letters ("mmHg" shows as "mmH"). This maps
// the family to the Song/Ming faces Debian has (AR PL UMing, from
// fonts-arphic-uming), after SimSun. A real "宋体" on the machine stays
// first, since Qt only turns to substitutes when the family itself is
// missing. Call it after the application object exists, before any window.
void mapSongTypeface();

// The families mapSongTypeface() puts behind "宋体", in order.
QStringList songTypefaceSubstitutes();

#endif // STARTUP_H

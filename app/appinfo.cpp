/*
 * Answers the informational options before anything graphical exists. answerInfoOption scans the
 * arguments for help or version and writes the text to standard output, so main can return its
 * exit code without a QApplication. consoleIcon gathers every file in the resource folder :/icons
 * into one QIcon, so Qt can pick the size each place needs.
 */
#include "appinfo.h"

#include <QDir>

#include <cstdio>
#include <cstring>

namespace {

// Laid out for help2man, which makes the manual page from it.
const char helpText[] =
    "Usage: nibp-console [options]\n"
    "Test console for a non-invasive blood pressure (NIBP) module on a serial line.\n"
    "\n"
    "Opens the serial port chosen in \"串口设置\", sends the module its nine commands\n"
    "(manual measurement, adult and child mode, status query, reset, leak test,\n"
    "calibration) and shows what comes back: mode, state, error code, systolic,\n"
    "mean and diastolic pressure, pulse rate, and the live cuff pressure as a\n"
    "number and a curve.\n"
    "\n"
    "Options:\n"
    "  -h, --help           Show this help and exit.\n"
    "  --version            Show the version and exit.\n"
    "  --lang LANG          The language of the windows: zh (the default) or en;\n"
    "                       without it, the one chosen in the Help menu.\n"
    "  --open               Open the port chosen in \"串口设置\" at start, as\n"
    "                       \"打开串口\" does.\n"
    "  -platform NAME       Qt's platform plugin, e.g. xcb, wayland or offscreen.\n"
    "  -display DISPLAY     The X display to use (with the xcb platform).\n"
    "\n"
    "Qt's other standard options (-style, -stylesheet ...) are accepted too.\n"
    "\n"
    "Environment:\n"
    "  NIBP_EXTRA_PORTS     A ':'-separated list of device paths, e.g.\n"
    "                       pseudo-terminals, listed first in the port list; the\n"
    "                       first one is the port that opens by default.\n"
    "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
    "                       Where the window goes. Without a display the console\n"
    "                       says so and stops; run it as xvfb-run -a nibp-console.\n"
    "\n"
    "SIGTERM, SIGHUP and SIGINT (Ctrl-C) quit the console as closing its window\n"
    "does, exit status 128 + the signal's number (143, 129, 130). A measurement,\n"
    "leak test or calibration still running is ended on the module first, and a\n"
    "measurement so cut short is stored as \"aborted by operator\".\n"
    "\n"
    "Without a module at hand, nibp-console-sim starts the console connected to\n"
    "nibp-sim, a virtual module on a pseudo-terminal.\n";

} // namespace

std::optional<int> answerInfoOption(int argc, char *argv[])
{
    // Every argument is looked at, including the values of other options, and the first match in
    // order wins. For "nibp-console --version -h" the version is printed and 0 returned; the help
    // is never shown.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // NIBP_VERSION must expand to a string literal, which the compiler joins with its
            // neighbours into one output line.
            std::fputs("nibp-console " NIBP_VERSION "\n", stdout);
            return 0;
        }
    }
    // No info option was found, so the caller goes on starting the application.
    return std::nullopt;
}

QIcon consoleIcon()
{
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    // Each file becomes one entry of the icon. With the folder missing or empty, the icon stays
    // null.
    for (const QString &name : sizes.entryList(QDir::Files))
        icon.addFile(sizes.filePath(name));
    return icon;
}

#ifndef SIMOPTIONS_H
#define SIMOPTIONS_H

// nibp-sim's command line: every option in one struct, read by one
// function that either accepts the whole line or names what is wrong.

#include "frameshaper.h"
#include "virtualmodule.h"

#include <QString>
#include <QStringList>

#include <variant>

struct SimOptions
{
    bool showHelp = false;
    bool showVersion = false;

    QString link;   // a symbolic link to the pseudo-terminal
    QString device; // serve this serial device instead of a pseudo-terminal
    qint32 baud = 9600;
    double speed = 1;
    bool verbose = false;
    // A second pseudo-terminal on which a reference meter sends the true
    // pressure (referencemeter.h).
    bool referencePort = false;
    // Play this capture file instead of acting as a module.
    QString replay;

    VirtualModuleOptions module;
    FrameShaperOptions shaping;
};

// `arguments` as main() has them, the program first. The options, or one
// line saying what is wrong (the program exits with status 2 on it).
std::variant<SimOptions, QString> parseSimOptions(const QStringList &arguments);

// What --help prints, its usage line naming the program "nibp-sim".
QString simHelpText();

#endif // SIMOPTIONS_H

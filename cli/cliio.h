#ifndef CLIIO_H
#define CLIIO_H

// nibp-cli's output: result lines on standard output, messages on standard
// error prefixed with the program's name, and the bad-argument message.

#include "exitcodes.h"

#include <QString>

#include <cstdio>

inline void out(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void err(const QString &line)
{
    std::fputs(("nibp-cli: " + line + '\n').toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// A bad argument: the message and where to read more, exit code 2.
inline int badArgument(const char *command, const QString &message)
{
    err(QStringLiteral("%1: %2\nSee \"nibp-cli help %1\".").arg(QLatin1String(command), message));
    return ExitBadArgument;
}

#endif // CLIIO_H

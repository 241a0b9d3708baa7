#ifndef CLIIO_H
#define CLIIO_H

// nibp-cli's output: result lines on standard output, messages on standard
// error prefixed with the program's name, and the bad-argument message.

#include "exitcodes.h"

#include <QString>
#include <QStringList>

#include <cstdio>

// `text` with every control character (C0, DEL, C1) written as \xNN, so
// that what a record holds (a module id with an escape sequence) never
// reaches a terminal as a control; line breaks are kept when asked.
inline QString terminalSafe(const QString &text, bool keepLineBreaks = false)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && !(keepLineBreaks && u == '\n')) || (u >= 0x7f && u <= 0x9f))
            safe += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}

inline void out(const QString &line)
{
    std::fputs(terminalSafe(line).toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One line of tab-separated fields, each made terminal-safe (a tab within a
// field as well).
inline void outFields(const QStringList &fields)
{
    QStringList safe;
    for (const QString &field : fields)
        safe << terminalSafe(field);
    std::fputs(safe.join(QLatin1Char('\t')).toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void err(const QString &line)
{
    std::fputs(("nibp-cli: " + terminalSafe(line, true) + '\n').toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// A bad argument: the message and where to read more, exit code 2.
inline int badArgument(const char *command, const QString &message)
{
    err(QStringLiteral("%1: %2\nSee \"nibp-cli help %1\".").arg(QLatin1String(command), message));
    return ExitBadArgument;
}

#endif // CLIIO_H

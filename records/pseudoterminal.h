#ifndef PSEUDOTERMINAL_H
#define PSEUDOTERMINAL_H

#include <QString>

// Whether a port is a pseudo-terminal (the virtual module, a replay, a socat
// pipe) rather than a serial device. Measurements on one are marked virtual.

// The open file descriptor `fd` is the slave side of a pseudo-terminal
// (its device's major number is one of the pty slave majors).
bool isPseudoTerminal(int fd);
// The device at `path`, symbolic links followed, is a pseudo-terminal
// slave; false when it does not exist.
bool isPseudoTerminal(const QString &path);

#endif // PSEUDOTERMINAL_H

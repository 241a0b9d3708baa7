/*
 * Tells a pseudo-terminal slave from a serial device by requiring a character device and checking
 * its major device number, for an open descriptor or for a path with its symbolic links resolved.
 */
#include "pseudoterminal.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Linux: Unix98 pty slaves have majors 136-143 (/dev/pts/N), the old BSD
// ones major 3 (/dev/ttyp0).
bool isPtySlave(const struct stat &info)
{
    if (!S_ISCHR(info.st_mode))
        return false;
    const unsigned int major = major(info.st_rdev);
    return (major >= 136 && major <= 143) || major == 3;
}

} // namespace

bool isPseudoTerminal(int fd)
{
    struct stat info;
    return fd >= 0 && ::fstat(fd, &info) == 0 && isPtySlave(info);
}

bool isPseudoTerminal(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist, which gives false.
    if (!::realpath(name.constData(), resolved))
        return false;
    // A path under /dev/pts/ counts by its name alone, without stat.
    if (std::strncmp(resolved, "/dev/pts/", 9) == 0)
        return true;
    struct stat info;
    return ::stat(resolved, &info) == 0 && isPtySlave(info);
}

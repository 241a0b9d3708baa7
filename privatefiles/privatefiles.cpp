/*
 * Folders and files are created so that only their owner can use them. POSIX calls are used
 * directly, and the mode is set with chmod or fchmod after creation rather than left to the umask.
 * Where a file is created, a symbolic link at its name is refused. A failing call keeps its errno,
 * puts it into an operator message through fileErrorText() when the caller passed a string, and
 * sets errno back before returning.
 */
#include "privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PrivateFiles", text);
}

void setError(QString *error, const QString &what, const QString &path, int errnum)
{
    if (error)
        *error = what.arg(QDir::toNativeSeparators(path), fileErrorText(errnum));
}

} // namespace

// Some errno values share one text. Any value not listed gives its number and the strerror() text,
// so the result is never empty.
QString fileErrorText(int errnum)
{
    switch (errnum) {
    case ENOSPC:
        return tr("磁盘已满");
    case EDQUOT:
        return tr("磁盘配额已用完");
    case EFBIG:
        return tr("文件超过了允许的大小");
    case EACCES:
    case EPERM:
        return tr("没有权限");
    case EROFS:
        return tr("文件系统是只读的");
    case EIO:
        return tr("磁盘读写出错");
    case ENOENT:
        return tr("文件夹不存在");
    case ENOTDIR:
        return tr("路径中有一项不是文件夹");
    case EEXIST:
        return tr("同名文件已存在");
    case ELOOP:
        return tr("路径是符号链接");
    case ENAMETOOLONG:
        return tr("路径太长");
    case EMFILE:
    case ENFILE:
        return tr("打开的文件太多");
    case ENOMEM:
        return tr("内存不足");
    default:
        return tr("错误 %1：%2").arg(errnum).arg(QString::fromLocal8Bit(std::strerror(errnum)));
    }
}

// Walks the absolute path one component at a time: "/home/u/logs" tries mkdir() on "/home",
// "/home/u", then "/home/u/logs". A folder that already exists fails mkdir() and is accepted once
// stat() shows a directory. A component that exists but is no folder reports ENOTDIR instead of
// EEXIST.
bool ensurePrivateFolder(const QString &path, QString *error)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(prefix);
        if (::mkdir(name.constData(), 0700) == 0) {
            ::chmod(name.constData(), 0700); // whatever the umask took away
            continue;
        }
        const int mkdirError = errno;
        struct stat st{};
        if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            const int cause = mkdirError == EEXIST ? ENOTDIR : mkdirError;
            setError(error, tr("无法建立文件夹 %1（%2）"), prefix, cause);
            errno = cause;
            return false;
        }
    }
    // A folder made earlier, perhaps under a looser umask, is narrowed; one
    // reached through a link, or someone else's, is left as it is.
    const QByteArray name = QFile::encodeName(clean);
    struct stat st{};
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) != 0700)
        ::chmod(name.constData(), 0700);
    return true;
}

// O_EXCL with O_NOFOLLOW fails on any existing name, a link included. fchmod() then gives 0600
// even where the umask took bits from the mode passed to open().
int createPrivateFile(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int saved = errno;
        setError(error, tr("无法建立文件 %1（%2）"), path, saved);
        errno = saved;
        return -1;
    }
    ::fchmod(fd, 0600);
    return fd;
}

bool preparePrivateFile(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT without O_TRUNC makes a missing file empty and leaves an existing one whole.
    // O_NONBLOCK keeps open() from waiting on a FIFO, which the regular-file check then refuses.
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int saved = errno;
        setError(error, tr("无法建立文件 %1（%2）"), path, saved);
        errno = saved;
        return false;
    }
    struct stat st{};
    int failure = 0;
    // The first failing check wins. A file of another user is accepted as it is. EINVAL stands for
    // a file that is not regular and gets its own message.
    if (::fstat(fd, &st) != 0)
        failure = errno;
    else if (!S_ISREG(st.st_mode))
        failure = EINVAL;
    else if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        failure = errno;
    ::close(fd);
    if (failure != 0) {
        if (failure == EINVAL) {
            if (error)
                *error = tr("%1 不是普通文件").arg(QDir::toNativeSeparators(path));
        } else {
            setError(error, tr("无法设置文件 %1 的权限（%2）"), path, failure);
        }
        errno = failure;
        return false;
    }
    return true;
}

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

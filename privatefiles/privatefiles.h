#ifndef PRIVATEFILES_H
#define PRIVATEFILES_H

// Files that hold what passed on a user's serial line or their records are
// that user's alone: folders 0700, files 0600, whatever the umask, and a
// name planted in the folder (a symbolic link to some other file) is never
// followed.

#include <QString>

// Makes `path` and any missing folder above it, each new one 0700. An
// existing `path` that belongs to this user is narrowed to 0700 too. False
// with `*error` set (the operator's words, see fileErrorText()) when it
// cannot be made or is no folder.
bool ensurePrivateFolder(const QString &path, QString *error = nullptr);

// Creates `path` as a new, empty file 0600 and opens it for writing
// (O_CREAT | O_EXCL | O_NOFOLLOW, close-on-exec). An existing name, also a
// symbolic link, is an error (errno EEXIST): nothing is followed or
// overwritten. Returns the descriptor, or -1 with errno set and `*error`.
int createPrivateFile(const QString &path, QString *error = nullptr);

// For a file that another library opens by its name (SQLite's database):
// creates it empty and 0600 when it is missing, and narrows an existing one
// of this user's to 0600. A symbolic link or anything but a plain file is
// refused. False with errno and `*error` set.
bool preparePrivateFile(const QString &path, QString *error = nullptr);

// The cause of a failed file operation in the operator's words, from
// errno: ENOSPC "磁盘已满", EFBIG, EACCES, EROFS, EIO ... Never empty.
QString fileErrorText(int errnum);

// A write past the file size limit (ulimit -f) would kill the program with
// SIGXFSZ; ignored, the write fails with EFBIG and is reported like any
// other. Called first thing in main().
void ignoreFileSizeSignal();

#endif // PRIVATEFILES_H

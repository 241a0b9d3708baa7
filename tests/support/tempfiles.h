#ifndef TEMPFILES_H
#define TEMPFILES_H

// Files and folders for tests that write into a temporary directory.

#include <QByteArray>
#include <QString>

class QTemporaryDir;

// Writes `bytes` to `path` (replacing it); false when that failed.
bool writeFile(const QString &path, const QByteArray &bytes);

// A path in `dir` below a plain file: no folder can ever be made there,
// not even by root. Empty when the plain file could not be written.
QString folderThatCannotBeMade(const QTemporaryDir &dir);

#endif // TEMPFILES_H

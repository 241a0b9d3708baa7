#ifndef TEMPFILES_H
#define TEMPFILES_H

// Files and folders for tests that write into a temporary directory.

#include <QByteArray>
#include <QString>

class QTemporaryDir;

// Writes `bytes` to `path` (replacing it); false when that failed.
bool writeFile(const QString &path, const QByteArray &bytes);

// The text of the file at `path` (UTF-8); empty when it cannot be read.
QString fileText(const QString &path);

// The text of the PDF at `path` as pdftotext (poppler-utils) gives it, with
// ligatures ("ﬁ" in "certificate") as their letters; `layout` keeps the
// page's columns. When pdftotext fails, a line saying so, which no
// expected text matches.
QString pdfText(const QString &path, bool layout = false);

// A path in `dir` below a plain file: no folder can ever be made there,
// not even by root. Empty when the plain file could not be written.
QString folderThatCannotBeMade(const QTemporaryDir &dir);

#endif // TEMPFILES_H

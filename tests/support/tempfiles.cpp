/*
 * Small file helpers for tests: writing and reading whole files, a path that can never become a
 * folder, and PDF text through the external pdftotext program.
 */
#include "tempfiles.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString folderThatCannotBeMade(const QTemporaryDir &dir)
{
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    // For example dir/plain-file/sessions: plain-file is a file, so nothing can be created beneath
    // it.
    return writeFile(blocker, QByteArray()) ? blocker + QStringLiteral("/sessions") : QString();
}

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString pdfText(const QString &path, bool layout)
{
    QStringList arguments{path, QStringLiteral("-")};
    // -layout is placed before the path and the "-" that sends the text to standard output.
    if (layout)
        arguments.prepend(QStringLiteral("-layout"));
    QProcess process;
    process.start(QStringLiteral("pdftotext"), arguments);
    // A program that cannot start also ends up here, and errorString() then says why.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("pdftotext failed: %1 %2")
            .arg(process.errorString(), QString::fromUtf8(process.readAllStandardError()));
    // NFKC turns compatibility characters such as ligatures into their plain letters.
    return QString::fromUtf8(process.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

#include "tempfiles.h"

#include <QFile>
#include <QTemporaryDir>

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString folderThatCannotBeMade(const QTemporaryDir &dir)
{
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    return writeFile(blocker, QByteArray()) ? blocker + QStringLiteral("/sessions") : QString();
}

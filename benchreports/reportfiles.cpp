/*
 * Names a run's report files and writes whole files. The stem comes from the sanitised serial and
 * the run's UTC start time, and each document is written through QSaveFile so a file appears
 * complete or not at all.
 */
#include "reportfiles.h"

#include "junitreport.h"
#include "runrecordjson.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>

QString reportFileStem(const RunRecord &record)
{
    QString serial = record.setup.unitSerial;
    // A serial "AB 12/3" becomes "AB_12_3".
    serial.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    // An empty serial, or one starting with '.', which would give a hidden name, gets "unit" put
    // in front.
    if (serial.isEmpty() || serial.startsWith(QLatin1Char('.')))
        serial.prepend(QLatin1String("unit"));
    return serial + QLatin1Char('-') + record.start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

bool writeReportFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit renames it into place, so a failed or short
    // write leaves any earlier file at path untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool writeJUnitReport(const std::vector<RunRecord> &records, const QString &path, QString *error)
{
    return writeReportFile(path, junitXml(records), error);
}

bool writeJsonReport(const RunRecord &record, const QString &directory, QString *path, QString *error)
{
    if (!QDir().mkpath(directory)) {
        *error = QStringLiteral("cannot make the folder %1").arg(directory);
        return false;
    }
    *path = QDir(directory).filePath(reportFileStem(record) + QStringLiteral(".json"));
    return writeReportFile(*path, runRecordDocument(record), error);
}

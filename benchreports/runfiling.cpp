/*
 * Files a finished unit run. unitRunRow copies the record into the store's row, with the verdict
 * as its name and the whole run as its JSON document. storeUnitRun inserts that row and copies the
 * new id back into the record. writeRunReports writes the PDF, JUnit XML and JSON reports into one
 * folder, and the certificate shows the run id only when storeUnitRun ran first.
 */
#include "runfiling.h"

#include "pdfcertificate.h"
#include "recordstore.h"
#include "reportfiles.h"
#include "runrecordjson.h"

#include <QDir>

UnitRunRow unitRunRow(const RunRecord &record, const std::vector<qint64> &measurementIds)
{
    UnitRunRow row;
    row.unitSerial = record.setup.unitSerial;
    row.operatorName = record.setup.operatorName;
    row.station = record.setup.station;
    row.port = record.port;
    row.planName = record.planName;
    row.planSha256 = record.planSha256;
    row.start = record.start;
    row.end = record.end;
    row.verdict = verdictName(record.verdict);
    row.incompleteReason = record.incompleteReason;
    row.document = runRecordDocument(record);
    row.measurementIds = measurementIds;
    return row;
}

bool storeUnitRun(RecordStore &store, RunRecord &record, const std::vector<qint64> &measurementIds,
                  QString *error)
{
    UnitRunRow row = unitRunRow(record, measurementIds);
    if (!store.insertUnitRun(row)) {
        if (error)
            *error = QStringLiteral("the run of %1 was not stored: %2").arg(record.setup.unitSerial, store.errorString());
        return false;
    }
    // row.id is the id insertUnitRun gave the row, and reports written from the record after this
    // show it.
    record.id = row.id;
    return true;
}

bool writeRunReports(const RunRecord &record, const QString &folder, QStringList *written, QString *error)
{
    QStringList problems;
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Records each writer's outcome so that one failure does not stop the others from being
    // written.
    const auto done = [&](bool ok, const QString &path, const QString &problem) {
        if (ok && written)
            *written << path;
        else if (!ok)
            problems << problem;
    };
    QString path, problem;
    done(writePdfCertificateInto(record, folder, &path, &problem), path, problem);
    // writeJUnitReport takes a full path, so it is built here from the same stem as the other two
    // files.
    path = QDir(folder).filePath(reportFileStem(record) + QStringLiteral(".xml"));
    // problem is reused across writers and may hold an earlier writer's text, but it is only
    // collected when its own writer returned false.
    done(writeJUnitReport({record}, path, &problem), path, problem);
    done(writeJsonReport(record, folder, &path, &problem), path, problem);
    // On success this sets error to an empty string, since joining no problems gives one.
    if (error)
        *error = problems.join(QLatin1Char('\n'));
    return problems.isEmpty();
}

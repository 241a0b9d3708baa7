#ifndef RECORDSPOOL_H
#define RECORDSPOOL_H

#include "measurementrecord.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The spool file: records that could not be written to their store when the
// program ended, one JSON object per line (every field and sample), to be
// written at the next start. Several programs may append to one spool and
// take it at once: appends and takes hold an exclusive lock (flock) on it.
// The file is created with mode 0600.

QByteArray spoolLine(const MeasurementRecord &record);
std::optional<MeasurementRecord> recordFromSpoolLine(const QByteArray &line);

// Appends `records` to the spool at `path` (its folder created 0700 when
// missing). False with `error` when it cannot.
bool appendToSpool(const QString &path, const std::vector<MeasurementRecord> &records, QString *error);

// What takeSpool() found.
struct TakenSpool
{
    QString file; // the spool renamed for this program alone; empty: there was none
    std::vector<MeasurementRecord> records;
    int unreadable = 0; // lines that are not a record (left in `file`)
};

// Takes the spool at `path` for this program: renames it to a name of its
// own (so that records appended from now on go to a new spool) and reads
// it. The caller removes the taken file once its records are kept elsewhere.
TakenSpool takeSpool(const QString &path);

#endif // RECORDSPOOL_H

#ifndef REPORTFILES_H
#define REPORTFILES_H

#include "runrecord.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The file name of a unit run's reports without its extension:
// "SERIAL-20261213T081500Z", the serial's characters other than letters,
// digits, '.', '-' and '_' replaced by '_'.
QString reportFileStem(const RunRecord &record);

// Writes `bytes` to `path` whole (through a temporary file, renamed into
// place); false with a message naming the file otherwise.
bool writeReportFile(const QString &path, const QByteArray &bytes, QString *error);

// The JUnit XML of `records` into `path`.
bool writeJUnitReport(const std::vector<RunRecord> &records, const QString &path, QString *error);
// The JSON document of `record` into DIR/<stem>.json; `path` gets its name.
bool writeJsonReport(const RunRecord &record, const QString &directory, QString *path, QString *error);

#endif // REPORTFILES_H

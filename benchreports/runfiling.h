#ifndef RUNFILING_H
#define RUNFILING_H

// Where a finished unit run goes: its row in the record store and its
// report files. nibp-cli run and the console's test run window file a run
// the same way.

#include "runrecord.h"
#include "unitrunrow.h"

#include <QString>
#include <QStringList>

#include <vector>

class RecordStore;

// The run as the record store keeps it, linked to the measurements (already
// stored) it made.
UnitRunRow unitRunRow(const RunRecord &record, const std::vector<qint64> &measurementIds);

// Stores `record` with its links in `store` (open); sets record.id. False
// with a message naming the unit and the store's reason otherwise.
bool storeUnitRun(RecordStore &store, RunRecord &record, const std::vector<qint64> &measurementIds,
                  QString *error);

// The three reports of one run into `folder` (made when missing):
// <stem>.pdf (the certificate), <stem>.xml (JUnit) and <stem>.json.
// Writes each it can; `written` gets the paths written. False with the
// reasons of the ones that failed, one per line, in `error`.
bool writeRunReports(const RunRecord &record, const QString &folder, QStringList *written, QString *error);

#endif // RUNFILING_H

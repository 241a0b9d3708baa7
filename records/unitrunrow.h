#ifndef UNITRUNROW_H
#define UNITRUNROW_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// One unit run of a bench test as the record store keeps it: the fields it
// is looked up and listed by, and the whole run record as a JSON document
// (every step with its values, limits and verdict; see benchrun's
// runRecordDocument()). The measurements the run made are linked to it.
struct UnitRunRow
{
    qint64 id = 0; // database id; 0 until stored
    QString unitSerial;
    QString operatorName;
    QString station;
    QString port;
    QString planName;
    QString planSha256;
    QDateTime start; // UTC
    QDateTime end;   // UTC
    QString verdict; // "pass", "fail", "incomplete"
    QString incompleteReason; // empty: the run went through its plan
    QByteArray document;      // the run record, JSON
    std::vector<qint64> measurementIds;
};

// Which unit runs RecordStore::unitRuns() returns; unset conditions match all.
struct UnitRunFilter
{
    std::optional<QString> unitSerial; // exact match
    QDateTime since;                   // start >= since
    QDateTime until;                   // start < until
};

// The CSV of unit runs: a header line and one row per run (RFC 4180
// quoting), the measurement ids separated by spaces. No document column.
QString unitRunCsvHeader();
QString unitRunCsvRow(const UnitRunRow &row);

#endif // UNITRUNROW_H

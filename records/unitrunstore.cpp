// RecordStore's unit runs: the unit_runs table (schema version 5) and the
// links of the measurements each run made (unit_run_measurements).

#include "recordcsv.h"
#include "recordstore.h"
#include "storeconditions.h"
#include "storetime.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// Column order that the read callback in unitRuns() indexes by number: 0 is the id, 7 and 8 the
// start and end times, 11 the document; reordering these names means renumbering every
// query.value() call there.
const char *const unitRunColumns = "id, unit_serial, operator, station, port, plan_name, plan_sha256, started_at,"
                                   " ended_at, verdict, incomplete_reason, document";

// Maps a null QString to an empty but non-null one, so the bound value is the text "" and not SQL
// NULL; any non-null string, empty or not, is returned as it is.
QString orEmpty(const QString &text)
{
    // Never NULL: the columns hold "" for none.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

} // namespace

// Twelve columns in the order unitRunCsvRow() writes its cells, which differs from the table's
// column order: id and the two times come first, and the document is left out.
QString unitRunCsvHeader()
{
    return QStringLiteral("id,start,end,unit_serial,operator,station,port,plan_name,plan_sha256,verdict,"
                          "incomplete_reason,measurement_ids");
}

// Free-text fields go through csvCell(); the id, times, hash, verdict and ids are written without
// it. Measurement ids are joined by spaces so they share one cell; for example {3, 7} gives "3 7",
// and no ids give an empty cell.
QString unitRunCsvRow(const UnitRunRow &row)
{
    QStringList ids;
    for (qint64 id : row.measurementIds)
        ids << QString::number(id);
    return QStringList{QString::number(row.id),
                       row.start.toUTC().toString(Qt::ISODateWithMs),
                       row.end.toUTC().toString(Qt::ISODateWithMs),
                       csvCell(row.unitSerial),
                       csvCell(row.operatorName),
                       csvCell(row.station),
                       csvCell(row.port),
                       csvCell(row.planName),
                       row.planSha256,
                       row.verdict,
                       csvCell(row.incompleteReason),
                       ids.join(QLatin1Char(' '))}
        .join(QLatin1Char(','));
}

bool RecordStore::insertUnitRun(UnitRunRow &row)
{
    if (!checkOpen())
        return false;
    // timeText() of an invalid time would not give the fixed-width text that the started_at
    // comparisons in unitRuns() depend on, so both times are required before anything is read or
    // written.
    if (!row.start.isValid() || !row.end.isValid())
        return fail(QStringLiteral("cannot store a unit run without its start and end time"));
    // Every linked measurement must be there (SQLite does not check the key).
    for (qint64 measurement : row.measurementIds) {
        // Set only by the callback, which runs once per returned row. A false from read() means
        // the query itself failed, which is kept apart from the measurement simply not being
        // found.
        bool found = false;
        if (!read(QStringLiteral("cannot store the unit run of %1").arg(row.unitSerial),
                  QStringLiteral("SELECT 1 FROM measurements WHERE id = ?"), {measurement},
                  [&found](const QSqlQuery &) { found = true; }))
            return false;
        if (!found)
            return fail(QStringLiteral("cannot store the unit run of %1: there is no measurement %2 in %3")
                            .arg(row.unitSerial)
                            .arg(measurement)
                            .arg(displayLocation()));
    }
    // Stays 0 unless the insert returns its row; row.id is assigned only when the whole write
    // callback succeeds, so on failure the caller's row keeps its old id.
    qint64 newId = 0;
    const bool ok = write(QStringLiteral("cannot store the unit run of %1").arg(row.unitSerial),
                          [&](QSqlQuery &query) {
        // RETURNING id makes the insert yield the new id as a result row, which next() and
        // value(0) read below.
        if (!query.prepare(QStringLiteral(
                "INSERT INTO unit_runs (unit_serial, operator, station, port, plan_name, plan_sha256, started_at,"
                " ended_at, verdict, incomplete_reason, document) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id")))
            return false;
        query.addBindValue(orEmpty(row.unitSerial));
        query.addBindValue(orEmpty(row.operatorName));
        query.addBindValue(orEmpty(row.station));
        query.addBindValue(orEmpty(row.port));
        query.addBindValue(orEmpty(row.planName));
        query.addBindValue(orEmpty(row.planSha256));
        // Both times are bound as timeText()'s fixed-width UTC text.
        query.addBindValue(timeText(row.start));
        query.addBindValue(timeText(row.end));
        query.addBindValue(orEmpty(row.verdict));
        query.addBindValue(orEmpty(row.incompleteReason));
        // The JSON bytes are stored as text decoded from UTF-8; unitRuns() turns them back into
        // bytes with toUtf8().
        query.addBindValue(QString::fromUtf8(row.document));
        if (!query.exec() || !query.next())
            return false;
        newId = query.value(0).toLongLong();
        // Releases the insert's result set before the same query object is prepared again for the
        // link rows.
        query.finish();
        // One link row per listed measurement id, each prepared and executed in turn; the first
        // failure makes the callback return false.
        for (qint64 measurement : row.measurementIds) {
            if (!query.prepare(QStringLiteral("INSERT INTO unit_run_measurements (run_id, measurement_id) VALUES (?, ?)")))
                return false;
            query.addBindValue(newId);
            query.addBindValue(measurement);
            if (!query.exec())
                return false;
        }
        return true;
    });
    if (ok)
        row.id = newId;
    return ok;
}

// An unset serial and invalid times add no condition, so a default UnitRunFilter lists every run.
std::optional<std::vector<UnitRunRow>> RecordStore::unitRuns(const UnitRunFilter &filter)
{
    if (!checkOpen())
        return std::nullopt;
    StoreConditions where;
    where.equals("unit_serial", filter.unitSerial);
    where.startedWithin(filter.since, filter.until);
    // The placeholders appear in the order the conditions were added: serial first, then since,
    // then until, which is also the order of where.values.
    QString sql = QStringLiteral("SELECT %1 FROM unit_runs").arg(QLatin1String(unitRunColumns)) + where.whereClause();
    // Sorting on started_at text gives time order because timeText() has one width and is always
    // UTC; id orders runs that share a start time.
    sql += QStringLiteral(" ORDER BY started_at, id");

    std::vector<UnitRunRow> found;
    if (!read(QStringLiteral("cannot read the unit runs"), sql, where.values, [&found](const QSqlQuery &query) {
            UnitRunRow row;
            row.id = query.value(0).toLongLong();
            row.unitSerial = query.value(1).toString();
            row.operatorName = query.value(2).toString();
            row.station = query.value(3).toString();
            row.port = query.value(4).toString();
            row.planName = query.value(5).toString();
            row.planSha256 = query.value(6).toString();
            // timeFromText() parses the stored text back and returns it as UTC.
            row.start = timeFromText(query.value(7).toString());
            row.end = timeFromText(query.value(8).toString());
            row.verdict = query.value(9).toString();
            row.incompleteReason = query.value(10).toString();
            row.document = query.value(11).toString().toUtf8();
            found.push_back(row);
        }))
        return std::nullopt;
    // One link query per listed run. Any failure discards every run read so far and returns
    // nullopt, not a partial list; the ids come back sorted by measurement_id, not in insertion
    // order.
    for (UnitRunRow &row : found) {
        if (!read(QStringLiteral("cannot read the measurements of unit run %1").arg(row.id),
                  QStringLiteral("SELECT measurement_id FROM unit_run_measurements WHERE run_id = ?"
                                 " ORDER BY measurement_id"),
                  {row.id}, [&row](const QSqlQuery &query) { row.measurementIds.push_back(query.value(0).toLongLong()); }))
            return std::nullopt;
    }
    return found;
}

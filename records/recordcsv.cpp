/*
 * Builds the CSV export: a fixed header and one row per record whose cells follow the header's
 * order, with free-text fields passed through csvCell. Times are written in UTC, and result cells
 * stay empty for outcomes that carried no results.
 */
#include "recordcsv.h"

#include <QStringList>

QString csvCell(const QString &text)
{
    const QChar first = text.isEmpty() ? QChar() : text.at(0);
    // Tested before the plain case, so such a cell is quoted even without a comma: =1+2 is written
    // as "'=1+2", and a text like -5 gets the apostrophe too.
    if (!text.isEmpty()
        && (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first.unicode() < 0x20 || first.unicode() == 0x7f)) {
        QString quoted = QLatin1Char('\'') + text;
        // Quotes inside are doubled, as in any quoted cell: a"b is written as "a""b".
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {

QString isoTime(const QDateTime &time)
{
    // Converted first, so a local-time value is written in UTC like the rest.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QString recordCsvHeader()
{
    return QStringLiteral("id,start,end,port,module_id,mode,systolic,mean,diastolic,pulse,error_code,"
                          "outcome,reference_systolic,reference_diastolic,virtual");
}

QString recordCsvRow(const MeasurementRecord &record)
{
    // Results exist only for a measurement that gave them (a result, or a
    // status frame with an error code): the others have empty cells, as
    // the records window shows "-", not 0.
    const bool results =
        record.outcome == MeasurementOutcome::Result || record.outcome == MeasurementOutcome::Error;
    // Empty for "no result" and every aborted outcome, so a 0 left in the record is not exported
    // as a reading.
    const auto value = [results](int v) { return results ? QString::number(v) : QString(); };
    // Only the port and module id go through csvCell; the id, times, mode and outcome name are
    // written as they are. Any mode other than 0 is written "child".
    QStringList cells{QString::number(record.id),
                      isoTime(record.start),
                      isoTime(record.end),
                      csvCell(record.port),
                      csvCell(record.moduleId),
                      record.measureMode == 0 ? QStringLiteral("adult") : QStringLiteral("child"),
                      value(record.systolic),
                      value(record.meanPressure),
                      value(record.diastolic),
                      value(record.pulseRate),
                      value(record.errorCode),
                      outcomeName(record.outcome)};
    // Both reference cells are empty together when the record has no reference.
    cells << (record.reference ? QString::number(record.reference->systolic) : QString())
          << (record.reference ? QString::number(record.reference->diastolic) : QString())
          << (record.isVirtual ? QStringLiteral("1") : QStringLiteral("0"));
    return cells.join(QLatin1Char(','));
}

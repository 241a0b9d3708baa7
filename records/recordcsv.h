#ifndef RECORDCSV_H
#define RECORDCSV_H

#include "measurementrecord.h"

#include <QString>

// Records as CSV, the same for every program that exports them.

// The CSV header line (no newline): id, start, end, port, module_id, mode,
// systolic, mean, diastolic, pulse, error_code, outcome, reference_systolic,
// reference_diastolic, virtual.
// A text cell: quoted when it holds a comma, quote or line break; one that
// a spreadsheet would take for a formula (it starts with =, +, -, @ or a
// control character such as a tab) gets a leading apostrophe and quotes,
// so that it stays text.
QString csvCell(const QString &text);

QString recordCsvHeader();
// One record as a CSV row (no newline); times ISO 8601 UTC with
// milliseconds, mode "adult" or "child", empty reference cells when there is
// none, virtual 1 for a pseudo-terminal's record else 0. Text cells are
// quoted when they hold a comma, quote or line break, and start with an
// apostrophe when a spreadsheet would read them as a formula.
QString recordCsvRow(const MeasurementRecord &record);

#endif // RECORDCSV_H

#ifndef PDFCERTIFICATE_H
#define PDFCERTIFICATE_H

#include "runrecord.h"

#include <QString>

// The printable certificate of a unit run, an A4 PDF: on its first line
// "INCOMPLETE: reason" when the run did not go through its plan (else the
// title); the unit, operator, station, reference instrument and its
// calibration due date, software version, plan with its version and
// SHA-256, port, start and end; the overall verdict in large type; a table
// per step (value, unit, limits, verdict); then, drawn on the page, the
// static accuracy errors against pressure with the limit band, and the leak
// test's hold with its fitted line. Needs a QGuiApplication.
bool writePdfCertificate(const RunRecord &record, const QString &path, QString *error);

// The same into DIR/<stem>.pdf; `path` gets its name.
bool writePdfCertificateInto(const RunRecord &record, const QString &directory, QString *path,
                             QString *error);

#endif // PDFCERTIFICATE_H

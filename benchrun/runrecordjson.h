#ifndef RUNRECORDJSON_H
#define RUNRECORDJSON_H

#include "runrecord.h"

#include <QByteArray>
#include <QJsonObject>

// The run record as JSON, shaped like its fields: unitSerial, operator,
// station, referenceInstrument, referenceDue, softwareVersion, port, plan
// {name, version, file, sha256}, start, end (ISO 8601 UTC), verdict,
// incompleteReason, steps [{title, procedure, verdict, reason, started,
// ended, values [...], and the detail a step has: samples, line, points,
// runs}]. Times within a run are seconds from its start.
QJsonObject runRecordJson(const RunRecord &record);
QJsonObject stepResultJson(const StepResult &result);

// The record as one JSON document whose first key is "incomplete": the
// reason when the run did not go through its plan, else false. (QJsonObject
// orders its keys, so the key is put first in the text.)
QByteArray runRecordDocument(const RunRecord &record);

#endif // RUNRECORDJSON_H

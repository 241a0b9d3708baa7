#ifndef RUNRECORD_H
#define RUNRECORD_H

#include "stepresult.h"

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <vector>

// Who and what ran a unit: what the operator gives before the run starts.
struct RunSetup
{
    QString unitSerial;
    QString operatorName;
    QString station;
    QString referenceInstrument; // e.g. "Fluke DPI 620, SN 1234"; empty: none named
    QDate referenceDue;          // its calibration due date; invalid: not given
    QString softwareVersion;
};

// One step of a run as it went: the plan's title for it, the result, and
// when it ran (seconds from the start of the run; both 0 for a step never
// started).
struct StepRecord
{
    QString title;
    StepResult result;
    double started = 0;
    double ended = 0;
    bool ran = false;
};

// One unit run, the record a test station keeps and every report shows.
//
// The overall verdict: fail when any step failed (a limit exceeded is a
// fact about the unit, whether or not the run went on); else incomplete
// when any step is incomplete or the run was aborted; else pass.
// `incompleteReason` is set whenever the run did not go through its plan
// (Ctrl-C, line lost, a step without an answer), even when the verdict is
// fail: every report then says on its first line that the run is incomplete.
struct RunRecord
{
    RunSetup setup;
    QString port;
    QString planName;
    QString planVersion;
    QString planFile;
    QString planSha256;
    QDateTime start; // UTC
    QDateTime end;   // UTC
    std::vector<StepRecord> steps;
    Verdict verdict = Verdict::Incomplete;
    QString incompleteReason; // empty: the run went through its plan
    qint64 id = 0;            // the record store's id, once stored

    bool aborted() const { return !incompleteReason.isEmpty(); }
    // What the first line of every report says of an incomplete run (the
    // abort's reason, or that a step is incomplete); empty otherwise.
    QString incompleteText() const;
};

// The overall verdict from the steps and the abort, as described above.
Verdict overallVerdict(const RunRecord &record);

Q_DECLARE_METATYPE(StepRecord)
Q_DECLARE_METATYPE(RunRecord)

#endif // RUNRECORD_H

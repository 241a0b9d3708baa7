#ifndef MEASUREMENTRECORD_H
#define MEASUREMENTRECORD_H

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

// How a measurement ended.
enum class MeasurementOutcome {
    Result,            // the closing status frame carried results and error code 0
    NoResult,          // the closing status frame had error code 0 but no results
    Error,             // the closing status frame had a non-zero error code
    AbortedByEnd,      // the host sent end manual measurement
    AbortedByReset,    // the host sent system reset
    AbortedByLineLoss, // the serial line was lost
    Timeout,           // no closing status frame within the time limit
    AbortedByOperator, // the operator closed the port or quit
    NoAnswer,          // the module did not answer the start command
};

// All outcomes, in the order of the enumeration.
constexpr MeasurementOutcome allOutcomes[] = {
    MeasurementOutcome::Result,         MeasurementOutcome::NoResult,
    MeasurementOutcome::Error,          MeasurementOutcome::AbortedByEnd,
    MeasurementOutcome::AbortedByReset, MeasurementOutcome::AbortedByLineLoss,
    MeasurementOutcome::Timeout,        MeasurementOutcome::AbortedByOperator,
    MeasurementOutcome::NoAnswer,
};

// The outcome's stable name, as stored in the database and written to CSV
// and JSON: "result", "no result", "error", "aborted by end",
// "aborted by reset", "aborted by line loss", "timeout",
// "aborted by operator", "no answer".
QString outcomeName(MeasurementOutcome outcome);
// The outcome of a name outcomeName() gives; nothing for any other text.
std::optional<MeasurementOutcome> outcomeFromName(const QString &name);

// The reference reading a measurement is compared with (a simulator's set
// values or an observer's auscultation), mmHg.
struct ReferencePressure
{
    int systolic = 0;
    int diastolic = 0;

    friend bool operator==(const ReferencePressure &a, const ReferencePressure &b)
    {
        return a.systolic == b.systolic && a.diastolic == b.diastolic;
    }
    friend bool operator!=(const ReferencePressure &a, const ReferencePressure &b) { return !(a == b); }

    // The highest pressure a module measures, and so the highest reference.
    static constexpr int maximum = 300;
};

// Why `reference` cannot be a reading, in words; empty when it can:
// 0 < diastolic < systolic <= ReferencePressure::maximum. A reference of
// 0/0 (nothing entered) or upside down would make every figure of the
// accuracy report wrong.
QString referenceProblem(const ReferencePressure &reference);

// The longest subject id a record keeps, in characters.
constexpr int subjectMaximumLength = 64;

// Why `subject` cannot be a record's subject id, in words; empty when it
// can: at most subjectMaximumLength characters, no control character and no
// line break (it is one cell of a CSV row and one word of a report line).
// The same rule for every program that sets one; callers trim first, and an
// empty id means none.
QString subjectProblem(const QString &subject);

// One cuff pressure sample of a measurement.
struct CuffSample
{
    double seconds = 0; // since the measurement's start
    int pressure = 0;   // mmHg

    friend bool operator==(const CuffSample &a, const CuffSample &b)
    {
        return a.seconds == b.seconds && a.pressure == b.pressure;
    }
};

// One measurement as the host saw it: from its start (start command or curve
// restart frame) to the status frame that closed it, or to what aborted it.
// The results and the error code are those of the closing status frame; an
// aborted measurement has none (all 0).
struct MeasurementRecord
{
    qint64 id = 0;     // database id; 0 until stored
    QDateTime start;   // UTC
    QDateTime end;     // UTC
    QString port;      // serial port name, e.g. "/dev/ttyUSB0"
    QString moduleId;  // free text given by the operator or the tool; may be empty
    int measureMode = 0; // 0 adult, 1 child
    int systolic = 0;     // mmHg
    int meanPressure = 0; // mmHg
    int diastolic = 0;    // mmHg
    int pulseRate = 0;    // bpm
    int errorCode = 0;
    MeasurementOutcome outcome = MeasurementOutcome::NoResult;
    std::optional<ReferencePressure> reference;
    // Measured on a pseudo-terminal (the virtual module, a replay, a pipe),
    // not on a serial device: left out of accuracy figures unless asked for.
    bool isVirtual = false;
    // The safety alarms raised while it ran, one a line, in the operator's
    // words ("袖带压 320 mmHg 超过上限 300 mmHg"); empty when there were none.
    QString alarms;
    // The test subject the reading was taken on (a validation's subject id),
    // given by the operator; empty when none. Criterion 2 groups by it.
    QString subject;
    // In time order. RecordStore::records() leaves this empty unless asked;
    // RecordStore::samples() reads them for one record.
    std::vector<CuffSample> samples;
};

Q_DECLARE_METATYPE(MeasurementRecord)

#endif // MEASUREMENTRECORD_H

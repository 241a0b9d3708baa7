/*
 * Turns a run record into JSON. valueJson and stepResultJson build each step's object, and
 * runRecordJson wraps the steps with the setup, plan and times. runRecordDocument serialises that
 * object and splices an "incomplete" key in ahead of the others. Absent optional numbers and
 * invalid times become JSON null rather than being left out, so records carry the same keys at
 * those places.
 */
#include "runrecordjson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonValue optionalNumber(const std::optional<double> &value)
{
    // An empty optional gives null, so a missing limit or reference shows as null instead of as 0.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue time(const QDateTime &t)
{
    // Valid times are converted to UTC and written with milliseconds; an invalid (unset) time
    // gives null.
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

QJsonObject valueJson(const MeasuredValue &v)
{
    return QJsonObject{
        {"name", v.name},
        {"value", v.value},
        {"unit", v.unit},
        {"lowerLimit", optionalNumber(v.lowerLimit)},
        {"upperLimit", optionalNumber(v.upperLimit)},
        {"verdict", v.verdict ? QJsonValue(verdictName(*v.verdict)) : QJsonValue(QJsonValue::Null)},
    };
}

} // namespace

// The "values" array is always written, even when empty. Samples, line, points and runs appear
// only when the step has them, so a step of one kind carries no empty fields of another.
QJsonObject stepResultJson(const StepResult &result)
{
    QJsonObject object{
        {"procedure", result.procedure},
        {"verdict", verdictName(result.verdict)},
        {"reason", result.reason},
    };
    QJsonArray values;
    for (const MeasuredValue &v : result.values)
        values.append(valueJson(v));
    object.insert("values", values);
    if (!result.samples.empty()) {
        QJsonArray samples;
        for (const PressureSample &s : result.samples)
            samples.append(QJsonArray{s.t, s.mmHg});
        object.insert("samples", samples);
    }
    if (result.line) {
        object.insert("line", QJsonObject{{"slope", result.line->slope},
                                          {"intercept", result.line->intercept},
                                          {"from", result.line->from},
                                          {"to", result.line->to}});
    }
    if (!result.points.empty()) {
        QJsonArray points;
        for (const AccuracyPoint &p : result.points) {
            points.append(QJsonObject{
                {"from", p.from},
                {"to", p.to},
                {"module", p.module},
                {"reference", optionalNumber(p.reference)},
                {"typedReference", p.typedReference},
                {"setPoint", optionalNumber(p.setPoint)},
                {"rising", p.rising},
                {"error", optionalNumber(p.error())},
            });
        }
        object.insert("points", points);
    }
    if (!result.runs.empty()) {
        QJsonArray runs;
        for (const RepeatabilityRun &r : result.runs) {
            runs.append(QJsonObject{
                {"t", r.t},
                {"hasResult", r.hasResult},
                {"errorCode", r.errorCode},
                {"systolic", r.systolic},
                {"meanPressure", r.meanPressure},
                {"diastolic", r.diastolic},
                {"pulseRate", r.pulseRate},
            });
        }
        object.insert("runs", runs);
    }
    return object;
}

QJsonObject runRecordJson(const RunRecord &record)
{
    QJsonArray steps;
    for (const StepRecord &step : record.steps) {
        // The step's result object is extended with the record's own fields. None of these four
        // keys is one that stepResultJson writes, so nothing is overwritten.
        QJsonObject object = stepResultJson(step.result);
        object.insert("title", step.title);
        object.insert("ran", step.ran);
        object.insert("started", step.started);
        object.insert("ended", step.ended);
        steps.append(object);
    }
    QJsonObject object{
        {"unitSerial", record.setup.unitSerial},
        {"operator", record.setup.operatorName},
        {"station", record.setup.station},
        {"referenceInstrument", record.setup.referenceInstrument},
        {"referenceDue", record.setup.referenceDue.isValid()
                             ? QJsonValue(record.setup.referenceDue.toString(Qt::ISODate))
                             : QJsonValue(QJsonValue::Null)},
        {"softwareVersion", record.setup.softwareVersion},
        {"port", record.port},
        {"plan", QJsonObject{{"name", record.planName},
                             {"version", record.planVersion},
                             {"file", record.planFile},
                             {"sha256", record.planSha256}}},
        {"start", time(record.start)},
        {"end", time(record.end)},
        {"verdict", verdictName(record.verdict)},
        {"incompleteReason", record.incompleteReason},
        {"steps", steps},
    };
    // An id of zero or below leaves the key out; a positive one is written as a JSON number (a
    // double).
    if (record.id > 0)
        object.insert("id", double(record.id));
    return object;
}

QByteArray runRecordDocument(const RunRecord &record)
{
    // Indented output of a non-empty object starts with "{\n", and its keys follow in alphabetical
    // order, as QJsonObject keeps them. Dropping those two characters below lets the new key go in
    // front.
    const QByteArray body = QJsonDocument(runRecordJson(record)).toJson(QJsonDocument::Indented);
    const QString text = record.incompleteText();
    // The key carries the incompleteText() string, or false when that text is empty.
    const QJsonValue incomplete = text.isEmpty() ? QJsonValue(false) : QJsonValue(text);
    // The value's text, taken from a one-element array.
    QByteArray value = QJsonDocument(QJsonArray{incomplete}).toJson(QJsonDocument::Compact);
    // Strips the brackets: a compact "[false]" becomes "false", and a reason string keeps its
    // quotes and its JSON escapes.
    value = value.mid(1, value.size() - 2);
    // body is "{\n    ...\n}\n"
    return QByteArray("{\n    \"incomplete\": ") + value + ",\n" + body.mid(2);
}

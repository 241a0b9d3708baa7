/*
 * Turns a list of run records into JUnit-style XML bytes: one testsuites root with totals across
 * all records, one testsuite per record carrying its setup and plan as properties, and one
 * testcase per step. writeTestcase maps a step's verdict to no child element, a failure, an error
 * or a skipped element, and the root and suite counters use the same mapping, so their counts
 * match the testcase children. Records with incomplete text also get an XML comment ahead of the
 * root. The writer fills a local byte array, which has its leading line feeds stripped before it
 * is returned.
 */
#include "junitreport.h"

#include <QXmlStreamWriter>

namespace {

// Ten significant digits in 'g' format, so 0.1 prints as "0.1", while very large or very small
// values switch to exponent form.
QString number(double value)
{
    return QString::number(value, 'g', 10);
}

QString limitText(const MeasuredValue &v)
{
    if (v.lowerLimit && v.upperLimit)
        return QStringLiteral("%1 to %2 %3").arg(number(*v.lowerLimit), number(*v.upperLimit), v.unit);
    if (v.upperLimit)
        return QStringLiteral("at most %1 %2").arg(number(*v.upperLimit), v.unit);
    if (v.lowerLimit)
        return QStringLiteral("at least %1 %2").arg(number(*v.lowerLimit), v.unit);
    return QString();
}

// Writes one empty property element with name and value attributes; it serves both the per-value
// and the per-record properties.
void property(QXmlStreamWriter &xml, const QString &name, const QString &value)
{
    xml.writeStartElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeAttribute(QStringLiteral("value"), value);
    xml.writeEndElement();
}

// The classname joins the unit serial and the procedure with a dot. Time is clamped at zero, so a
// step that started at 12.0 and ended at 11.5 reports 0.
void writeTestcase(QXmlStreamWriter &xml, const RunRecord &record, const StepRecord &step)
{
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("name"), step.title);
    xml.writeAttribute(QStringLiteral("classname"),
                       QStringLiteral("%1.%2").arg(record.setup.unitSerial, step.result.procedure));
    xml.writeAttribute(QStringLiteral("time"), number(std::max(0.0, step.ended - step.started)));
    // Each value yields four to six properties keyed by its name plus a suffix; a value without
    // its own verdict is marked "shown".
    if (!step.result.values.empty()) {
        xml.writeStartElement(QStringLiteral("properties"));
        for (const MeasuredValue &v : step.result.values) {
            property(xml, v.name, number(v.value));
            property(xml, v.name + QStringLiteral(".unit"), v.unit);
            if (v.lowerLimit)
                property(xml, v.name + QStringLiteral(".lowerLimit"), number(*v.lowerLimit));
            if (v.upperLimit)
                property(xml, v.name + QStringLiteral(".upperLimit"), number(*v.upperLimit));
            property(xml, v.name + QStringLiteral(".verdict"),
                     v.verdict ? verdictName(*v.verdict) : QStringLiteral("shown"));
        }
        xml.writeEndElement();
    }
    switch (step.result.verdict) {
    case Verdict::Pass:
        break;
    // The message lists every failing value, for example "Vout 5.9 V, limit 4.5 to 5.5 V", joined
    // by "; ". When no single value failed, the step's reason becomes the message instead. The
    // reason is always the element text.
    case Verdict::Fail: {
        QStringList failures;
        for (const MeasuredValue &v : step.result.values) {
            if (v.verdict == Verdict::Fail)
                failures << QStringLiteral("%1 %2 %3, limit %4").arg(v.name, number(v.value), v.unit, limitText(v));
        }
        xml.writeStartElement(QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("message"),
                           failures.isEmpty() ? step.result.reason : failures.join(QStringLiteral("; ")));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("fail"));
        xml.writeCharacters(step.result.reason);
        xml.writeEndElement();
        break;
    }
    // Incomplete splits on whether the step ran: a step that ran becomes an error, and one that
    // never ran becomes skipped.
    case Verdict::Incomplete:
        if (step.ran) {
            xml.writeStartElement(QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("message"), step.result.reason);
            xml.writeAttribute(QStringLiteral("type"), QStringLiteral("incomplete"));
            xml.writeEndElement();
        } else {
            xml.writeStartElement(QStringLiteral("skipped"));
            xml.writeAttribute(QStringLiteral("message"), step.result.reason);
            xml.writeEndElement();
        }
        break;
    }
    xml.writeEndElement();
}

} // namespace

QByteArray junitXml(const std::vector<RunRecord> &records)
{
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    // Incomplete notes go out as comments before the root element. XML comments may not contain
    // "--", so each occurrence is rewritten as "- -" first.
    for (const RunRecord &record : records) {
        const QString incomplete = record.incompleteText();
        if (!incomplete.isEmpty())
            xml.writeComment(QStringLiteral(" INCOMPLETE: %1: %2 ")
                                 .arg(record.setup.unitSerial, QString(incomplete).replace(QLatin1String("--"),
                                                                                         QLatin1String("- -"))));
    }
    // Totals use the same verdict mapping as writeTestcase. Seconds add only records whose start
    // and end are both valid; for example, runs of 1500 ms and 2250 ms give 3.75.
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    for (const RunRecord &record : records) {
        for (const StepRecord &step : record.steps) {
            ++tests;
            failures += step.result.verdict == Verdict::Fail ? 1 : 0;
            errors += step.result.verdict == Verdict::Incomplete && step.ran ? 1 : 0;
            skipped += step.result.verdict == Verdict::Incomplete && !step.ran ? 1 : 0;
        }
        if (record.start.isValid() && record.end.isValid())
            seconds += double(record.start.msecsTo(record.end)) / 1000;
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    // The root takes its name from the first record's plan only; with no records it has no name
    // and every count is zero.
    if (!records.empty())
        xml.writeAttribute(QStringLiteral("name"), records.front().planName);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), number(seconds));

    for (const RunRecord &record : records) {
        int suiteFailures = 0, suiteErrors = 0, suiteSkipped = 0;
        for (const StepRecord &step : record.steps) {
            suiteFailures += step.result.verdict == Verdict::Fail ? 1 : 0;
            suiteErrors += step.result.verdict == Verdict::Incomplete && step.ran ? 1 : 0;
            suiteSkipped += step.result.verdict == Verdict::Incomplete && !step.ran ? 1 : 0;
        }
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), record.setup.unitSerial);
        xml.writeAttribute(QStringLiteral("tests"), QString::number(record.steps.size()));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(suiteFailures));
        xml.writeAttribute(QStringLiteral("errors"), QString::number(suiteErrors));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(suiteSkipped));
        xml.writeAttribute(QStringLiteral("timestamp"), record.start.toUTC().toString(Qt::ISODate));
        xml.writeAttribute(QStringLiteral("hostname"), record.setup.station);
        // The time attribute is left out when either end of the run is invalid, while timestamp is
        // written regardless.
        if (record.start.isValid() && record.end.isValid())
            xml.writeAttribute(QStringLiteral("time"), number(double(record.start.msecsTo(record.end)) / 1000));

        xml.writeStartElement(QStringLiteral("properties"));
        const QString incomplete = record.incompleteText();
        if (!incomplete.isEmpty())
            property(xml, QStringLiteral("incomplete"), incomplete);
        property(xml, QStringLiteral("verdict"), verdictName(record.verdict));
        property(xml, QStringLiteral("unitSerial"), record.setup.unitSerial);
        property(xml, QStringLiteral("operator"), record.setup.operatorName);
        property(xml, QStringLiteral("station"), record.setup.station);
        property(xml, QStringLiteral("port"), record.port);
        property(xml, QStringLiteral("referenceInstrument"), record.setup.referenceInstrument);
        property(xml, QStringLiteral("referenceDue"), record.setup.referenceDue.toString(Qt::ISODate));
        property(xml, QStringLiteral("softwareVersion"), record.setup.softwareVersion);
        property(xml, QStringLiteral("planName"), record.planName);
        property(xml, QStringLiteral("planVersion"), record.planVersion);
        property(xml, QStringLiteral("planSha256"), record.planSha256);
        property(xml, QStringLiteral("start"), record.start.toUTC().toString(Qt::ISODateWithMs));
        property(xml, QStringLiteral("end"), record.end.toUTC().toString(Qt::ISODateWithMs));
        // Only positive ids are reported, so a record with id 0 or less carries no runId property.
        if (record.id > 0)
            property(xml, QStringLiteral("runId"), QString::number(record.id));
        xml.writeEndElement();

        // Testcases follow the closed properties element, in the order of record.steps.
        for (const StepRecord &step : record.steps)
            writeTestcase(xml, record, step);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    // Closing the document ends any elements still open; the bytes are complete only after this
    // call.
    xml.writeEndDocument();
    // Auto-formatting starts with a line feed; the first line is the first comment or element.
    while (text.startsWith('\n'))
        text.remove(0, 1);
    return text;
}

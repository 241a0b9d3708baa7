/*
 * Runs one test plan on several units at once, one per serial port, and lists the stored unit
 * runs. runRun checks every argument and the plan before it touches any hardware. It then opens
 * the record store, the optional reference meter and every port, and wires each UnitRun's signals
 * to progress lines and to a shared countdown that quits the event loop when the last run
 * finishes. Reference readings, from the meter or typed on standard input, are offered to every
 * run. After the loop it closes open measurements, stores each unit's measurements and run, writes
 * the reports, prints one verdict line per unit and chooses the exit code.
 */
#include "benchcommand.h"

#include "cliio.h"
#include "exitcodes.h"
#include "junitreport.h"
#include "measurementtracker.h"
#include "pdfcertificate.h"
#include "portsession.h"
#include "pseudoterminal.h"
#include "recordstore.h"
#include "referencereading.h"
#include "reportfiles.h"
#include "runfiling.h"
#include "serialoptions.h"
#include "testplan.h"
#include "unitrun.h"
#include "userabort.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QSet>
#include <QSocketNotifier>

#include <memory>
#include <unistd.h>
#include <variant>
#include <vector>

#ifndef NIBP_VERSION
// Becomes each run's softwareVersion when the build defines no version of its own.
#define NIBP_VERSION "1.0.0"
#endif

namespace {

// The subcommand name that badArgument puts in front of each message and in its help hint.
const char *const command = "run";

// The plan named on the command line: a file, else a shipped plan by its
// file name with or without ".json".
std::variant<TestPlan, QString> loadPlan(const QString &name)
{
    // A name that is an existing file wins over a shipped plan of that name. Otherwise "leak" is
    // looked up as "leak" and then as "leak.json", while "leak.json" is looked up only once.
    QString path = name;
    if (!QFileInfo(path).isFile()) {
        path = findShippedPlan(name);
        if (path.isEmpty() && !name.endsWith(QLatin1String(".json")))
            path = findShippedPlan(name + QStringLiteral(".json"));
    }
    if (path.isEmpty()) {
        QStringList shipped;
        // Used for the error message only: every *.json file in the plan folders, with a name
        // found in several folders listed once.
        for (const QString &folder : planDirectories()) {
            for (const QString &file : QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files))
                shipped << file;
        }
        shipped.removeDuplicates();
        return QStringLiteral("no plan file \"%1\" and no shipped plan of that name (shipped: %2)")
            .arg(name, shipped.isEmpty() ? QStringLiteral("none found") : shipped.join(QStringLiteral(", ")));
    }
    auto loaded = TestPlan::load(path);
    // A plan that exists but does not load is refused with the loader's own reason.
    if (const PlanError *error = std::get_if<PlanError>(&loaded))
        return QStringLiteral("plan refused: %1").arg(error->toString());
    return std::get<TestPlan>(std::move(loaded));
}

// True as soon as any step uses the static-accuracy procedure; runRun then demands
// --reference-port or --reference-typed.
bool planNeedsReference(const TestPlan &plan)
{
    for (const PlanStep &step : plan.steps) {
        if (step.procedure == QLatin1String("static-accuracy"))
            return true;
    }
    return false;
}

// Whether a report can be written at `path` (its folder exists and takes files).
bool writableFolder(const QString &folder)
{
    // The folder must already exist, because this does not create it; runRun calls mkpath first
    // for --json and --pdf.
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

// One unit under test: its port and trimmed serial, its open session, its run (made only after
// every port is open), and the measurements collected from the session's traffic. The unique_ptrs
// make it move-only.
struct Unit
{
    QString port;
    QString serial;
    std::unique_ptr<PortSession> session;
    std::unique_ptr<UnitRun> run;
    // The manual measurements the run made, as the measure subcommand keeps them.
    MeasurementTracker tracker;
    // Completed measurements in the order the tracker closed them. They are stored before the run
    // so that their ids can be linked to it.
    std::vector<MeasurementRecord> measurements;
};

// Keeps the measurements of `unit`'s line, from now until the line closes.
void trackMeasurements(Unit &unit)
{
    // The tracker stamps each record with this port, and with the serial as its module id.
    unit.tracker.setPort(unit.port);
    unit.tracker.setModuleId(unit.serial);
    const bool onPseudoTerminal = isPseudoTerminal(unit.port);
    // The tracker returns a record only when a measurement completes, and the record is marked
    // virtual on a pseudo-terminal. These lambdas capture `unit` by reference, so the Unit must
    // not move after this call.
    const auto keep = [&unit, onPseudoTerminal](std::optional<MeasurementRecord> record) {
        if (!record)
            return;
        record->isVirtual = onPseudoTerminal;
        unit.measurements.push_back(std::move(*record));
    };
    QObject::connect(unit.session.get(), &PortSession::commandSent, [&unit, keep](qint64, NibpCommand command) {
        keep(unit.tracker.commandSent(command, QDateTime::currentMSecsSinceEpoch()));
    });
    QObject::connect(unit.session.get(), &PortSession::framesDecoded,
                     [&unit, keep](qint64, const std::vector<DecodedFrame> &frames) {
                         for (const DecodedFrame &frame : frames)
                             keep(unit.tracker.frameReceived(frame, QDateTime::currentMSecsSinceEpoch()));
                     });
    // Only a lost line ends a measurement here; every other close reason yields no record.
    QObject::connect(unit.session.get(), &PortSession::closed, [&unit, keep](CloseReason reason) {
        if (reason == CloseReason::LineLost)
            keep(unit.tracker.lineLost(QDateTime::currentMSecsSinceEpoch()));
    });
}

// The result line of a unit: serial, port, verdict, and why when it is not pass.
QStringList verdictFields(const RunRecord &record)
{
    // An aborted run takes precedence, and its reason replaces the step list. Otherwise a unit
    // that did not pass gets every non-passing step, numbered from 1; failures in steps 2 and 4
    // give "step 2 (title) verdict; step 4 (title) verdict". A passing unit gets three fields.
    QStringList fields{record.setup.unitSerial, record.port, verdictName(record.verdict)};
    if (record.aborted()) {
        fields << QStringLiteral("incomplete: %1").arg(record.incompleteReason);
    } else if (record.verdict != Verdict::Pass) {
        QStringList reasons;
        for (std::size_t i = 0; i < record.steps.size(); ++i) {
            if (record.steps[i].result.verdict != Verdict::Pass)
                reasons << QStringLiteral("step %1 (%2) %3").arg(i + 1).arg(record.steps[i].title,
                                                                        verdictName(record.steps[i].result.verdict));
        }
        fields << reasons.join(QStringLiteral("; "));
    }
    return fields;
}

} // namespace

void setupRun(QCommandLineParser &parser)
{
    // Format, unit and baud have defaults, so parser.value() returns them even when the option is
    // not given. That is why runRun validates them on every call.
    parser.addOptions({
        {"serial", "The units' serial numbers, one per PORT in the same order, comma-separated (required).",
         "SN[,SN...]"},
        {"operator", "The operator's name (required).", "name"},
        {"station", "The test station's name (required).", "name"},
        {"reference-port", "The reference meter's serial port: one reading per line.", "port"},
        {"reference-format",
         QStringLiteral("The meter's line as a regular expression with one capture group around the number "
                        "(default: %1).")
             .arg(QLatin1String(defaultReferenceFormat)),
         "regex", QLatin1String(defaultReferenceFormat)},
        {"reference-unit", "The unit of the meter's readings when the line does not name it: mmHg or kPa "
                           "(default mmHg; 1 kPa = 7.50062 mmHg).", "unit", "mmHg"},
        {"reference-baud", "Baud rate of the reference meter's port (default 9600, 8N1).", "rate", "9600"},
        {"reference-typed", "The operator types each reference reading on standard input when asked."},
        {"reference-instrument", "The reference instrument, as the reports name it.", "text"},
        {"reference-due", "The reference instrument's calibration due date, e.g. 2027-01-31.", "date"},
        {"junit", "Write the JUnit XML of every unit into <file>.", "file"},
        {"json", "Write one JSON document per unit into <dir>.", "dir"},
        {"pdf", "Write one PDF certificate per unit into <dir>.", "dir"},
    });
    parser.addOption({"db",
                      "Record store: a SQLite file, sqlite:PATH, or postgresql://user@host:port/dbname "
                      "(default: records.sqlite in the console's data folder, "
                      "~/.local/share/nibp/nibp-console).",
                      "location"});
    // The units' own line settings, which serialSettings reads back in runRun.
    addSerialOptions(parser);
}

int runRun(const QCommandLineParser &parser)
{
    // The plan comes first, then one or more ports, so at least two positional arguments are
    // needed.
    QStringList arguments = parser.positionalArguments();
    if (arguments.size() < 2)
        return badArgument(command, QStringLiteral("expected PLAN PORT..."));
    const QString planName = arguments.takeFirst();
    const QStringList ports = arguments;
    // A set drops duplicates, so a port named twice makes the set smaller than the list: the same
    // port given twice gives 1 against 2.
    if (QSet<QString>(ports.begin(), ports.end()).size() != ports.size())
        return badArgument(command, QStringLiteral("a port is named twice"));

    if (!parser.isSet("serial"))
        return badArgument(command, QStringLiteral("--serial is required: one unit serial number per port"));
    // The split keeps empty pieces, so "A,,B" or a trailing comma yields an empty serial, which
    // the loop below refuses.
    const QStringList serials = parser.value("serial").split(QLatin1Char(','));
    for (const QString &serial : serials) {
        if (serial.trimmed().isEmpty())
            return badArgument(command, QStringLiteral("--serial has an empty serial number"));
    }
    // Serials pair with ports by position: the i-th serial belongs to the i-th port.
    if (serials.size() != ports.size())
        return badArgument(command, QStringLiteral("%1 port(s) but %2 serial number(s): give one per port, "
                                                   "in port order")
                                        .arg(ports.size())
                                        .arg(serials.size()));
    if (QSet<QString>(serials.begin(), serials.end()).size() != serials.size())
        return badArgument(command, QStringLiteral("a serial number is given twice"));
    for (const char *required : {"operator", "station"}) {
        if (parser.value(required).trimmed().isEmpty())
            return badArgument(command, QStringLiteral("--%1 is required").arg(QLatin1String(required)));
    }

    const bool typed = parser.isSet("reference-typed");
    const bool metered = parser.isSet("reference-port");
    if (typed && metered)
        return badArgument(command, QStringLiteral("--reference-port and --reference-typed exclude each other"));
    // These reference options are checked even when the plan needs no reference, so a bad value
    // fails before anything opens.
    const QRegularExpression format(parser.value("reference-format"));
    if (const QString problem = referenceFormatProblem(format); !problem.isEmpty())
        return badArgument(command, QStringLiteral("--reference-format: %1").arg(problem));
    const auto unit = pressureUnitNamed(parser.value("reference-unit"));
    if (!unit)
        return badArgument(command, QStringLiteral("--reference-unit takes mmHg or kPa, not \"%1\"")
                                        .arg(parser.value("reference-unit")));
    bool baudOk = false;
    const int referenceBaud = parser.value("reference-baud").toInt(&baudOk);
    // toInt sets baudOk to false for text that is not a number; the bounds are the same ones the
    // unit ports use.
    if (!baudOk || referenceBaud < minBaudRate || referenceBaud > maxBaudRate)
        return badArgument(command, baudRateRangeMessage(parser.value("reference-baud")));
    QDate due;
    if (parser.isSet("reference-due")) {
        due = QDate::fromString(parser.value("reference-due"), Qt::ISODate);
        if (!due.isValid())
            return badArgument(command, QStringLiteral("--reference-due takes a date (2027-01-31), not \"%1\"")
                                            .arg(parser.value("reference-due")));
    }
    for (const char *folder : {"json", "pdf"}) {
        // mkpath creates a missing report folder first, so a new folder is accepted; the check
        // fails when the path cannot be created or written.
        if (parser.isSet(folder) && (!QDir().mkpath(parser.value(folder)) || !writableFolder(parser.value(folder))))
            return badArgument(command, QStringLiteral("--%1: cannot write into the folder \"%2\"")
                                            .arg(QLatin1String(folder), parser.value(folder)));
    }
    if (parser.isSet("junit")) {
        const QFileInfo junit(parser.value("junit"));
        // The JUnit file's folder must already exist and be writable, because it is not created. A
        // directory at the file's path is refused.
        if (junit.isDir() || !writableFolder(junit.absolutePath()))
            return badArgument(command, QStringLiteral("--junit: cannot write the file \"%1\"")
                                            .arg(parser.value("junit")));
    }
    QString error;
    const auto serialLine = serialSettings(parser, &error);
    if (!serialLine)
        return badArgument(command, error);

    // The plan is loaded only after all the option checks pass. Its messages carry their own
    // wording, so they are printed without the help hint but with the same exit code.
    auto loaded = loadPlan(planName);
    if (const QString *message = std::get_if<QString>(&loaded)) {
        err(*message);
        return ExitBadArgument;
    }
    const TestPlan plan = std::get<TestPlan>(std::move(loaded));
    if (planNeedsReference(plan) && !typed && !metered)
        return badArgument(command, QStringLiteral("the plan \"%1\" has a static accuracy step: name the reference, "
                                                   "--reference-port PORT or --reference-typed")
                                        .arg(plan.name));

    RecordStore store;
    // The store opens before any port. A location that cannot be a store is a bad argument (2); a
    // store that exists but fails gives exit 6.
    if (!store.open(parser.value("db"))) {
        if (store.badLocation())
            return badArgument(command, store.errorString());
        err(store.errorString());
        return ExitStoreFailed;
    }

    // The reference meter, then every unit's port: nothing runs unless all open.
    std::unique_ptr<ReferenceMeter> meter;
    if (metered) {
        meter = std::make_unique<ReferenceMeter>(format, *unit);
        SerialSettings settings;
        settings.portName = parser.value("reference-port");
        settings.baudRate = referenceBaud;
        settings.baudRateText = QString::number(referenceBaud);
        if (!meter->open(settings)) {
            err(QStringLiteral("cannot open the reference port %1: %2")
                    .arg(settings.portName, meter->errorString().replace(QLatin1String("\n\n"), QLatin1String(" "))));
            return ExitPortNotOpened;
        }
    }
    std::vector<Unit> units;
    for (int i = 0; i < ports.size(); ++i) {
        Unit unit;
        unit.port = ports.at(i);
        unit.serial = serials.at(i).trimmed();
        unit.session = std::make_unique<PortSession>();
        // Any port that fails to open ends the command before any run starts; the sessions already
        // opened are released with `units` on return.
        if (!openSession(*unit.session, unit.port, *serialLine, &error)) {
            err(error);
            return ExitPortNotOpened;
        }
        // What waited on the line belongs to no step of this run: the status
        // frame of an earlier run's last step, say, would end the first one.
        unit.session->port().clear(QSerialPort::Input);
        units.push_back(std::move(unit));
    }
    // This is connected only once `units` has stopped growing. The lambdas in trackMeasurements
    // hold references to each Unit, and a reallocation during push_back would leave those
    // references dangling.
    for (Unit &unit : units)
        trackMeasurements(unit);

    // One setup is reused for every unit; only unitSerial changes in the loop below.
    RunSetup setup;
    setup.operatorName = parser.value("operator").trimmed();
    setup.station = parser.value("station").trimmed();
    setup.referenceInstrument = parser.value("reference-instrument");
    setup.referenceDue = due;
    setup.softwareVersion = QStringLiteral(NIBP_VERSION);

    const int stepCount = int(plan.steps.size());
    // Counts the runs not yet finished. Each finished signal lowers it, and the last one quits the
    // event loop.
    int running = int(units.size());
    for (Unit &unit : units) {
        setup.unitSerial = unit.serial;
        unit.run = std::make_unique<UnitRun>(plan, unit.session.get(), setup);
        unit.run->setTypedReferences(typed);
        const QString who = QStringLiteral("%1 %2").arg(unit.port, unit.serial);
        // Progress goes to standard error so that standard output holds only the verdict lines.
        // The index is zero-based, so the first of five steps prints as "step 1/5".
        QObject::connect(unit.run.get(), &UnitRun::stepFinished, [who, stepCount](int index, const StepRecord &step) {
            QString line = QStringLiteral("%1: step %2/%3 %4: %5")
                               .arg(who)
                               .arg(index + 1)
                               .arg(stepCount)
                               .arg(step.title, verdictName(step.result.verdict));
            if (!step.result.reason.isEmpty())
                line += QStringLiteral(" (%1)").arg(step.result.reason);
            err(line);
        });
        QObject::connect(unit.run.get(), &UnitRun::prompt,
                         [who](const QString &text) { err(QStringLiteral("%1: %2").arg(who, text)); });
        // `running` is captured by reference; it lives on runRun's stack until after the event
        // loop returns.
        QObject::connect(unit.run.get(), &UnitRun::finished, [&running](const RunRecord &) {
            if (--running == 0)
                QCoreApplication::exit(0);
        });
    }
    // Ends every unit's run with the same reason. It is used when the meter's line is lost and
    // when the operator interrupts.
    const auto abortAll = [&units](const QString &reason) {
        for (Unit &unit : units)
            unit.run->abort(reason);
    };

    if (meter) {
        // Each meter reading goes to every unit's run.
        QObject::connect(meter.get(), &ReferenceMeter::reading, [&units](double t, double mmHg) {
            for (Unit &unit : units)
                unit.run->referenceReading(t, mmHg);
        });
        QObject::connect(meter.get(), &ReferenceMeter::lineIgnored, [](const QString &line) {
            err(QStringLiteral("reference line without a reading, ignored: %1").arg(line));
        });
        // Losing the meter aborts every run, not only the runs waiting for a reading.
        QObject::connect(meter.get(), &ReferenceMeter::lost, [&](const QString &message) {
            err(QStringLiteral("the reference meter's line was lost: %1").arg(message));
            abortAll(QStringLiteral("reference meter line lost: %1").arg(message));
        });
    }

    std::unique_ptr<QSocketNotifier> input;
    QByteArray typedText;
    if (typed) {
        // Standard input is read whenever data arrives inside the event loop, not with a blocking
        // read, so the runs keep going while the operator types.
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, [&] {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input->setEnabled(false); // end of input: the run goes on, its steps time out
                return;
            }
            typedText.append(buffer, int(n));
            int end;
            while ((end = typedText.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(typedText.left(end)).trimmed();
                typedText.remove(0, end + 1);
                if (line.isEmpty())
                    continue;
                // typedReference turns the line into mmHg; a line it cannot read is reported and
                // skipped, and the remaining lines are still handled.
                const auto mmHg = typedReference(line);
                if (!mmHg) {
                    err(QStringLiteral("\"%1\" is not a reading: type the number the reference shows, in mmHg "
                                       "(or with kPa after it)")
                            .arg(line));
                    continue;
                }
                // Every unit is offered the reading, and `taken` counts the units that accepted
                // it.
                int taken = 0;
                for (Unit &unit : units)
                    taken += unit.run->typeReference(*mmHg) ? 1 : 0;
                if (taken == 0)
                    err(QStringLiteral("reading %1 mmHg ignored: no unit holds a steady pressure now")
                            .arg(*mmHg, 0, 'f', 1));
                else
                    err(QStringLiteral("reading %1 mmHg taken for %2 unit(s)").arg(*mmHg, 0, 'f', 1).arg(taken));
            }
        });
    }

    // Ctrl-C (or SIGTERM) ends the runs as incomplete; a second one ends the program.
    const UserAbort userAbort([&] {
        err(QStringLiteral("interrupted: ending the running steps"));
        abortAll(QStringLiteral("interrupted by the operator"));
    });

    // The runs start only after every signal is connected, so no early step or finish goes
    // unheard.
    for (Unit &unit : units)
        unit.run->start();
    // If every run finished inside start(), exit(0) was already called, and a call made before
    // exec does not stop a loop started afterwards. exec is therefore skipped.
    if (running > 0)
        QCoreApplication::exec();
    // The last command of a run (an end of calibration, say) is still on its way.
    for (Unit &unit : units) {
        // Waits at most one second per port for the bytes still queued.
        if (unit.session->isOpen() && unit.session->port().bytesToWrite() > 0)
            unit.session->port().waitForBytesWritten(1000);
    }

    // A measurement still going on ends with the run.
    for (Unit &unit : units) {
        if (!unit.tracker.measuring())
            continue;
        // Handing the tracker an end command closes the open measurement as if that command had
        // been sent, with the same virtual marking that trackMeasurements applies.
        if (auto record = unit.tracker.commandSent(NibpCommand::EndManualMeasurement,
                                                   QDateTime::currentMSecsSinceEpoch())) {
            record->isVirtual = isPseudoTerminal(unit.port);
            unit.measurements.push_back(std::move(*record));
        }
    }

    // The record store, then the reports (which name the run's id).
    bool writeFailed = false;
    std::vector<RunRecord> records;
    for (Unit &unit : units) {
        RunRecord record = unit.run->record();
        // The && stops inserting after the first failure, so that unit's later measurements are
        // not tried. insert takes each measurement by non-const reference, and the ids read from
        // them afterwards are linked to the run.
        bool stored = true;
        for (MeasurementRecord &measurement : unit.measurements)
            stored = stored && store.insert(measurement);
        if (stored) {
            std::vector<qint64> ids;
            for (const MeasurementRecord &measurement : unit.measurements)
                ids.push_back(measurement.id);
            stored = storeUnitRun(store, record, ids, &error);
        } else {
            error = QStringLiteral("the run of %1 was not stored: %2").arg(record.setup.unitSerial, store.errorString());
        }
        if (!stored) {
            err(error);
            writeFailed = true;
        }
        // The record is kept even when storing failed, so the reports and verdict lines still
        // cover every unit.
        records.push_back(record);
    }
    // A failed write is printed and remembered, but it does not stop the other reports.
    const auto report = [&writeFailed](bool ok, const QString &message) {
        if (!ok) {
            err(message);
            writeFailed = true;
        }
    };
    // JSON and PDF reports are one file per unit inside their folders; JUnit is a single file that
    // covers all the units.
    for (const RunRecord &record : records) {
        QString path;
        if (parser.isSet("json"))
            report(writeJsonReport(record, parser.value("json"), &path, &error), error);
        if (parser.isSet("pdf"))
            report(writePdfCertificateInto(record, parser.value("pdf"), &path, &error), error);
    }
    if (parser.isSet("junit"))
        report(writeJUnitReport(records, parser.value("junit"), &error), error);

    bool failed = false, incomplete = false;
    for (const RunRecord &record : records) {
        outFields(verdictFields(record));
        failed |= record.verdict == Verdict::Fail;
        // An aborted run counts as incomplete whatever its verdict.
        incomplete |= record.verdict == Verdict::Incomplete || record.aborted();
    }
    // The precedence is write failure (6), then incomplete (8), then a failed unit (1). For
    // example, one failed unit and one aborted unit give 8.
    if (writeFailed)
        return ExitStoreFailed;
    if (incomplete)
        return ExitIncomplete;
    return failed ? ExitNoResult : ExitOk;
}

void addRunOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"runs", "The bench test unit runs (nibp-cli run) instead of the measurements."},
        {"serial", "With --runs: only the runs of this unit serial number.", "SN"},
    });
}

// The text listing prints each run's start time in UTC ISO form.
void printRuns(const std::vector<UnitRunRow> &runs, RunListing listing)
{
    switch (listing) {
    case RunListing::Text:
        outFields({"id", "start", "unit_serial", "port", "station", "operator", "plan", "verdict",
                   "incomplete_reason"});
        for (const UnitRunRow &run : runs) {
            outFields({QString::number(run.id), run.start.toUTC().toString(Qt::ISODate), run.unitSerial, run.port,
                       run.station, run.operatorName, run.planName, run.verdict, run.incompleteReason});
        }
        break;
    case RunListing::Csv:
        out(unitRunCsvHeader());
        for (const UnitRunRow &run : runs)
            out(unitRunCsvRow(run));
        break;
    case RunListing::Json:
        for (const UnitRunRow &run : runs) {
            // The stored run document is the base of each line. If it does not parse, fromJson
            // gives an empty object, and only id and measurementIds are printed.
            QJsonObject object = QJsonDocument::fromJson(run.document).object();
            object.insert(QStringLiteral("id"), double(run.id));
            QJsonArray ids;
            for (qint64 id : run.measurementIds)
                ids.append(double(id));
            object.insert(QStringLiteral("measurementIds"), ids);
            out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        }
        break;
    }
}

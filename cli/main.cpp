// nibp-cli: the NIBP module from the command line. One subcommand per task:
// list ports, watch a line, send a command, measure on many ports at once
// into the record store, run the leak test, and report on or export the
// stored records.

#include "benchcommand.h"
#include "blandaltmanplot.h"
#include "cliio.h"
#include "commandtable.h"
#include "exitcodes.h"
#include "nibpclass.h"
#include "portmessages.h"
#include "portmeasurement.h"
#include "privatefiles.h"
#include "pseudoterminal.h"
#include "safetylimits.h"
#include "sessionwatcher.h"
#include "recordformat.h"
#include "recordstore.h"
#include "recordwriter.h"
#include "serialoptions.h"
#include "streamdecoder.h"
#include "userabort.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <unistd.h>
#include <vector>

#ifndef NIBP_VERSION
// Version text used for "--version" and as the application version when the build does not define
// NIBP_VERSION itself.
#define NIBP_VERSION "1.0.0"
#endif

namespace {

// How long measure waits at its end, after an interrupt, for records the
// store has not taken yet before spooling them (otherwise --store-wait).
constexpr int abortStoreWaitMs = 3000;

// Compact form puts no line breaks inside the object, so each JSON object becomes exactly one line
// of the JSON-lines output.
QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One row of the dispatch table below. setup adds this subcommand's options to a fresh parser; run
// gets that parser once it has parsed, and its return value is the process exit code. The same
// setup also builds the parser whose help text subcommandHelp shows.
struct Subcommand
{
    const char *name;
    // An empty text means the subcommand takes no positional arguments; subcommandHelp then leaves
    // out the space after "[options]".
    const char *arguments; // after "[options]"
    const char *description;
    void (*setup)(QCommandLineParser &parser);
    int (*run)(const QCommandLineParser &parser);
};

// Parses option `name` as seconds and returns it, or nullopt with a message in *error. The
// accepted range is minimum to 1e6, so a later "* 1000" gives at most 1e9 ms, which still fits an
// int.
std::optional<double> secondsOption(const QCommandLineParser &parser, const char *name, double minimum,
                                    QString *error)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    // The negated comparison also rejects NaN, since NaN compares false with everything; the 1e6
    // bound also rejects infinity. Example: "--wait -1" with minimum 0 fails the first test and is
    // refused.
    if (!ok || !(value >= minimum) || value > 1e6) {
        *error = QStringLiteral("--%1 takes a number of seconds from %2, not \"%3\"")
                     .arg(QLatin1String(name))
                     .arg(minimum)
                     .arg(parser.value(name));
        return std::nullopt;
    }
    return value;
}

// --since and --until: an ISO 8601 date (midnight UTC) or date and time
// (UTC unless it names its offset).
std::optional<QDateTime> dateOption(const QCommandLineParser &parser, const char *name, QString *error)
{
    // An unset option gives a default-constructed, invalid QDateTime rather than an error; the
    // caller hands that to the filter as it is.
    if (!parser.isSet(name))
        return QDateTime();
    const QString text = parser.value(name);
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid()) {
        // A date and time with no offset is parsed as local time; its spec is replaced rather than
        // converted, so "T08:30:00" means 08:30 UTC, not 08:30 on this machine's clock.
        if (time.timeSpec() == Qt::LocalTime)
            time.setTimeSpec(Qt::UTC);
        // A time that names its offset is converted: "T10:30:00+02:00" becomes 08:30 UTC.
        return time.toUTC();
    }
    // Plain date fallback: the day starts at midnight UTC, whatever the local time zone.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid())
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    *error = QStringLiteral("--%1 takes a date (2026-03-01) or a date and time (2026-03-01T08:30:00Z), "
                            "not \"%2\"")
                 .arg(QLatin1String(name), text);
    return std::nullopt;
}

// Shared by measure, report and export, so every subcommand with a store reads --db the same way.
void addDbOption(QCommandLineParser &parser)
{
    parser.addOption({"db",
                      "Record store: a SQLite file, sqlite:PATH, or postgresql://user@host:port/dbname "
                      "(default: records.sqlite in the console's data folder, "
                      "~/.local/share/nibp/nibp-console).",
                      "location"});
}

// The --db location, or the exit code of a bad one: an option where the
// location belongs ("--db --module-id X") is refused, not taken as a file,
// and an empty one (an unset variable) does not stand for the default store.
std::variant<QString, int> dbLocation(const char *command, const QCommandLineParser &parser)
{
    // Without --db this is the empty text, handed on as it is; only an explicitly given --db is
    // checked below.
    const QString location = parser.value("db");
    // Whitespace-only counts as empty too, e.g. --db "$UNSET" expands to "" and is refused instead
    // of quietly using the default store.
    if (parser.isSet("db") && location.trimmed().isEmpty())
        return badArgument(command, QStringLiteral("--db takes a location, not an empty text "
                                                   "(without --db the default store is used)"));
    // QCommandLineParser takes the next word as the value even when it looks like an option, so
    // "--db --module-id X" would make "--module-id" the location; a leading '-' is refused for
    // that reason.
    if (parser.isSet("db") && location.startsWith(QLatin1Char('-')))
        return badArgument(command, QStringLiteral("--db takes a location, not the option \"%1\" "
                                                   "(a file whose name starts with - is given as ./%1)")
                                        .arg(location));
    return location;
}

// Opens the store at --db; ExitOk, else the exit code after saying why: a
// location that can never be a store is a bad argument.
int openStore(const char *command, RecordStore &store, const QCommandLineParser &parser,
              RecordStore::OpenMode mode = RecordStore::OpenMode::ReadWrite)
{
    // Callers write "if (const int code = openStore(...)) return code;", which relies on ExitOk
    // being zero.
    const auto location = dbLocation(command, parser);
    if (const int *code = std::get_if<int>(&location))
        return *code;
    if (store.open(std::get<QString>(location), mode))
        return ExitOk;
    // badLocation separates a location that can never be a store (bad argument) from one that
    // exists but failed to open now (ExitStoreFailed).
    if (store.badLocation())
        return badArgument(command, store.errorString());
    err(store.errorString());
    return ExitStoreFailed;
}

// Matches a user's command name ignoring case, '-' and '_': "query-status", "Query_Status" and
// "querystatus" all normalise to "querystatus". Both sides are normalised, and the first command
// in allCommands whose name matches wins.
std::optional<NibpCommand> commandByName(QString name)
{
    const auto normalise = [](QString text) {
        return text.remove(QLatin1Char('-')).remove(QLatin1Char('_')).toLower();
    };
    name = normalise(name);
    for (NibpCommand command : allCommands) {
        if (normalise(QLatin1String(commandName(command))) == name)
            return command;
    }
    return std::nullopt;
}

// Comma-separated names of every command, used in the send error message and in send's help text.
QString commandNames()
{
    QStringList names;
    for (NibpCommand command : allCommands)
        names << QLatin1String(commandName(command));
    return names.join(QStringLiteral(", "));
}

// Opens the one PORT argument of `command` with the serial options.
int openOnePort(const char *command, const QCommandLineParser &parser, int expectedArguments,
                PortSession &session)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != expectedArguments)
        return badArgument(command, QStringLiteral("expected %1 argument(s), got %2")
                                        .arg(expectedArguments)
                                        .arg(arguments.size()));
    QString error;
    const auto settings = serialSettings(parser, &error);
    if (!settings)
        return badArgument(command, error);
    if (!openSession(session, arguments.first(), *settings, &error)) {
        err(error);
        return ExitPortNotOpened;
    }
    return ExitOk;
}

// When the line of `session` is lost: says so, sets `exitCode` to
// ExitLineLost and ends the event loop.
void exitOnLineLoss(PortSession &session, const QString &portPath, int &exitCode)
{
    // The connection's context is the session, so the handler goes away with it. exitCode is
    // captured by reference and must outlive the event loop, which holds because callers run exec
    // before returning. Only LineLost is handled; every other close reason is ignored here.
    QObject::connect(&session, &PortSession::closed, &session,
                     [&session, portPath, &exitCode](CloseReason reason) {
                         // Other close reasons are left to whoever closed the session; only a lost
                         // line changes the exit code.
                         if (reason != CloseReason::LineLost)
                             return;
                         err(lineLostText(session, portPath));
                         exitCode = ExitLineLost;
                         // exec returns 0 here; callers look at exitCode first, so ExitLineLost is
                         // what the process reports.
                         QCoreApplication::exit(0);
                     });
}

// Prints the frames that arrive on `session` until `durationMs` passed
// (<= 0: no limit), `maxFrames` were printed (<= 0: no limit) or the line
// is lost.
int printFrames(PortSession &session, const QString &portPath, bool json, int durationMs, int maxFrames)
{
    // Runs the event loop until one of the three ends and returns the exit code. The lambdas
    // capture this function's locals by reference, which is why every connection from the session
    // is removed before returning.
    int printed = 0;
    int exitCode = ExitOk;
    QObject::connect(&session, &PortSession::framesDecoded, &session,
                     [&](qint64, const std::vector<DecodedFrame> &frames) {
                         // One timestamp for the whole decoded batch, so frames that arrived
                         // together print with the same time.
                         const QDateTime time = QDateTime::currentDateTimeUtc();
                         for (const DecodedFrame &frame : frames) {
                             out(json ? jsonLine(frameJson(frame, time)) : frameLine(frame, time));
                             // Stops mid-batch: with maxFrames 3 and a batch of 5 frames, only 3
                             // are printed and the rest of that batch is dropped.
                             if (maxFrames > 0 && ++printed >= maxFrames) {
                                 QCoreApplication::exit(ExitOk);
                                 return;
                             }
                         }
                     });
    exitOnLineLoss(session, portPath, exitCode);
    // A duration of 0 (the default) starts no timer, so the loop runs until a frame limit, a lost
    // line or an interrupt ends it.
    if (durationMs > 0)
        QTimer::singleShot(durationMs, &session, [] { QCoreApplication::exit(ExitOk); });
    // Lives for the whole of exec; an interrupt ends the loop with UserAbort's exit code as exec's
    // return value.
    UserAbort userAbort([] { QCoreApplication::exit(UserAbort::exitCode()); });
    const int code = QCoreApplication::exec();
    // Removes every connection from the session, including the lambdas above that refer to this
    // function's locals, before those locals go out of scope.
    session.disconnect();
    // A lost line wins over the code exec returned.
    return exitCode != ExitOk ? exitCode : code;
}

// ---- safety watch

void addSafetyOptions(QCommandLineParser &parser)
{
    // A default SafetyLimits supplies both the help text and the option defaults, so an unset
    // option parses to the same value the watcher would use anyway.
    const SafetyLimits defaults;
    parser.addOptions({
        {"overpressure-limit", QStringLiteral("Alarm on standard error when the cuff pressure goes above <mmHg> "
                                              "(default %1).").arg(defaults.overpressure),
         "mmHg", QString::number(defaults.overpressure)},
        {"inflation-limit", QStringLiteral("Alarm when the cuff stays above %1 mmHg longer than <seconds> "
                                           "(default %2).").arg(SafetyLimits::deflatedPressure).arg(defaults.inflationTime),
         "seconds", QString::number(defaults.inflationTime)},
        {"exhaust-limit", QStringLiteral("Alarm when the cuff is not below %1 mmHg within <seconds> after the end "
                                         "of a measurement or a reset (default %2).")
                              .arg(SafetyLimits::deflatedPressure).arg(defaults.exhaustTime),
         "seconds", QString::number(defaults.exhaustTime)},
    });
}

// Builds limits from the three options or returns nullopt with the reason in *error. The
// overpressure limit must lie above the pressure counted as deflated, otherwise it would alarm on
// a deflated cuff; both times must be at least 1 ms.
std::optional<SafetyLimits> safetyLimits(const QCommandLineParser &parser, QString *error)
{
    SafetyLimits limits;
    bool ok = false;
    limits.overpressure = parser.value("overpressure-limit").toDouble(&ok);
    // As in secondsOption, the negated comparison also refuses NaN, and the 1e6 bound refuses
    // infinity.
    if (!ok || !(limits.overpressure > SafetyLimits::deflatedPressure) || limits.overpressure > 1e6) {
        *error = QStringLiteral("--overpressure-limit takes a pressure in mmHg above %1, not \"%2\"")
                     .arg(SafetyLimits::deflatedPressure)
                     .arg(parser.value("overpressure-limit"));
        return std::nullopt;
    }
    const auto inflation = secondsOption(parser, "inflation-limit", 0.001, error);
    if (!inflation)
        return std::nullopt;
    const auto exhaust = secondsOption(parser, "exhaust-limit", 0.001, error);
    if (!exhaust)
        return std::nullopt;
    // Fields are set only after both times parsed, so a failure never returns half-filled limits.
    limits.inflationTime = *inflation;
    limits.exhaustTime = *exhaust;
    return limits;
}

// Watches the cuff on `session` while it is open and says on standard
// error when a safety limit is crossed or a command goes unanswered.
SessionWatcher *watchSafety(PortSession &session, const QString &portPath, const SafetyLimits &limits)
{
    // Parented to the session, so it is deleted with it; callers get the pointer to add their own
    // connections, as measure does.
    auto *watcher = new SessionWatcher(&session, limits, &session);
    QObject::connect(watcher, &SessionWatcher::alarmRaised, watcher, [portPath](qint64 micros, const QString &text) {
        // Microseconds shown as seconds with three decimals: 1234567 µs prints as "1.235 s".
        err(QStringLiteral("%1: alarm at %2 s: %3").arg(portPath).arg(double(micros) / 1e6, 0, 'f', 3).arg(text));
    });
    QObject::connect(watcher, &SessionWatcher::noAnswer, watcher,
                     [portPath](qint64 micros, NibpCommand, const QString &text) {
                         err(QStringLiteral("%1: at %2 s: %3").arg(portPath).arg(double(micros) / 1e6, 0, 'f', 3).arg(text));
                     });
    return watcher;
}

// ---- ports

void setupPorts(QCommandLineParser &) {}

// Prints one tab-separated line per serial port found by Qt, under a header line. An empty list
// writes nothing to standard output and still exits with ExitOk, with a note on standard error.
int runPorts(const QCommandLineParser &parser)
{
    if (!parser.positionalArguments().isEmpty())
        return badArgument("ports", QStringLiteral("takes no arguments"));
    // Tab-separated under a header; a field the system does not know is
    // "-", so every line has four.
    const auto ports = QSerialPortInfo::availablePorts();
    // Whitespace-only fields become "-" so that splitting any line on tabs always gives four
    // fields; the other fields pass through terminalSafe before printing.
    const auto row = [](const QStringList &fields) {
        QStringList safe;
        for (const QString &field : fields)
            safe << (field.trimmed().isEmpty() ? QStringLiteral("-") : terminalSafe(field));
        std::fputs((safe.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8().constData(), stdout);
    };
    // The header is written only when there is at least one port, so an empty standard output
    // means no ports.
    if (!ports.isEmpty())
        row({"port", "description", "manufacturer", "serial number"});
    for (const QSerialPortInfo &info : ports)
        row({info.systemLocation(), info.description(), info.manufacturer(), info.serialNumber()});
    // Flushed before the note on standard error, so the two streams keep this order when they
    // share a terminal.
    std::fflush(stdout);
    if (ports.isEmpty())
        err(QStringLiteral("no serial ports found (a pseudo-terminal is not listed; name it directly)"));
    return ExitOk;
}

// ---- monitor

void setupMonitor(QCommandLineParser &parser)
{
    parser.addOptions({
        {"json", "One JSON object per frame instead of a line of text."},
        {"duration", "Stop after <seconds> (default: until interrupted or the line is lost).", "seconds", "0"},
        {"frames", "Stop after <n> frames (default: no limit).", "n", "0"},
    });
    addSafetyOptions(parser);
    addSerialOptions(parser);
}

// Every option is checked before the port is opened, so a bad argument never touches the line.
int runMonitor(const QCommandLineParser &parser)
{
    QString error;
    const auto duration = secondsOption(parser, "duration", 0, &error);
    if (!duration)
        return badArgument("monitor", error);
    bool ok = false;
    // 0 (the default) means no frame limit in printFrames.
    const int frames = parser.value("frames").toInt(&ok);
    if (!ok || frames < 0)
        return badArgument("monitor", QStringLiteral("--frames takes a whole number >= 0, not \"%1\"")
                                          .arg(parser.value("frames")));
    const auto limits = safetyLimits(parser, &error);
    if (!limits)
        return badArgument("monitor", error);
    PortSession session;
    if (const int code = openOnePort("monitor", parser, 1, session))
        return code;
    // The watcher is owned by the session, so the returned pointer is not kept; it prints alarms
    // to standard error while frames go to standard output.
    watchSafety(session, parser.positionalArguments().first(), *limits);
    return printFrames(session, parser.positionalArguments().first(), parser.isSet("json"),
                       int(*duration * 1000), frames);
}

// ---- send

void setupSend(QCommandLineParser &parser)
{
    parser.addOptions({
        {"wait", "After sending, print the frames that arrive for <seconds> (default 0).", "seconds", "0"},
        {"json", "With --wait: one JSON object per frame."},
    });
    addSerialOptions(parser);
}

// Sends one named command, waits up to 5 s for the port to take it, and with --wait prints the
// frames that follow. The count of two arguments is checked here to give a clearer message before
// openOnePort checks it again.
int runSend(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        return badArgument("send", QStringLiteral("expected PORT COMMAND"));
    const auto command = commandByName(arguments.at(1));
    if (!command)
        return badArgument("send", QStringLiteral("unknown command \"%1\"; the commands are %2")
                                       .arg(arguments.at(1), commandNames()));
    QString error;
    const auto wait = secondsOption(parser, "wait", 0, &error);
    if (!wait)
        return badArgument("send", error);
    PortSession session;
    if (const int code = openOnePort("send", parser, 2, session))
        return code;
    QSerialPort &port = session.port();
    const QString name = QLatin1String(commandName(*command));
    // written is true when the bytes left within 5 s, or when nothing was left to write, for
    // instance because they had already gone before the wait began.
    const bool taken = session.send(*command);
    const bool written = taken && (port.waitForBytesWritten(5000) || port.bytesToWrite() == 0);
    // Checked before the write result, because a lost line closes the session during the send or
    // the wait and should be reported as ExitLineLost rather than as a timeout.
    if (!session.isOpen()) {
        // The session closed the port: the line was lost.
        err(QStringLiteral("%1 was not sent: %2").arg(name, lineLostText(session, arguments.first())));
        return ExitLineLost;
    }
    if (!written) {
        // A timeout, or no recorded error at all, gets the 5 s message; any other port error gets
        // the port's own text. Both exit with ExitTimeout.
        if (port.error() == QSerialPort::TimeoutError || port.error() == QSerialPort::NoError)
            err(QStringLiteral("%1 was not sent on %2: the port did not take it within 5 s")
                    .arg(name, arguments.first()));
        else
            err(QStringLiteral("%1 was not sent on %2: %3").arg(name, arguments.first(), port.errorString()));
        return ExitTimeout;
    }
    // --wait lists frames with no frame limit; 0 (the default) ends right after the send.
    if (*wait > 0)
        return printFrames(session, arguments.first(), parser.isSet("json"), int(*wait * 1000), 0);
    return ExitOk;
}

// ---- measure

void setupMeasure(QCommandLineParser &parser)
{
    parser.addOptions({
        {"count", "Measurements on each port (default 1).", "n", "1"},
        {"interval", "Pause between the end of one measurement and the next start (default 0).",
         "seconds", "0"},
        {"mode", "Set the measurement mode first: adult or child (default: leave it as it is).", "mode"},
        {"timeout", "Give up on a measurement without a status frame after <seconds> (default 200).",
         "seconds", "200"},
        {"module-id", "Module identifier stored with the records, e.g. its serial number: given once per "
                      "port, in the order of the ports (or name it as PORT=ID).", "id"},
        {"same-module-id", "With one --module-id and several ports: store that one id for every port "
                           "(otherwise refused, as a forgotten id)."},
        {"quiet", "No progress on standard error while measuring."},
        {"subject", QStringLiteral("Test subject id stored with every record (criterion 2 of the report groups "
                                   "by it); at most %1 characters, no control characters.")
                        .arg(subjectMaximumLength),
         "id"},
        {"reference", "Reference pressure every record is compared with, mmHg, as SYS/DIA (e.g. 120/80).",
         "sys/dia"},
        {"json", "One JSON object per measurement instead of a CSV row."},
        {"store-wait", "At the end, wait at most <seconds> for records the store could not take yet (locked, "
                       "restarting, unreachable) before keeping them in a spool file that is stored at the next "
                       "start (default 20).",
         "seconds", "20"},
    });
    addSafetyOptions(parser);
    addDbOption(parser);
    addSerialOptions(parser);
}

// Measures on every given port at once through one PortMeasurement each, submits each completed
// record to a RecordWriter, and prints each one once the store has taken it. It then waits a
// bounded time for the store, and derives one exit code from how every port ended.
int runMeasure(const QCommandLineParser &parser)
{
    const char *const name = "measure";
    QStringList ports;
    QStringList portIds; // PORT=ID, else empty
    for (const QString &argument : parser.positionalArguments()) {
        // Split at the first '=': "/dev/ttyUSB0=SN42" gives port "/dev/ttyUSB0" and id "SN42";
        // "a=b=c" gives port "a" and id "b=c"; a plain "COM3" gives an empty id.
        const int equals = argument.indexOf(QLatin1Char('='));
        ports << (equals < 0 ? argument : argument.left(equals));
        portIds << (equals < 0 ? QString() : argument.mid(equals + 1));
    }
    if (ports.isEmpty())
        return badArgument(name, QStringLiteral("name at least one PORT"));
    // removeDuplicates works on a copy and returns how many entries it removed, so any value above
    // zero means some port was named twice.
    if (QStringList(ports).removeDuplicates() > 0)
        return badArgument(name, QStringLiteral("a port is named twice"));
    // One module id per port: PORT=ID, or --module-id once per port in port
    // order; one --module-id for many ports only with --same-module-id.
    const QStringList givenIds = parser.values("module-id");
    const bool anyPortId = std::any_of(portIds.cbegin(), portIds.cend(),
                                       [](const QString &id) { return !id.isEmpty(); });
    if (anyPortId && !givenIds.isEmpty())
        return badArgument(name, QStringLiteral("give the module ids either as PORT=ID or with --module-id, "
                                                "not both"));
    if (parser.isSet("same-module-id") && givenIds.size() != 1)
        return badArgument(name, QStringLiteral("--same-module-id goes with exactly one --module-id"));
    // With no --module-id, the PORT=ID ids are used as they are, with an empty id for each port
    // that gave none.
    QStringList moduleIds = portIds;
    // Equal counts are tested first, so a single port with a single --module-id needs no
    // --same-module-id. With 3 ports: 3 ids map in order; 1 id with --same-module-id goes to all
    // three; 1 id alone or 2 ids are refused.
    if (givenIds.size() == ports.size()) {
        moduleIds = givenIds;
    } else if (givenIds.size() == 1 && parser.isSet("same-module-id")) {
        for (QString &id : moduleIds)
            id = givenIds.first();
    } else if (givenIds.size() == 1) {
        return badArgument(name, QStringLiteral("one --module-id for %1 ports: each port is its own module; "
                                                "give --module-id once per port in port order, or PORT=ID, "
                                                "or --same-module-id if every record is meant to carry \"%2\"")
                                     .arg(ports.size())
                                     .arg(givenIds.first()));
    } else if (!givenIds.isEmpty()) {
        return badArgument(name, QStringLiteral("%1 --module-id for %2 ports: give one per port, in port order")
                                     .arg(givenIds.size())
                                     .arg(ports.size()));
    }

    MeasureOptions options;
    QString error;
    bool ok = false;
    // At least one measurement per port.
    options.count = parser.value("count").toInt(&ok);
    if (!ok || options.count < 1)
        return badArgument(name, QStringLiteral("--count takes a whole number >= 1, not \"%1\"")
                                     .arg(parser.value("count")));
    const auto interval = secondsOption(parser, "interval", 0, &error);
    if (!interval)
        return badArgument(name, error);
    // At most 1e9 ms after secondsOption, so it fits an int.
    options.intervalMs = int(*interval * 1000);
    // The minimum of 0.001 s keeps the timeout above zero.
    const auto timeout = secondsOption(parser, "timeout", 0.001, &error);
    if (!timeout)
        return badArgument(name, error);
    options.timeoutMs = qint64(*timeout * 1000);
    const auto storeWait = secondsOption(parser, "store-wait", 0, &error);
    if (!storeWait)
        return badArgument(name, error);
    // Capped at 86400 s: "--store-wait 100000" waits at most 86,400,000 ms.
    const int endStoreWaitMs = int(std::min(*storeWait, 86400.0) * 1000);
    // Case-insensitive: "Adult" and "CHILD" are taken. Without --mode, options.mode is left as
    // MeasureOptions sets it.
    if (parser.isSet("mode")) {
        const QString mode = parser.value("mode").toLower();
        if (mode == QLatin1String("adult"))
            options.mode = NibpCommand::AdultMode;
        else if (mode == QLatin1String("child"))
            options.mode = NibpCommand::ChildMode;
        else
            return badArgument(name, QStringLiteral("--mode takes adult or child, not \"%1\"")
                                         .arg(parser.value("mode")));
    }
    if (parser.isSet("reference")) {
        // Exactly two parts, each trimmed: " 120 / 80 " gives 120 and 80, while "120/80/60" has
        // three parts, leaves both ok flags false and is refused.
        const QStringList parts = parser.value("reference").split(QLatin1Char('/'));
        bool sysOk = false, diaOk = false;
        const int sys = parts.size() == 2 ? parts.at(0).trimmed().toInt(&sysOk) : 0;
        const int dia = parts.size() == 2 ? parts.at(1).trimmed().toInt(&diaOk) : 0;
        const ReferencePressure reference{sys, dia};
        // Both numbers must parse and referenceProblem must return no text; any text it returns
        // refuses the value.
        if (!sysOk || !diaOk || !referenceProblem(reference).isEmpty())
            return badArgument(name, QStringLiteral("--reference takes SYS/DIA in mmHg, 0 < DIA < SYS <= %1, "
                                                    "e.g. 120/80, not \"%2\"")
                                         .arg(ReferencePressure::maximum)
                                         .arg(parser.value("reference")));
        options.reference = reference;
    }
    const auto serial = serialSettings(parser, &error);
    if (!serial)
        return badArgument(name, error);
    options.serial = *serial;
    const auto limits = safetyLimits(parser, &error);
    if (!limits)
        return badArgument(name, error);
    const bool json = parser.isSet("json");
    // Trimmed first, so " S01 " is stored as "S01"; a --subject that is given but blank is
    // refused.
    const QString subject = parser.value("subject").trimmed();
    if (parser.isSet("subject") && subject.isEmpty())
        return badArgument(name, QStringLiteral("--subject takes a subject id, not an empty text"));
    // An unset --subject gives an empty text, which still goes through subjectProblem.
    if (const QString problem = subjectProblem(subject); !problem.isEmpty())
        return badArgument(name, QStringLiteral("--subject: %1").arg(problem));

    // The location is checked, and the store created or migrated, before
    // anything is measured; from then on records go through the writer.
    {
        // The probe exists only for this check and goes out of scope right after it; from here on
        // records reach the store only through the writer.
        RecordStore probe;
        if (const int code = openStore(name, probe, parser))
            return code;
    }
    // std::get cannot fail here: openStore already ran dbLocation on the same parser and returned
    // early on any int result.
    const QString location = std::get<QString>(dbLocation(name, parser));

    // A port that cannot be opened is said and left out; the others measure.
    std::map<QString, bool> virtualPorts;
    std::vector<std::unique_ptr<PortMeasurement>> measurements;
    int notOpened = 0;
    for (int i = 0; i < ports.size(); ++i) {
        const QString &port = ports.at(i);
        // Each port gets its own copy of the shared options, differing only in its module id.
        MeasureOptions portOptions = options;
        portOptions.moduleId = moduleIds.at(i);
        virtualPorts[port] = isPseudoTerminal(port);
        auto measurement = std::make_unique<PortMeasurement>(port, portOptions);
        // A port that does not open is reported and counted, and its PortMeasurement is destroyed
        // at the continue; the other ports still measure.
        if (!measurement->open(&error)) {
            err(error);
            ++notOpened;
            continue;
        }
        // Taken before the move; the unique_ptr moves into the vector but the object keeps its
        // address, so the lambdas below can hold this pointer.
        PortMeasurement *opened = measurement.get();
        measurements.push_back(std::move(measurement));
        // The alarms are kept with the measurement they happen in.
        SessionWatcher *watcher = watchSafety(opened->portSession(), port, *limits);
        QObject::connect(watcher, &SessionWatcher::alarmRaised, opened,
                         [opened](qint64, const QString &text) { opened->addAlarm(text); });
        // Only an unanswered StartManualMeasurement is passed on to the measurement; other
        // unanswered commands are only reported by watchSafety's own handler.
        QObject::connect(watcher, &SessionWatcher::noAnswer, opened, [opened](qint64, NibpCommand command) {
            if (command == NibpCommand::StartManualMeasurement)
                opened->noAnswer();
        });
    }
    // When no port opens, nothing is measured. When only some open, the rest still measure, but
    // the run still ends with ExitPortNotOpened.
    if (measurements.empty())
        return ExitPortNotOpened;
    if (notOpened > 0)
        err(QStringLiteral("measuring on the %1 port(s) that opened; %2 could not be opened")
                .arg(measurements.size())
                .arg(notOpened));

    // Progress: one line rewritten in place on a terminal, plain lines
    // otherwise (a log), none with --quiet.
    const bool showProgress = !parser.isSet("quiet");
    // Static, so isatty is asked once per process; the progress lambdas read it without capturing
    // it.
    static bool progressOnTerminal = ::isatty(STDERR_FILENO) == 1;
    bool progressShown = false;
    // "\r\033[K" moves to the start of the line and clears it, so the next line does not land
    // after a half-written progress line. It is written only when a progress line is actually on
    // screen.
    const auto endProgressLine = [&progressShown] {
        if (progressShown)
            std::fputs("\r\033[K", stderr);
        progressShown = false;
    };
    // The CSV header goes out before any row, even when no record is stored in the end.
    if (!json)
        out(recordCsvHeader());
    int storedCount = 0;
    // Clears any progress line first, because rows on standard output and progress on standard
    // error may share a terminal.
    const auto print = [json, &endProgressLine](const MeasurementRecord &record) {
        endProgressLine();
        out(json ? jsonLine(recordJson(record)) : recordCsvRow(record));
    };
    const auto named = [](const MeasurementRecord &record) {
        return QStringLiteral("the record of %1 started %2")
            .arg(record.port, record.start.toString(Qt::ISODateWithMs));
    };
    // A row is printed once its record is stored, with its id; one the
    // store cannot take now is said to be queued, and printed when stored
    // (or, with id 0, when it is spooled at the end).
    RecordWriter writer;
    // A record submitted and not yet stored. deferred records that the "queued" message was said,
    // so that storing it later is announced as well.
    struct Waiting
    {
        MeasurementRecord record;
        bool deferred = false;
    };
    // Keyed by the writer's ticket; what is still here after the writer finishes was never stored
    // and is printed at the end.
    std::map<quint64, Waiting> waiting;
    int notKept = 0;
    // The writer's stored signal carries the record with its new id.
    QObject::connect(&writer, &RecordWriter::stored, [&](quint64 ticket, const MeasurementRecord &record) {
        const auto it = waiting.find(ticket);
        // A ticket this run never handed out belongs to a record from an earlier run's spool. It
        // is only named on standard error: no row, no count.
        if (it == waiting.end()) {
            err(QStringLiteral("%1, left by an earlier run, is stored as id %2").arg(named(record)).arg(record.id));
            return;
        }
        if (it->second.deferred)
            err(QStringLiteral("%1 is stored now as id %2").arg(named(record)).arg(record.id));
        waiting.erase(it);
        ++storedCount;
        print(record);
    });
    // Unknown tickets are ignored; a known record is flagged and its reason said each time this
    // signal comes.
    QObject::connect(&writer, &RecordWriter::deferred, [&](quint64 ticket, const QString &why) {
        const auto it = waiting.find(ticket);
        if (it == waiting.end())
            return;
        it->second.deferred = true;
        err(QStringLiteral("%1 is queued: %2; it is stored as soon as the store takes it")
                .arg(named(it->second.record), why));
    });
    QObject::connect(&writer, &RecordWriter::spoolTaken, [](int count, const QString &path) {
        err(QStringLiteral("%1 record(s) left by an earlier run in %2 are stored first").arg(count).arg(path));
    });
    QObject::connect(&writer, &RecordWriter::spooled, [](int count, const QString &path) {
        err(QStringLiteral("%1 record(s) could not be stored now and are kept in %2; they are stored at the "
                           "next start of nibp-cli measure or the console with this store")
                .arg(count)
                .arg(path));
    });
    // Any record lost this way makes the run end with ExitStoreFailed, unless an earlier check in
    // the exit order wins.
    QObject::connect(&writer, &RecordWriter::notKept, [&notKept](int count, const QString &why) {
        notKept += count;
        err(QStringLiteral("%1 record(s) could not be kept: %2").arg(count).arg(why));
    });
    // Every handler is connected before the location is set, so any signal that setting it leads
    // to already has its handler.
    writer.setLocation(location);

    // Counts measurements not yet finished; the last one to finish ends the event loop.
    int running = int(measurements.size());
    for (const auto &measurement : measurements) {
        QObject::connect(measurement.get(), &PortMeasurement::recordCompleted,
                         [&](const MeasurementRecord &completed) {
                             MeasurementRecord record = completed;
                             record.isVirtual = virtualPorts[measurement->portName()];
                             record.subject = subject;
                             // A zero ticket is not tracked, so no row is printed for that record
                             // from here.
                             if (const quint64 ticket = writer.submit(record))
                                 waiting[ticket] = {record, false};
                         });
        if (showProgress) {
            PortMeasurement *m = measurement.get();
            QObject::connect(m, &PortMeasurement::progressed,
                             [m, &progressShown](const QString &phase, double seconds, int pressure) {
                                 const QString line = QStringLiteral("%1: %2 %3 s, cuff %4 mmHg")
                                                          .arg(m->portName(), phase)
                                                          .arg(seconds, 0, 'f', 1)
                                                          .arg(pressure);
                                 if (progressOnTerminal) {
                                     std::fputs(("\r\033[K" + terminalSafe(line)).toUtf8().constData(), stderr);
                                     progressShown = true;
                                 } else {
                                     std::fputs((terminalSafe(line) + '\n').toUtf8().constData(), stderr);
                                 }
                                 std::fflush(stderr);
                             });
        }
        // The event loop ends only when every opened port has finished.
        QObject::connect(measurement.get(), &PortMeasurement::finished, [&running] {
            if (--running == 0)
                QCoreApplication::exit(0);
        });
    }
    bool aborted = false;
    // On an interrupt, every running measurement is ended and the loop quits at once; the store
    // wait after exec still runs, with a shorter limit.
    UserAbort userAbort([&] {
        aborted = true;
        endProgressLine();
        err(QStringLiteral("interrupted (%1): the running measurements are ended")
                .arg(QLatin1String(UserAbort::signalName())));
        for (const auto &measurement : measurements)
            measurement->abort();
        QCoreApplication::exit(0);
    });
    // Queued with a zero delay, so each measurement starts only once exec runs, after all of the
    // connections above are in place.
    for (const auto &measurement : measurements)
        QTimer::singleShot(0, measurement.get(), &PortMeasurement::start);
    QCoreApplication::exec();

    // What the store has not taken yet gets a while, then goes to the spool.
    if (writer.pending() > 0) {
        // After an interrupt the wait is capped at 3000 ms: with the default --store-wait 20 it is
        // 20000 ms normally but 3000 ms after an interrupt; with --store-wait 1 it is 1000 ms
        // either way.
        const int waitMs = aborted ? std::min(abortStoreWaitMs, endStoreWaitMs) : endStoreWaitMs;
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(0); });
        // Said only when it is more than the moment a write takes.
        QTimer::singleShot(1000, &giveUp, [&writer, waitMs] {
            if (writer.pending() > 0)
                err(QStringLiteral("waiting up to %1 s for the record store to take %2 record(s)")
                        .arg(waitMs / 1000.0)
                        .arg(writer.pending()));
        });
        // drained ends the wait early once nothing is pending; giveUp ends it at waitMs at the
        // latest.
        QObject::connect(&writer, &RecordWriter::drained, [] { QCoreApplication::exit(0); });
        giveUp.start(waitMs);
        // Checked again just before exec, so a writer with nothing pending does not make the
        // program sit out the whole waitMs.
        if (writer.pending() > 0)
            QCoreApplication::exec();
    }
    writer.finish(0);
    // Delivers queued slot calls that are still posted, so stored or spooled signals that finish
    // leads to reach their handlers before the waiting map is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // What is left was not stored in this run; per the note above, its printed record carries id
    // 0.
    for (const auto &entry : waiting)
        print(entry.second.record); // spooled: id 0
    const bool storeFailed = notKept > 0;

    endProgressLine();
    // The summary is the last line on standard error, so it sits just above the shell's prompt
    // that shows the signal's exit code.
    if (aborted) {
        // What the interrupted run kept, said last, above the exit code
        // a shell gives a program its signal ended.
        err(QStringLiteral("interrupted: %1 record(s) stored%2 (a measurement cut short is stored as \"aborted by operator\")")
                .arg(storedCount)
                .arg(waiting.empty() ? QString() : QStringLiteral(", %1 kept in the spool").arg(waiting.size())));
        // An interrupted run returns the signal's code whatever the individual ports did.
        return UserAbort::exitCode();
    }

    // Exit order: a port not opened, then a lost line, then a timeout, then a store failure. Only
    // after those does ExitOk need every port to give every result, complete --count measurements
    // and not end aborted; otherwise the run ends with ExitNoResult.
    bool lost = false, timedOut = false, everyResult = true;
    for (const auto &measurement : measurements) {
        lost |= measurement->ending() == PortMeasurement::Ending::LineLost;
        timedOut |= measurement->ending() == PortMeasurement::Ending::TimedOut;
        everyResult &= measurement->everyResult() && measurement->completed() == options.count
            && measurement->ending() != PortMeasurement::Ending::Aborted;
    }
    if (notOpened > 0)
        return ExitPortNotOpened;
    if (lost)
        return ExitLineLost;
    if (timedOut)
        return ExitTimeout;
    if (storeFailed)
        return ExitStoreFailed;
    return everyResult ? ExitOk : ExitNoResult;
}

// ---- leak-test

void setupLeakTest(QCommandLineParser &parser)
{
    parser.addOptions({
        {"timeout", "Give up without the module's answer after <seconds> (default 60).", "seconds", "60"},
        {"force", "When the module is busy (a measurement running, the cuff going down), end that first "
                  "(end manual measurement) instead of refusing."},
    });
    addSerialOptions(parser);
}

// How long the line is watched for cuff pressure frames before the module
// counts as idle: a module at work sends several in this time.
constexpr int idleQuietMs = 1000;

// Runs the module's leak test on one port after first making sure the module is idle. A quiet
// timer drives the phases from Checking (and Ending with --force) to Testing. The frame handler
// collects evidence for the timer and reads the verdict. An overall timeout, a lost line or an
// interrupt ends the run at any phase.
int runLeakTest(const QCommandLineParser &parser)
{
    QString error;
    const auto timeout = secondsOption(parser, "timeout", 0.001, &error);
    if (!timeout)
        return badArgument("leak-test", error);
    const bool force = parser.isSet("force");
    PortSession session;
    if (const int code = openOnePort("leak-test", parser, 1, session))
        return code;
    const QString portPath = parser.positionalArguments().first();

    // First the module must be idle: a status query answered, and no cuff
    // pressure frame for a while. Then the leak test's answer is the status
    // frame that follows its own pressure frames; a status frame before
    // them (a measurement's result still on the way) is not its answer.
    enum class Phase { Checking, Ending, Testing, Done } phase = Phase::Checking;
    // statusSeen and busySeen are cleared at each idle check and filled by the frame handler
    // during Checking and Ending.
    bool statusSeen = false;
    bool busySeen = false;
    bool endSent = false;
    int testPressureFrames = 0;
    // Stays ExitTimeout unless a verdict, a refusal, a lost line or an interrupt sets it, so the
    // overall timer's path needs no assignment.
    int exitCode = ExitTimeout;
    QTimer quiet;
    quiet.setSingleShot(true);
    // Starts one idle check: clear the evidence, query the status and look again after
    // idleQuietMs.
    const auto checkIdle = [&] {
        statusSeen = false;
        busySeen = false;
        session.send(NibpCommand::QueryStatus);
        quiet.start(idleQuietMs);
    };
    // The pressure count restarts, because only pressure frames seen after this point make a later
    // status frame the test's answer.
    const auto startTest = [&] {
        phase = Phase::Testing;
        testPressureFrames = 0;
        session.send(NibpCommand::StartLeakTest);
    };
    QObject::connect(&quiet, &QTimer::timeout, [&] {
        // Ignored once testing or done: the timer may still fire after the phase has moved on.
        if (phase != Phase::Checking && phase != Phase::Ending)
            return;
        // Any non-status frame in the last second means the module is busy.
        if (busySeen) {
            if (!force) {
                err(QStringLiteral("leak test on %1 not run: the module is busy (a measurement or another "
                                   "procedure is running: cuff pressure frames are arriving); wait for its "
                                   "end or use --force to end it first")
                        .arg(portPath));
                exitCode = ExitNoResult;
                phase = Phase::Done;
                QCoreApplication::exit(0);
                return;
            }
            // EndManualMeasurement is sent once; later busy seconds only wait for the cuff to go
            // down.
            if (!endSent) {
                err(QStringLiteral("%1: the module is busy; ending its measurement first (--force)").arg(portPath));
                session.send(NibpCommand::EndManualMeasurement);
                endSent = true;
                phase = Phase::Ending;
            }
            // Cleared so the next second is judged alone; the check moves on only after one whole
            // second without a non-status frame.
            busySeen = false;
            quiet.start(idleQuietMs); // until the cuff is down and quiet
            return;
        }
        // The end command worked and the line is quiet, so a fresh status query confirms idleness.
        if (phase == Phase::Ending) {
            phase = Phase::Checking;
            checkIdle();
            return;
        }
        // A quiet line without the status answer is not yet idle; the query is not sent again,
        // only waited for.
        if (!statusSeen) {
            quiet.start(idleQuietMs); // still waiting for the query's answer
            return;
        }
        startTest();
    });
    QObject::connect(&session, &PortSession::framesDecoded, &session,
                     [&](qint64, const std::vector<DecodedFrame> &frames) {
        for (const DecodedFrame &frame : frames) {
            // While checking, frames are only evidence: a status frame is the query's answer, and
            // anything else means busy.
            if (phase == Phase::Checking || phase == Phase::Ending) {
                if (frame.type == DecodedFrame::Status)
                    statusSeen = true;
                else
                    busySeen = true;
                continue;
            }
            // Done: frames after the verdict are ignored.
            if (phase != Phase::Testing)
                return;
            if (frame.type == DecodedFrame::CuffPressure) {
                ++testPressureFrames;
                continue;
            }
            // A status frame before any of the test's pressure frames, such as a late measurement
            // result, is not the test's answer and is skipped.
            if (frame.type != DecodedFrame::Status || testPressureFrames == 0)
                continue;
            // Error code 0 is a pass; any other code is a fail with ExitNoResult, and
            // errorCodeText's description is added when it returns one.
            if (frame.errorCode == 0) {
                out(QStringLiteral("leak test on %1: pass").arg(portPath));
                exitCode = ExitOk;
            } else {
                const QString text = NibpClass::errorCodeText(frame.errorCode);
                out(QStringLiteral("leak test on %1: fail, error code %2%3")
                        .arg(portPath)
                        .arg(frame.errorCode)
                        .arg(text.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(text)));
                exitCode = ExitNoResult;
            }
            phase = Phase::Done;
            QCoreApplication::exit(0);
            return;
        }
    });
    exitOnLineLoss(session, portPath, exitCode);
    // Counted from the start, so the idle check and the test together share the one --timeout.
    QTimer::singleShot(int(*timeout * 1000), &session, [&] {
        err(phase == Phase::Testing
                ? QStringLiteral("leak test on %1: no answer within %2 s").arg(portPath).arg(*timeout)
                : QStringLiteral("leak test on %1 not run: the module was not idle within %2 s")
                      .arg(portPath)
                      .arg(*timeout));
        // A reset is sent only while testing, since only then has the test inflated the cuff.
        if (phase == Phase::Testing)
            session.send(NibpCommand::SystemReset); // lets the cuff down
        QCoreApplication::exit(0);
    });
    // An interrupt lets the cuff down (a reset ends the leak test) and ends
    // the program with 130 or 143.
    UserAbort userAbort([&] {
        if (phase == Phase::Testing) {
            session.send(NibpCommand::SystemReset);
            err(QStringLiteral("interrupted: leak test on %1 ended by a system reset, no verdict").arg(portPath));
        } else {
            err(QStringLiteral("interrupted: leak test on %1 not run").arg(portPath));
        }
        exitCode = UserAbort::exitCode();
        QCoreApplication::exit(0);
    });
    checkIdle();
    QCoreApplication::exec();
    // Gives a just-sent SystemReset up to 1 s to leave the port before the session's connections
    // go and the function returns.
    if (session.isOpen())
        session.port().waitForBytesWritten(1000);
    session.disconnect();
    return exitCode;
}

// ---- report and export

void addRecordFilterOptions(QCommandLineParser &parser)
{
    // Shared by report and export, together with --db.
    parser.addOptions({
        {"module-id", "Only the records of this module identifier.", "id"},
        {"since", "Only records started at or after this date (UTC), e.g. 2026-03-01 or "
                  "2026-03-01T08:30:00Z.", "date"},
        {"until", "Only records started before this date (UTC).", "date"},
    });
    addDbOption(parser);
}

// The records the filter options select, or the exit code of a failure.
std::variant<std::vector<MeasurementRecord>, int> selectRecords(const char *command,
                                                                  const QCommandLineParser &parser,
                                                                  bool withReferenceOnly)
{
    // Only reading: a store this user cannot write, or of an older schema,
    // is read as it is.
    if (!parser.positionalArguments().isEmpty())
        return badArgument(command, QStringLiteral("takes no arguments"));
    // --until is parsed only when --since succeeded, so *error always holds the first failure.
    QString error;
    RecordFilter filter;
    const auto since = dateOption(parser, "since", &error);
    const auto until = since ? dateOption(parser, "until", &error) : std::nullopt;
    if (!since || !until)
        return badArgument(command, error);
    filter.since = *since;
    filter.until = *until;
    if (parser.isSet("module-id"))
        filter.moduleId = parser.value("module-id");
    // report asks for records with a reference only; export asks for every record.
    filter.withReferenceOnly = withReferenceOnly;
    RecordStore store;
    // Opened read-only, so a store this user cannot write, or one with an older schema, is read as
    // it stands.
    if (const int code = openStore(command, store, parser, RecordStore::OpenMode::ReadOnly))
        return code;
    auto records = store.records(filter);
    if (!records) {
        err(store.errorString());
        // Cast so the variant takes its int alternative.
        return int(ExitStoreFailed);
    }
    return std::move(*records);
}

// report --runs and export --runs: the runs the filter options select.
int listRuns(const char *command, const QCommandLineParser &parser, RunListing listing)
{
    // Lists the unit runs selected by --serial and the date options. --module-id and the plot
    // options are refused because they select or draw measurements, not runs.
    if (!parser.positionalArguments().isEmpty())
        return badArgument(command, QStringLiteral("takes no arguments"));
    if (parser.isSet("module-id"))
        return badArgument(command, QStringLiteral("--runs selects a unit by --serial, not --module-id"));
    for (const char *option : {"plot", "plot-size"}) {
        // optionNames lists only the options found on the command line, so isSet is asked only
        // about a name that was actually given.
        if (parser.optionNames().contains(QLatin1String(option)) && parser.isSet(option))
            return badArgument(command, QStringLiteral("--%1 is for measurements, not --runs").arg(QLatin1String(option)));
    }
    QString error;
    const auto since = dateOption(parser, "since", &error);
    const auto until = since ? dateOption(parser, "until", &error) : std::nullopt;
    if (!since || !until)
        return badArgument(command, error);
    UnitRunFilter filter;
    filter.since = *since;
    filter.until = *until;
    if (parser.isSet("serial"))
        filter.unitSerial = parser.value("serial");
    RecordStore store;
    if (const int code = openStore(command, store, parser, RecordStore::OpenMode::ReadOnly))
        return code;
    const auto runs = store.unitRuns(filter);
    if (!runs) {
        err(store.errorString());
        return ExitStoreFailed;
    }
    // --json overrides the listing each subcommand defaults to: text for report, CSV for export.
    printRuns(*runs, parser.isSet("json") ? RunListing::Json : listing);
    return ExitOk;
}

void setupReport(QCommandLineParser &parser)
{
    addRecordFilterOptions(parser);
    addRunOptions(parser);
    parser.addOptions({
        {"json", "The figures as one JSON object."},
        {"plot", "Also draw the Bland-Altman plot into <file> (PNG).", "file"},
        {"plot-size", "Size of the plot in pixels (default 800x600).", "WxH", "800x600"},
        {"include-virtual", "Also count the records measured on a pseudo-terminal (the virtual module, a "
                            "replay, a pipe), which are left out by default."},
    });
}

// Prints the accuracy figures over the stored records that have a reference, optionally draws the
// Bland-Altman plot, and exits with ExitOk on a pass, ExitNoResult on a fail and ExitNoData when
// nothing counts.
int runReport(const QCommandLineParser &parser)
{
    if (parser.isSet("runs"))
        return listRuns("report", parser, RunListing::Text);
    if (parser.isSet("serial"))
        return badArgument("report", QStringLiteral("--serial selects unit runs: add --runs"));
    QSize plotSize;
    if (parser.isSet("plot")) {
        // Case-insensitive separator: "800X600" and "800x600" both give 800 by 600; each side must
        // be between 100 and 10000. It is checked only with --plot, so a bad --plot-size alone is
        // never looked at.
        const QStringList parts = parser.value("plot-size").toLower().split(QLatin1Char('x'));
        bool wOk = false, hOk = false;
        if (parts.size() == 2)
            plotSize = QSize(parts.at(0).toInt(&wOk), parts.at(1).toInt(&hOk));
        if (!wOk || !hOk || plotSize.width() < 100 || plotSize.height() < 100 || plotSize.width() > 10000
            || plotSize.height() > 10000)
            return badArgument("report", QStringLiteral("--plot-size takes WIDTHxHEIGHT in pixels, "
                                                        "100 to 10000 each, not \"%1\"")
                                             .arg(parser.value("plot-size")));
    }
    if (parser.isSet("plot")) {
        // Said before anything is read: a plot that cannot be written is
        // the argument's fault, with the system's reason.
        QFile probe(parser.value("plot"));
        const bool existed = probe.exists();
        // Opened for appending, so an existing file keeps its contents; a file created only by
        // this probe is removed again.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return badArgument("report", QStringLiteral("--plot: cannot write %1: %2")
                                             .arg(parser.value("plot"), probe.errorString()));
        probe.close();
        if (!existed)
            probe.remove();
    }
    // Reading and the figures come only after both plot checks passed, so a plot argument error
    // never follows printed output.
    auto selected = selectRecords("report", parser, true);
    if (const int *code = std::get_if<int>(&selected))
        return *code;
    const bool includeVirtual = parser.isSet("include-virtual");
    std::vector<MeasurementRecord> records;
    int virtualLeftOut = 0;
    for (const MeasurementRecord &record : std::get<std::vector<MeasurementRecord>>(selected)) {
        // Only virtual records that isDetermination accepts, with virtual ones counted, are
        // counted as left out; other virtual records stay in the list for isDetermination and
        // accuracyReport to judge with includeVirtual.
        if (record.isVirtual && !includeVirtual && isDetermination(record, true))
            ++virtualLeftOut;
        else
            records.push_back(record);
    }
    int used = 0;
    for (const MeasurementRecord &record : records)
        used += isDetermination(record, includeVirtual) ? 1 : 0;
    const AccuracyReport report = accuracyReport(records, includeVirtual);
    if (virtualLeftOut > 0)
        err(QStringLiteral("%1 record(s) of a virtual module (a pseudo-terminal) left out; "
                           "--include-virtual counts them")
                .arg(virtualLeftOut));
    // Neither a pass nor a fail: ExitNoData, with a JSON object of 0 measurements under --json.
    if (used == 0) {
        // Nothing to judge is neither a pass nor a fail.
        if (parser.isSet("json"))
            out(jsonLine(QJsonObject{{"measurements", 0}, {"verdict", "no data"}}));
        else
            out(QStringLiteral("no data: no stored measurement with a result and a reference matches"));
        return ExitNoData;
    }
    if (parser.isSet("json"))
        out(jsonLine(reportJson(report, used)));
    else
        std::fputs(reportText(report, used).toUtf8().constData(), stdout);
    // Flushed before drawing, so the figures are out even if writing the plot then fails.
    std::fflush(stdout);
    if (parser.isSet("plot")) {
        QString error;
        // The plot uses the same list as the figures, so left-out virtual records are not drawn
        // either.
        if (!writeBlandAltmanPlot(records, parser.value("plot"), plotSize, &error)) {
            err(error);
            return ExitBadArgument;
        }
    }
    // reportPasses decides between ExitOk and ExitNoResult.
    return reportPasses(report) ? ExitOk : ExitNoResult;
}

void setupExport(QCommandLineParser &parser)
{
    addRecordFilterOptions(parser);
    addRunOptions(parser);
    parser.addOption({"json", "One JSON object per record instead of CSV."});
}

// Writes every selected record, with or without a reference; virtual records are not left out
// here. The CSV header is written even when no record matches.
int runExport(const QCommandLineParser &parser)
{
    if (parser.isSet("runs"))
        return listRuns("export", parser, RunListing::Csv);
    if (parser.isSet("serial"))
        return badArgument("export", QStringLiteral("--serial selects unit runs: add --runs"));
    auto selected = selectRecords("export", parser, false);
    if (const int *code = std::get_if<int>(&selected))
        return *code;
    const bool json = parser.isSet("json");
    if (!json)
        out(recordCsvHeader());
    for (const MeasurementRecord &record : std::get<std::vector<MeasurementRecord>>(selected))
        out(json ? jsonLine(recordJson(record)) : recordCsvRow(record));
    return ExitOk;
}

// The order here is the order of the listing in mainHelp; findSubcommand matches a name exactly,
// case included.
const Subcommand subcommands[] = {
    {"ports", "", "List the serial ports of this machine: path, description, manufacturer, serial number.",
     setupPorts, runPorts},
    {"monitor", "PORT",
     "Print every frame the module sends, one line each with its time (ISO 8601, UTC).", setupMonitor,
     runMonitor},
    {"send", "PORT COMMAND",
     "Send one of the nine commands by name (case and dashes do not matter, e.g. query-status).",
     setupSend, runSend},
    {"measure", "PORT...",
     "Measure on every named port at once, --count times each. One row per measurement goes to standard "
     "output (CSV with a header line, or JSON lines) and into the record store. Exit code 0 only when "
     "every measurement gave a result.",
     setupMeasure, runMeasure},
    {"leak-test", "PORT",
     "Run the module's leak test and print pass or fail from its answer. A busy module (a measurement "
     "running) is not tested: that is said, exit code 1, unless --force ends the measurement first.",
     setupLeakTest, runLeakTest},
    {"report", "",
     "Criterion 1 of ISO 81060-2 over the stored measurements that have a result and a reference: per "
     "pressure n, mean difference (module - reference), SD, limits of agreement mean +- 1.96 SD, pass "
     "(|mean| <= 5 mmHg and SD <= 8 mmHg) or fail; under 255 readings, that these are figures and no "
     "validation. Where records carry a subject id, criterion 2: the SD of the per-subject mean differences "
     "against its limit. Nothing matching is \"no data\", exit code 7. With --runs, the bench test unit runs "
     "instead, one line each with its verdict.",
     setupReport, runReport},
    {"export", "",
     "Write the stored records as CSV (or JSON lines), oldest first. With --runs, the bench test unit runs "
     "instead: one CSV row per run (or its whole run record as a JSON line), with the ids of the "
     "measurements it made.",
     setupExport, runExport},
    {"run", "PLAN PORT...",
     "Run a test plan (a plan file, or the name of a shipped plan such as line-end) on every named port "
     "at once, one unit per port with its serial number from --serial in port order. One progress line "
     "per step and port goes to standard error, one result line per unit (serial, port, verdict, why) to "
     "standard output; each unit run is kept in the record store and written to the reports asked for. "
     "Ctrl-C ends the running steps, stops the modules and still writes every report, marked incomplete. "
     "Exit code 0 only when every unit passed.",
     setupRun, runRun},
};

// Returns nullptr for an unknown name; both callers in main report that as a bad argument.
const Subcommand *findSubcommand(const QString &name)
{
    for (const Subcommand &sub : subcommands) {
        if (name == QLatin1String(sub.name))
            return &sub;
    }
    return nullptr;
}

void setupParser(const Subcommand &sub, QCommandLineParser &parser)
{
    // Single-dash words are taken as long options, so "-db x" means the same as "--db x".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Added to every subcommand's parser; main checks it after parsing and prints subcommandHelp.
    parser.addOption({{"h", "help"}, "Show this help."});
    sub.setup(parser);
}

// `text` broken into lines of at most 79 characters at spaces.
QString wrapped(const QString &text)
{
    // Greedy: a word goes on the current line unless the line, a space and the word would pass 79
    // characters. A line of 75 characters followed by a 5-letter word gives 75 + 1 + 5 = 81, so
    // the word starts a new line. A single word longer than 79 is kept whole on its own line, and
    // runs of spaces collapse to one.
    QString result;
    int lineLength = 0;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (lineLength > 0 && lineLength + 1 + word.size() > 79) {
            result += QLatin1Char('\n');
            lineLength = 0;
        } else if (lineLength > 0) {
            result += QLatin1Char(' ');
            ++lineLength;
        }
        result += word;
        lineLength += word.size();
    }
    return result;
}

QString subcommandHelp(const Subcommand &sub)
{
    // A throwaway parser built by the same setupParser, only for Qt's option listing.
    QCommandLineParser parser;
    setupParser(sub, parser);
    QString options = parser.helpText();
    // Drops Qt's own usage line; the help option that setupParser always adds ensures an
    // "Options:" section is there.
    options = options.mid(options.indexOf(QLatin1String("Options:")));
    QString text = QStringLiteral("Usage: nibp-cli %1 [options]%2%3\n\n%4\n\n")
                       .arg(QLatin1String(sub.name), *sub.arguments ? QStringLiteral(" ") : QString(),
                            QLatin1String(sub.arguments), wrapped(QLatin1String(sub.description)));
    // Only send takes a command name, so only its help lists them.
    if (std::strcmp(sub.name, "send") == 0)
        text += QStringLiteral("Commands: %1.\n\n").arg(commandNames());
    // The exit codes are the same for every subcommand: listed once, in
    // "nibp-cli --help".
    return text + options + QStringLiteral("\nExit codes: see \"nibp-cli --help\".\n");
}

QString mainHelp()
{
    QString text = QStringLiteral(
        "Usage: nibp-cli SUBCOMMAND [options] [arguments]\n\n"
        "Measure, monitor and report on NIBP modules on serial lines, one or many at once,\n"
        "keeping every measurement in the record store shared with the console.\n\n"
        "Subcommands:\n");
    // trimmed drops the trailing space left when a subcommand takes no arguments.
    for (const Subcommand &sub : subcommands) {
        text += QStringLiteral("  nibp-cli %1 [options] %2").arg(QLatin1String(sub.name), QLatin1String(sub.arguments)).trimmed()
            + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n\"nibp-cli help SUBCOMMAND\" or \"nibp-cli SUBCOMMAND --help\" describes one of them.\n"
        "Serial options (--baud 9600, --data-bits 8, --parity none, --stop-bits 1,\n"
        "--flow-control none by default) are those of the console.\n\n"
        "Options:\n"
        "  -h, --help     Show this help.\n"
        "  -v, --version  Show the version.\n\n");
    return text + QLatin1String(exitCodeHelp);
}

// Only `report --plot` and `run --pdf` draw, on the offscreen platform;
// everything else runs without any GUI.
bool drawsPlot(int argc, char **argv)
{
    // Reads raw argv because the application type has to be chosen before any QCoreApplication
    // exists. Only argv[1] is taken as the subcommand.
    if (argc < 2)
        return false;
    const bool report = std::strcmp(argv[1], "report") == 0;
    const bool run = std::strcmp(argv[1], "run") == 0;
    for (int i = 2; i < argc; ++i) {
        // For report: "--plot" and "--plot=FILE" count, "--plot-size" does not, since the first
        // six characters alone would match it too.
        if (report && std::strncmp(argv[i], "--plot", 6) == 0 && std::strncmp(argv[i], "--plot-size", 11) != 0)
            return true;
        // For run: "--pdf" as its own word, or with "=" and a value.
        if (run && (std::strcmp(argv[i], "--pdf") == 0 || std::strncmp(argv[i], "--pdf=", 6) == 0))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Called before anything else, before the application object or any file is created.
    ignoreFileSizeSignal();
    std::unique_ptr<QCoreApplication> app;
    if (drawsPlot(argc, argv)) {
        // The platform variable is set before QApplication is built, so drawing works without a
        // display; every other subcommand gets a QCoreApplication with no GUI at all.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("nibp-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NIBP_VERSION));

    QStringList arguments = QCoreApplication::arguments();
    // Drops the program name; what is left is the subcommand and its arguments.
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        // With no arguments, the help goes to standard error with ExitBadArgument, unlike an
        // explicit --help, which goes to standard output with ExitOk.
        std::fputs(mainHelp().toUtf8().constData(), stderr);
        return ExitBadArgument;
    }
    const QString first = arguments.takeFirst();
    // -h, -v and their long forms are recognised only as the first argument; after a subcommand,
    // -h is that subcommand's help.
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        std::fputs(mainHelp().toUtf8().constData(), stdout);
        return ExitOk;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        std::fputs("nibp-cli " NIBP_VERSION "\n", stdout);
        return ExitOk;
    }
    // "help" alone is the main help; "help NAME" is that subcommand's help.
    if (first == QLatin1String("help")) {
        if (arguments.isEmpty()) {
            std::fputs(mainHelp().toUtf8().constData(), stdout);
            return ExitOk;
        }
        const Subcommand *sub = findSubcommand(arguments.first());
        if (!sub) {
            err(QStringLiteral("no subcommand \"%1\"; see \"nibp-cli --help\"").arg(arguments.first()));
            return ExitBadArgument;
        }
        std::fputs(subcommandHelp(*sub).toUtf8().constData(), stdout);
        return ExitOk;
    }
    const Subcommand *sub = findSubcommand(first);
    if (!sub) {
        err(QStringLiteral("no subcommand \"%1\"; see \"nibp-cli --help\"").arg(first));
        return ExitBadArgument;
    }
    QCommandLineParser parser;
    setupParser(*sub, parser);
    // QCommandLineParser::parse treats the first entry as the program name, so one is put back in
    // front of the subcommand's arguments.
    arguments.prepend(QStringLiteral("nibp-cli"));
    // Unknown options and options missing their value end here as a bad argument with Qt's
    // message.
    if (!parser.parse(arguments))
        return badArgument(sub->name, parser.errorText());
    if (parser.isSet("help")) {
        std::fputs(subcommandHelp(*sub).toUtf8().constData(), stdout);
        return ExitOk;
    }
    // Only when --db was given: a bad location is refused before the subcommand runs, so measure
    // opens no port with an unusable store.
    if (parser.optionNames().contains(QLatin1String("db"))) {
        const auto location = dbLocation(sub->name, parser);
        if (const int *code = std::get_if<int>(&location))
            return *code;
    }
    // The subcommand's result is the process exit code.
    return sub->run(parser);
}

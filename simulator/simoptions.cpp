/*
 * Declares the simulator's command-line options and turns the parsed values into SimOptions, or
 * into a single message for the first fault found. parseSimOptions parses with QCommandLineParser,
 * answers help and version first, refuses conflicting options, then reads each value through
 * Reader, which checks ranges and remembers only the first refusal. Values that depend on each
 * other are compared only after their own ranges pass, and derived settings (microsecond holds,
 * the catch-up bound, the shaping seed) are computed from the rest. simHelpText builds the help
 * from the same declarations.
 */
#include "simoptions.h"

#include "referencemeter.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

namespace {

// Shown as the description by --help. Its figures restate values set in code: 1 MiB is the line's
// queue limit, one second and 200000 frame periods are the catch-up bound below, and five lines a
// second and the regular expression are those of referencemeter.h, so they have to change
// together.
const char helpDescription[] =
    "A virtual NIBP module: answers the console's nine command frames like a real\n"
    "module, with curve restart, cuff pressure and status frames.\n"
    "\n"
    "Without --device it creates a pseudo-terminal and prints the path to open\n"
    "(the slave, e.g. /dev/pts/5) as the first line on standard output; give it\n"
    "to the console with NIBP_EXTRA_PORTS=PATH. The console may close and reopen\n"
    "the port at any time; frames sent while it is closed are lost, as on a real\n"
    "line.\n"
    "\n"
    "Manual measurement: a curve restart frame, inflation at 20 mmHg/s to 170 mmHg\n"
    "(adult) or 140 mmHg (child), or systolic + 30 when that is higher; deflation\n"
    "in steps of 8 (adult) or 6 (child) mmHg, each held for two heartbeats, with\n"
    "pulses that are largest at the mean pressure; below the diastolic pressure the\n"
    "cuff is dumped, then a status frame reports the results. End manual\n"
    "measurement and system reset dump the cuff and report \"no result\"; reset\n"
    "also returns to adult mode and to the configured error code. Adult and child\n"
    "mode change the mode for the next measurement and answer with a status frame,\n"
    "as does the status query. The leak test pumps to 250 mmHg, holds for 10 s\n"
    "(--leak-test-hold) and reports error code 0, or 2 with --leak. Calibration\n"
    "reports the cuff pressure through static levels 0, 50 ... 250 ... 50 mmHg\n"
    "(5 s each), round and round, until end calibration. The cuff is dumped at\n"
    "60 mmHg/s. Cuff pressure frames are sent only while the cuff is in use.\n"
    "Malformed command frames (bad start, end or sum byte, unknown body) are\n"
    "ignored and counted.\n"
    "\n"
    "Bench-test faults: --offset and --gain make the module read wrong\n"
    "(reading = true * gain + offset, in every cuff pressure frame); --leak-rate\n"
    "lets the pressure fall during the holds; --overpressure overshoots the\n"
    "inflation; --exhaust-seconds slows (or speeds) the dump; --stuck-valve keeps\n"
    "the cuff up after a procedure; --calibration-levels plays a plan's set points.\n"
    "--reference-port adds a reference meter with the true pressure: a second\n"
    "pseudo-terminal, its path the second line on standard output, on which it\n"
    "sends five lines a second of module time (so --speed scales them too), each\n"
    "\"P=\", the pressure in 7 characters with one decimal, \" mmHg\", CR LF, e.g.\n"
    "\"P=  150.2 mmHg\\r\\n\". The regular expression\n"
    "  ([-+]?[0-9]+(?:\\.[0-9]+)?)\\s*mmHg\n"
    "finds the reading (its first group). The meter sends from the start, whether\n"
    "the cuff is in use or not; lines sent while nothing has its port open are lost.\n"
    "\n"
    "If the console stops reading, frames are dropped once 1 MiB waits for it. If\n"
    "nibp-sim itself is held up (stopped with Ctrl-Z, say) for more than a second,\n"
    "or 200000 frame periods at high speeds, the module skips that time and goes\n"
    "on where it was (--verbose says so). A replay instead waits for a console that\n"
    "stops reading, and loses nothing.\n"
    "\n"
    "At exit (SIGINT, SIGTERM) it prints on standard error what it sent, e.g.\n"
    "\"frames sent: 1627 (cuff pressure 1625, curve restart 1, status 1)\" (a frame\n"
    "counts as sent once the line took its last byte), \"cuff pressure frames since\n"
    "the last curve restart: 1625\", the frames dropped for each reason (no reader,\n"
    "console not reading, console closed the line with frames queued, still queued\n"
    "at exit) and \"malformed command frames: 0\". Bad options are refused with a\n"
    "message; exit status 2.";

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QString::fromUtf8(helpDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    // An entry with a fourth field has a default that value() returns when the option is not
    // given; one without returns an empty string, which is why parseSimOptions checks isSet()
    // before reading systolic, overpressure and the like. An entry with only two fields is a flag.
    parser.addOptions({
        {"link", "Also make a symbolic link to the pseudo-terminal at <path>; it is removed at exit.", "path"},
        {"device", "Serve an existing serial device instead of a new pseudo-terminal.", "path"},
        {"baud", "Baud rate of --device (default 9600).", "rate", "9600"},
        {"rate", "Cuff pressure frames per second while the cuff is in use (1-1000, default 5: a whole "
                 "adult measurement, about 30 s, fits the console's 200-sample curve window). --rate 50 "
                 "shows the pulses of the waveform in detail.", "n", "5"},
        {"speed", "Run the module's clock <factor> times faster (or slower, below 1): every interval, "
                  "the frame rate included. 20 runs a measurement in under 2 s (default 1).", "factor", "1"},
        {"systolic", "Systolic pressure every measurement reports, mmHg (default: drawn for each one).", "mmHg"},
        {"mean", "Mean pressure reported, mmHg (default: diastolic + (systolic - diastolic) / 3).", "mmHg"},
        {"diastolic", "Diastolic pressure reported, mmHg (default: drawn).", "mmHg"},
        {"pulse", "Pulse rate reported, bpm (default: drawn).", "bpm"},
        {"seed", "Seed of the random source for drawn results, noise and cut points "
                 "(default: from the clock; --verbose shows it).", "n"},
        {"error-code", "Error code the module reports (0-99, default 0). Not 0: every measurement ends "
                       "with this code and \"no result\".", "n", "0"},
        {"leak", "The air path leaks: the leak test loses 2 mmHg/s and ends with error code 2."},
        {"offset", "The module reads <mmHg> too high (below 0: too low): every cuff pressure frame "
                   "reports true * gain + offset (-100 to 100, default 0).", "mmHg", "0"},
        {"gain", "The module's reading is the true pressure times <factor> (above 0, up to 10; "
                 "default 1), plus --offset.", "factor", "1"},
        {"leak-rate", "The true pressure falls at <rate> mmHg per minute while the valve holds it: "
                      "the leak test's hold, each calibration level's hold, a cuff held up by "
                      "--stuck-valve (0-600, default 0). The module's own verdict does not change "
                      "(that is --leak).", "mmHg/min", "0"},
        {"leak-test-hold", "Seconds (of module time) the leak test holds its pressure before it reports "
                           "(above 0, up to 3600; default 10). A slow --leak-rate needs a long hold to "
                           "show in whole-mmHg frames: 3 mmHg/min is 0.5 mmHg in 10 s.", "s", "10"},
        {"overpressure", "A manual measurement's inflation overshoots to <mmHg> (20-400) when that is "
                         "above its target. Above 300 mmHg the module's protection trips at the peak: "
                         "the cuff is dumped and the measurement ends with error code 7 (over-pressure), "
                         "no result. Up to 300, stepped deflation goes on from the peak as usual.", "mmHg"},
        {"exhaust-seconds", "Every dump (a measurement finished, ended or reset, the end of the leak "
                            "test or of calibration) falls linearly from the pressure p0 at the command "
                            "at max(p0 - 15, 15) / <s> mmHg/s: the cuff is below 15 mmHg <s> seconds of "
                            "module time after the command, then empties (above 0, up to 600; default: "
                            "60 mmHg/s).", "s"},
        {"stuck-valve", "The exhaust valve sticks: when a measurement, the leak test or calibration "
                        "ends, the status frame is sent but the cuff stays up (held, cuff pressure "
                        "frames still sent) until a system reset lets it out."},
        {"calibration-levels", "Calibration holds these static levels (mmHg, 0-400, comma-separated, "
                               "e.g. 0,50,100,150,200,250,300,250,200,150,100,50,0) once, in the order "
                               "given: the pressure moves to each at 25 mmHg/s and is held there for "
                               "--calibration-hold seconds from when it reaches it; the last level stays "
                               "until end calibration. Default: 0, 50 ... 250 ... 50, round and round.",
         "list"},
        {"calibration-hold", "Seconds (of module time) each calibration level is held (above 0, up to "
                             "3600; default 5).", "s", "5"},
        {"reference-port", "Also serve a reference meter with the true pressure on a second "
                           "pseudo-terminal, its path the second line on standard output (see above). "
                           "Not with --replay."},
        {"noise", "Put 0 to <n> random noise bytes before each frame (default 0). Noise bytes are "
                  "printable ASCII, never 0x01-0x03, 0x0D or 0x0F, so they never complete or fake a "
                  "frame: the console is expected to skip them.", "n", "0"},
        {"split", "Cut writes at random points inside frames; the rest of a frame follows with the next write."},
        {"burst", "Send frames <n> at a time in one write (default 1).", "n", "1"},
        {"replay", "Instead of acting as a module, play the received (rx) rows of the capture file <file> "
                   "(a session the console recorded) at their recorded times, scaled by --speed, from "
                   "the moment the console opens the line. Commands received meanwhile are logged and "
                   "ignored. A malformed file is reported with its line; exit status 2.", "file"},
        {"verbose", "Log commands, finished procedures and the line's state on standard error."},
    });
}

// Reads the options' values; the first fault wins.
class Reader
{
public:
    // Holds a reference, so the parser must outlive the Reader, as it does inside parseSimOptions.
    explicit Reader(const QCommandLineParser &parser)
        : parser(parser)
    {
    }

    // On a fault it still returns what was parsed (0 when the text is no number), so reading goes
    // on and only fault tells the caller not to use the result. Example: --rate 2000 records
    // "--rate takes a whole number from 1 to 1000, not "2000"" and returns 2000.
    int whole(const QString &name, int low, int high)
    {
        bool ok = false;
        const int value = parser.value(name).toInt(&ok);
        if (!ok || value < low || value > high)
            refuse(QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                       .arg(name).arg(low).arg(high).arg(parser.value(name)));
        return value;
    }

    // A number in [low, high], or above low when `lowExcluded`.
    double number(const QString &name, double low, double high, bool lowExcluded = false)
    {
        // With lowExcluded only the bound itself is refused: --gain 0 fails with "above 0", while
        // --gain 0.001 passes. A value out of range is returned as read; text that is no number
        // yields low once the fault is recorded.
        const std::optional<double> value = toNumber(parser.value(name));
        if (!value || *value > high || *value < low || (lowExcluded && *value == low))
            refuse(QStringLiteral("--%1 takes a number %2 %3 up to %4, not \"%5\"")
                       .arg(name, lowExcluded ? QStringLiteral("above") : QStringLiteral("from"))
                       .arg(low).arg(high).arg(parser.value(name)));
        return value.value_or(low);
    }

    std::vector<double> levels(const QString &name, double low, double high)
    {
        std::vector<double> out;
        const QString text = parser.value(name);
        // Items are split on commas and trimmed by toNumber, so "0, 50 ,100" is accepted, while an
        // empty item, as in "0,50," or an empty value, is refused as no number.
        for (const QString &item : text.split(QLatin1Char(','))) {
            const std::optional<double> value = toNumber(item);
            if (!value || *value < low || *value > high) {
                refuse(QStringLiteral("--%1 takes levels from %2 to %3 mmHg separated by commas, "
                                      "e.g. 0,50,100; \"%4\" in \"%5\" is not one")
                           .arg(name).arg(low).arg(high).arg(item.trimmed(), text));
                // The first bad item ends the reading: nothing after it is checked and no level is
                // kept.
                return {};
            }
            out.push_back(*value);
        }
        return out;
    }

    // Only the first message is kept, so a run with several bad options reports the earliest one
    // read.
    void refuse(const QString &message)
    {
        if (fault.isEmpty())
            fault = message;
    }

    QString fault;

private:
    static std::optional<double> toNumber(const QString &text)
    {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        // Infinities and NaN are refused like text that is no number, so range checks only see
        // finite values.
        if (!ok || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    const QCommandLineParser &parser;
};

} // namespace

std::variant<SimOptions, QString> parseSimOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    // Unknown options and missing values fail here; a final period is cut from the parser's
    // message so the hint joins it as one sentence, ending "; see --help".
    if (!parser.parse(arguments)) {
        QString fault = parser.errorText();
        if (fault.endsWith(QLatin1Char('.')))
            fault.chop(1);
        return fault + QStringLiteral("; see --help");
    }
    SimOptions options;
    // Help and version return before any value is read, so they work even next to options with bad
    // values.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        options.showHelp = true;
        return options;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        options.showVersion = true;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"; see --help").arg(parser.positionalArguments().first());
    if (parser.isSet("device") && parser.isSet("link"))
        return QStringLiteral("--link makes a link to a pseudo-terminal; it cannot be used with --device");
    if (parser.isSet("replay") && parser.isSet("reference-port"))
        return QStringLiteral("--reference-port reads the module's true pressure; a replay has none");

    // From here on, range faults are collected in read and returned at the two checkpoints below
    // rather than at the first bad value.
    Reader read(parser);
    options.link = parser.value("link");
    options.device = parser.value("device");
    // --baud is read only with --device, so a bad --baud without it is not refused.
    if (parser.isSet("device"))
        options.baud = read.whole("baud", 50, 4000000);
    options.verbose = parser.isSet("verbose");
    options.replay = parser.value("replay");
    options.referencePort = parser.isSet("reference-port");

    VirtualModuleOptions &module = options.module;
    module.framesPerSecond = read.whole("rate", 1, 1000);
    // Left empty when not given, which lets the module draw the value for each measurement.
    if (parser.isSet("systolic"))
        module.systolic = quint16(read.whole("systolic", 40, 260));
    if (parser.isSet("mean"))
        module.meanPressure = quint16(read.whole("mean", 20, 250));
    if (parser.isSet("diastolic"))
        module.diastolic = quint16(read.whole("diastolic", 10, 240));
    if (parser.isSet("pulse"))
        module.pulseRate = quint8(read.whole("pulse", 20, 250));
    // Range faults are returned before the cross-checks, which would otherwise compare values that
    // are out of range or 0 from unparsed text.
    if (!read.fault.isEmpty())
        return read.fault;
    // Relations are checked only between values that were both given: --systolic 120 --diastolic
    // 120 is refused, --diastolic 150 alone is not.
    if (module.systolic && module.diastolic && *module.diastolic >= *module.systolic)
        return QStringLiteral("--diastolic must be below --systolic");
    // The mean must lie strictly between: with --systolic 120 and --diastolic 80, --mean 80 or 120
    // is refused, 93 passes.
    if (module.meanPressure && ((module.systolic && *module.meanPressure >= *module.systolic)
                                || (module.diastolic && *module.meanPressure <= *module.diastolic)))
        return QStringLiteral("--mean must lie between --diastolic and --systolic");
    module.errorCode = quint8(read.whole("error-code", 0, 99));
    module.leak = parser.isSet("leak");
    module.readingOffset = read.number("offset", -100, 100);
    module.readingGain = read.number("gain", 0, 10, true);
    module.leakRateMmHgPerMin = read.number("leak-rate", 0, 600);
    if (parser.isSet("overpressure"))
        module.overpressure = read.number("overpressure", 20, 400);
    if (parser.isSet("exhaust-seconds"))
        module.exhaustSeconds = read.number("exhaust-seconds", 0, 600, true);
    module.stuckValve = parser.isSet("stuck-valve");
    if (parser.isSet("calibration-levels"))
        module.calibrationLevels = read.levels("calibration-levels", 0, 400);
    // Seconds to whole microseconds, rounded: --calibration-hold 2.5 gives 2500000.
    module.calibrationHoldUs = qint64(std::llround(read.number("calibration-hold", 0, 3600, true) * 1e6));
    module.leakTestHoldUs = qint64(std::llround(read.number("leak-test-hold", 0, 3600, true) * 1e6));
    // 200000 µs between readings, five a second.
    if (options.referencePort)
        module.referencePeriodUs = 1000000 / referenceReadingsPerSecond;

    // Drawn even when --seed is given, and then replaced; both the module and the shaping seeds
    // come from this one value.
    quint32 seed = quint32(std::random_device{}());
    if (parser.isSet("seed")) {
        bool ok = false;
        // A failed --seed goes through refuse() like the other faults; seed is then 0, but the
        // options holding it are not returned.
        seed = parser.value("seed").toUInt(&ok);
        if (!ok)
            read.refuse(QStringLiteral("--seed takes a whole number from 0 to 4294967295, not \"%1\"")
                            .arg(parser.value("seed")));
    }
    module.seed = seed;

    options.speed = read.number("speed", 0.01, 1000);
    // A stall of the process (stopped, a blocked event loop) longer than a
    // second, or than 200000 frame periods at high speeds, is skipped
    // instead of being made up for all at once: what is made up stays a
    // few megabytes whatever the pause.
    constexpr double stallBoundSeconds = 1.0;
    constexpr qint64 stallBoundFrames = 200000;
    // Example: --speed 1 --rate 5 gives min(1000000, 200000 * 200000) = 1000000 µs, one second;
    // --speed 1000 --rate 1000 gives min(1000000000, 200000 * 1000) = 200000000 µs, the frame
    // bound. 1000000 / rate is a whole-µs period, rounded down.
    module.maxCatchUpUs = std::min(qint64(stallBoundSeconds * options.speed * 1e6),
                                   stallBoundFrames * (1000000 / std::max(1, module.framesPerSecond)));

    options.shaping.noise = read.whole("noise", 0, 1000);
    options.shaping.split = parser.isSet("split");
    options.shaping.burst = read.whole("burst", 1, 1000);
    // A fixed mask keeps the two streams apart, yet both stay reproducible from one --seed.
    options.shaping.seed = seed ^ 0x5eed5eedu; // cuts and noise do not change the results drawn

    // Faults of every value read after the first checkpoint surface here, including --speed,
    // --noise and --burst.
    if (!read.fault.isEmpty())
        return read.fault;
    return options;
}

QString simHelpText()
{
    // A parser of its own, with the same declarations, so the text matches what parseSimOptions
    // accepts.
    QCommandLineParser parser;
    addOptions(parser);
    // Qt names the program by the path it was started with.
    QString text = parser.helpText();
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    // Replaces the first line up to its newline, or the whole text when it has none.
    text.replace(0, lineEnd < 0 ? text.size() : lineEnd, QStringLiteral("Usage: nibp-sim [options]"));
    return text;
}

// The nibp-sim program: its options as parseSimOptions() reads them, its
// --help, bad options refused with exit status 2, and the reference meter
// on its second pseudo-terminal next to a module with faults, end to end.

#include "commandtable.h"
#include "framedescription.h"
#include "rawterminal.h"
#include "referencemeter.h"
#include "simoptions.h"
#include "simprocess.h"
#include "streamdecoder.h"
#include "testframes.h"

#include <QtTest>

namespace {

// The fields of the options the table below looks at, as one line.
QString summary(const SimOptions &o)
{
    // Help and version short-circuit the summary, so rows that ask for them match a single word
    // and the fault settings are not compared.
    if (o.showHelp)
        return QStringLiteral("help");
    if (o.showVersion)
        return QStringLiteral("version");
    // The module faults sit in the nested module options, while the reference port and speed are
    // read from SimOptions itself.
    const VirtualModuleOptions &m = o.module;
    QStringList levels;
    // Levels keep the order given, so "12.5, 0" stays 12.5,0. An empty list prints "-", which lets
    // the defaults row tell "no levels" apart from a level of 0.
    for (double level : m.calibrationLevels)
        levels << QString::number(level);
    // The field order and spelling here must match every expected string in parseOptions_data.
    // Unset optionals print "-". Doubles go through QString::arg, so 1.01 prints as "1.01" and 2.0
    // as "2".
    return QStringLiteral("offset=%1 gain=%2 leak-rate=%3 overpressure=%4 exhaust=%5 stuck=%6 levels=%7 "
                          "hold=%8 reference=%9 period=%10 speed=%11 leak-hold=%12")
        .arg(m.readingOffset)
        .arg(m.readingGain)
        .arg(m.leakRateMmHgPerMin)
        .arg(m.overpressure ? QString::number(*m.overpressure) : QStringLiteral("-"))
        .arg(m.exhaustSeconds ? QString::number(*m.exhaustSeconds) : QStringLiteral("-"))
        .arg(int(m.stuckValve))
        .arg(levels.isEmpty() ? QStringLiteral("-") : levels.join(QLatin1Char(',')))
        .arg(m.calibrationHoldUs)
        .arg(int(o.referencePort))
        .arg(m.referencePeriodUs)
        .arg(o.speed)
        .arg(m.leakTestHoldUs);
}

} // namespace

// Runs parseSimOptions() in-process for the option table, and the built program as a child process
// through SimProcess for help, refusals and the pseudo-terminal runs.
class TestSimProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parseOptions_data();
    void parseOptions();
    void helpNamesTheProgram();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();
    void referencePortSendsTheTruePressure();
    void stuckValveThenTimedExhaust();
};

void TestSimProgram::initTestCase()
{
    // Failing here stops the whole run at once, instead of letting each process test fail on its
    // own.
    QVERIFY2(SimProcess::available(), "nibp-sim is built next to the tests");
}

void TestSimProgram::parseOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Error rows are compared by prefix only, so a row may give just the start of the parser's
    // message.
    QTest::addColumn<QString>("expected"); // the summary, or "error: " and part of the message

    // Holds and periods are in microseconds: hold=5000000 is 5 s and leak-hold=10000000 is 10 s.
    // Period is 0 while the reference port is off.
    const QString defaults = QStringLiteral(
        "offset=0 gain=1 leak-rate=0 overpressure=- exhaust=- stuck=0 levels=- hold=5000000 reference=0 period=0 speed=1 "
        "leak-hold=10000000");
    QTest::newRow("defaults") << QStringList{} << defaults;
    QTest::newRow("help") << QStringList{"--help"} << "help";
    QTest::newRow("help, short") << QStringList{"-h"} << "help";
    QTest::newRow("help with Qt's options") << QStringList{"--help-all"} << "help";
    QTest::newRow("version") << QStringList{"--version"} << "version";
    // --calibration-hold 2.5 becomes hold=2500000 and --leak-test-hold 120 becomes 120000000.
    // --reference-port alone switches period from 0 to 200000 µs, i.e. 5 readings a second, with
    // no period option given.
    QTest::newRow("every fault")
        << QStringList{"--offset", "2", "--gain", "1.01", "--leak-rate", "3", "--overpressure", "320",
                       "--exhaust-seconds", "14", "--stuck-valve", "--calibration-levels",
                       "0,50,100,150,200,250,300,250,200,150,100,50,0", "--calibration-hold", "2.5",
                       "--reference-port", "--speed", "4", "--leak-test-hold", "120"}
        << "offset=2 gain=1.01 leak-rate=3 overpressure=320 exhaust=14 stuck=1 "
           "levels=0,50,100,150,200,250,300,250,200,150,100,50,0 hold=2500000 reference=1 period=200000 speed=4 "
           "leak-hold=120000000";
    // The leading space in " 12.5" is accepted and the levels stay in the order given, not sorted.
    QTest::newRow("negative offset, small gain, decimal levels")
        << QStringList{"--offset", "-4.5", "--gain", "0.5", "--calibration-levels", " 12.5, 0"}
        << "offset=-4.5 gain=0.5 leak-rate=0 overpressure=- exhaust=- stuck=0 levels=12.5,0 hold=5000000 "
           "reference=0 period=0 speed=1 leak-hold=10000000";

    QTest::newRow("gain 0") << QStringList{"--gain", "0"} << "error: --gain takes a number above 0 up to 10, not \"0\"";
    // A negative value, a non-number and "inf" all get the same message prefix as 0.
    QTest::newRow("gain below 0") << QStringList{"--gain", "-1"} << "error: --gain takes a number above 0";
    QTest::newRow("gain not a number") << QStringList{"--gain", "x1"} << "error: --gain takes a number above 0";
    QTest::newRow("gain infinite") << QStringList{"--gain", "inf"} << "error: --gain takes a number above 0";
    QTest::newRow("offset too large") << QStringList{"--offset", "101"}
                                      << "error: --offset takes a number from -100 up to 100, not \"101\"";
    QTest::newRow("leak rate below 0") << QStringList{"--leak-rate", "-1"} << "error: --leak-rate takes a number from 0";
    QTest::newRow("exhaust below 0") << QStringList{"--exhaust-seconds", "-2"}
                                     << "error: --exhaust-seconds takes a number above 0 up to 600, not \"-2\"";
    QTest::newRow("exhaust 0") << QStringList{"--exhaust-seconds", "0"} << "error: --exhaust-seconds takes a number above 0";
    QTest::newRow("leak test hold 0") << QStringList{"--leak-test-hold", "0"}
                                      << "error: --leak-test-hold takes a number above 0 up to 3600, not \"0\"";
    QTest::newRow("hold below 0") << QStringList{"--calibration-hold", "-5"} << "error: --calibration-hold takes a number above 0";
    QTest::newRow("overpressure too low") << QStringList{"--overpressure", "10"}
                                          << "error: --overpressure takes a number from 20 up to 400";
    QTest::newRow("overpressure nan") << QStringList{"--overpressure", "nan"} << "error: --overpressure takes a number";
    // An empty entry between two commas is quoted back as "" together with the whole argument.
    QTest::newRow("empty level") << QStringList{"--calibration-levels", "0,,50"}
                                 << "error: --calibration-levels takes levels from 0 to 400 mmHg separated by commas, "
                                    "e.g. 0,50,100; \"\" in \"0,,50\" is not one";
    QTest::newRow("negative level") << QStringList{"--calibration-levels", "0,50,-10"}
                                    << "error: --calibration-levels takes levels from 0 to 400 mmHg separated by commas, "
                                       "e.g. 0,50,100; \"-10\" in \"0,50,-10\" is not one";
    // An empty argument is refused outright rather than read as no levels.
    QTest::newRow("no levels") << QStringList{"--calibration-levels", ""} << "error: --calibration-levels takes levels";
    QTest::newRow("semicolons") << QStringList{"--calibration-levels", "0;50"}
                                << "error: --calibration-levels takes levels from 0 to 400 mmHg separated by commas";
    // The two options are refused together, whatever their order relative to the file name.
    QTest::newRow("reference port and replay") << QStringList{"--reference-port", "--replay", "x.csv"}
                                               << "error: --reference-port reads the module's true pressure; a replay has none";
    // A misspelt long option is not matched to a near name such as --leak-rate.
    QTest::newRow("unknown option") << QStringList{"--leak-rates", "3"} << "error: Unknown option 'leak-rates'; see --help";
    QTest::newRow("missing value") << QStringList{"--gain"} << "error: Missing value after '--gain'; see --help";
    QTest::newRow("speed 0") << QStringList{"--speed", "0"} << "error: --speed takes a number from 0.01 up to 1000";
    // A bare positional argument is refused, not taken as a value.
    QTest::newRow("stray argument") << QStringList{"3"} << "error: unexpected argument \"3\"; see --help";
}

void TestSimProgram::parseOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    // The parser gets a full argument list whose first element is the program name, as it would
    // from argv.
    arguments.prepend(QStringLiteral("nibp-sim"));
    const std::variant<SimOptions, QString> parsed = parseSimOptions(arguments);
    // mid(7) drops the seven characters of "error: " and leaves the part the message must start
    // with.
    if (expected.startsWith(QLatin1String("error: "))) {
        QVERIFY2(std::holds_alternative<QString>(parsed), "accepted");
        const QString message = std::get<QString>(parsed);
        QVERIFY2(message.startsWith(expected.mid(7)), qPrintable(message));
    } else {
        // get_if gives the refusal text when there is one, so a wrongly refused row fails showing
        // the parser's own reason.
        const QString *refused = std::get_if<QString>(&parsed);
        QVERIFY2(!refused, qPrintable(refused ? *refused : QString()));
        QCOMPARE(summary(std::get<SimOptions>(parsed)), expected);
    }
}

void TestSimProgram::helpNamesTheProgram()
{
    SimProcess sim;
    // start() returns the first line the program writes to standard output, which for --help is
    // the usage line.
    QCOMPARE(sim.start({"--help"}), QStringLiteral("Usage: nibp-sim [options]"));
    // The result of the wait is ignored, and the state is checked on the next line instead.
    sim.process().waitForFinished(10000); // false when it has already ended
    QCOMPARE(sim.process().state(), QProcess::NotRunning);
    QCOMPARE(sim.process().exitCode(), 0);
    const QString help = simHelpText();
    QCOMPARE(help.section(QLatin1Char('\n'), 0, 0), QStringLiteral("Usage: nibp-sim [options]"));
    // start() has already consumed the first line, so the rest of standard output must equal the
    // help text after its first newline, byte for byte.
    QCOMPARE(QString::fromLocal8Bit(sim.process().readAllStandardOutput()), help.mid(help.indexOf(QLatin1Char('\n')) + 1));
    for (const char *option : {"--offset", "--gain", "--leak-rate", "--overpressure", "--exhaust-seconds",
                               "--stuck-valve", "--calibration-levels", "--calibration-hold", "--reference-port"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // The help must document both the reference line pattern and a literal example line.
    QVERIFY(help.contains(QLatin1String(referenceLinePattern)));
    QVERIFY(help.contains(QLatin1String("\"P=  150.2 mmHg\\r\\n\"")));
}

void TestSimProgram::programRefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Each message is matched by contains(), so only a distinctive part of it is listed.
    QTest::newRow("gain 0") << QStringList{"--gain", "0"} << "--gain takes a number above 0 up to 10, not \"0\"";
    QTest::newRow("negative exhaust") << QStringList{"--exhaust-seconds", "-1"} << "--exhaust-seconds takes a number above 0";
    QTest::newRow("bad level") << QStringList{"--calibration-levels", "0,fifty"} << "\"fifty\" in \"0,fifty\" is not one";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'; see --help";
}

// Refused before anything is served: no path on standard output, the
// reason on standard error, exit status 2.
void TestSimProgram::programRefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    SimProcess sim;
    // An empty first line shows that nothing, not even a module path, was printed before the
    // refusal.
    QCOMPARE(sim.start(arguments), QString());
    sim.process().waitForFinished(10000); // false when it has already ended
    QCOMPARE(sim.process().state(), QProcess::NotRunning);
    // NormalExit separates a deliberate exit status from a crash that also leaves a nonzero code.
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 2);
    const QString error = QString::fromUtf8(sim.process().readAllStandardError());
    // The reason must carry the "nibp-sim: " prefix before the message.
    QVERIFY2(error.startsWith(QLatin1String("nibp-sim: ")) && error.contains(message), qPrintable(error));
}

// A module with an offset and a gain holds 150 mmHg in calibration: its
// frames read 153.5 +- 0.5, the reference meter 150.0, five lines a second
// of module time, each found by the documented pattern.
void TestSimProgram::referencePortSendsTheTruePressure()
{
    // At speed 4, module time runs four times faster than wall time, so 6 s of module time is 1.5
    // s on the clock.
    constexpr int speed = 4;
    SimProcess sim;
    const QString modulePath = sim.start({"--reference-port", "--calibration-levels", "150", "--offset", "2", "--gain",
                                          "1.01", "--rate", "5", "--speed", QString::number(speed)});
    QVERIFY(!modulePath.isEmpty());
    // The meter is served on the second pseudo-terminal, which must be a separate device from the
    // module's.
    const QString referencePath = sim.meterPath();
    QVERIFY2(referencePath.startsWith(QLatin1String("/dev/")) && referencePath != modulePath, qPrintable(referencePath));

    RawTerminal module(modulePath);
    RawTerminal reference(referencePath);
    QVERIFY(module.isOpen() && reference.isOpen());

    const QRegularExpression pattern(QString::fromLatin1(referenceLinePattern));
    // Stricter than the documented pattern: exactly "P=", five digits or spaces, a dot, one digit,
    // " mmHg" and CRLF, as in "P=  150.2 mmHg\r\n". A line must pass both expressions to count.
    const QRegularExpression wholeLine(QStringLiteral("^P=[ 0-9]{5}\\.[0-9] mmHg\r\n$"));
    QByteArray pending;
    QList<double> readings;
    int badLines = 0;
    // Partial lines stay in pending between calls until their newline arrives. The returned total
    // reading count is what the QTRY conditions poll.
    const auto readReference = [&] {
        pending += reference.read();
        for (int end; (end = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromLatin1(pending.left(end + 1));
            pending.remove(0, end + 1);
            const QRegularExpressionMatch match = pattern.match(line);
            if (!wholeLine.match(line).hasMatch() || !match.hasMatch())
                ++badLines;
            else
                readings << match.captured(1).toDouble();
        }
        return readings.size();
    };

    // Standby: the meter reads 0.
    QTRY_VERIFY_WITH_TIMEOUT(readReference() >= 3, 10000);
    // Before any command the module is in standby, so the meter's latest reading is 0.
    QCOMPARE(readings.last(), 0.0);

    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    QVERIFY(module.write(commandFrameBytes(NibpCommand::StartCalibration)));
    // Returns -1 until a frame arrives, so a pressure condition cannot pass on an empty list.
    const auto lastFrame = [&] {
        decoder.feed(module.read(), frames);
        return frames.empty() ? -1 : frames.back().cuffPressure;
    };
    // 150 mmHg at 25 mmHg/s is 6 s of module time away.
    QTRY_VERIFY_WITH_TIMEOUT(readReference() > 0 && readings.last() == 150.0, 20000);
    // The frames show the offset and gain on top of the true 150: 150 × 1.01 + 2 = 153.5.
    QTRY_VERIFY_WITH_TIMEOUT(lastFrame() >= 153, 10000);

    // 60 readings at 5 a second of module time: 3 s at speed 4.
    readReference();
    const int before = readings.size();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(readReference() >= before + 60, 20000);
    const double seconds = double(clock.elapsed()) / 1000;
    // At 5 readings a second and speed 4, this is 60 / 20 = 3 s. Half a second either way is
    // allowed for scheduling.
    const double expected = 60.0 / (referenceReadingsPerSecond * speed);
    QVERIFY2(std::abs(seconds - expected) <= 0.5,
             qPrintable(QStringLiteral("60 readings took %1 s, expected %2 s").arg(seconds).arg(expected)));
    for (int i = before; i < readings.size(); ++i)
        QCOMPARE(readings[i], 150.0);
    QCOMPARE(badLines, 0);

    // Decodes whatever frames are left before the plateau is checked.
    lastFrame();
    int plateau = 0;
    // Only pressure frames at or above 150 are checked, which skips the ramp up from 0.
    for (const DecodedFrame &f : frames) {
        if (f.type != DecodedFrame::CuffPressure || f.cuffPressure < 150)
            continue;
        QVERIFY2(std::abs(f.cuffPressure - 153.5) <= 0.5, qPrintable(QString::number(f.cuffPressure)));
        ++plateau;
    }
    QVERIFY2(plateau >= 10, qPrintable(QString::number(plateau)));

    // stop() ends the program and returns its report, which must mention how many reference lines
    // were queued.
    const QString report = sim.stop();
    QVERIFY2(report.contains(QLatin1String("reference lines queued: ")), qPrintable(report));
}

// The program with a stuck valve and a 14 s exhaust, counted in frames
// (50 a second of module time) so the machine's pace does not matter:
// calibration ended at 280 mmHg leaves the cuff up; a reset lets it below
// 15 mmHg 14 s (700 frames) later.
void TestSimProgram::stuckValveThenTimedExhaust()
{
    SimProcess sim;
    const QString modulePath = sim.start({"--stuck-valve", "--exhaust-seconds", "14", "--calibration-levels", "280",
                                          "--rate", "50", "--speed", "20"});
    QVERIFY(!modulePath.isEmpty());
    RawTerminal module(modulePath);
    QVERIFY(module.isOpen());
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    const auto readFrames = [&] {
        decoder.feed(module.read(), frames);
        return frames.size();
    };
    // Describes the newest frame, or "-" when none has been decoded yet.
    const auto last = [&] { return frames.empty() ? QStringLiteral("-") : describeFrame(frames.back()); };

    QVERIFY(module.write(commandFrameBytes(NibpCommand::StartCalibration)));
    // Calibration to the single level 280 must show as a pressure frame "P280".
    QTRY_VERIFY_WITH_TIMEOUT(readFrames() > 0 && last() == QLatin1String("P280"), 20000);
    QVERIFY(module.write(commandFrameBytes(NibpCommand::EndCalibration)));
    const auto isStatus = [](const DecodedFrame &f) { return f.type == DecodedFrame::Status; };
    QTRY_VERIFY_WITH_TIMEOUT(readFrames() > 0 && std::any_of(frames.begin(), frames.end(), isStatus), 10000);
    // Index of the first status frame; the frames before it are the calibration ramp.
    const std::size_t status = std::size_t(std::find_if(frames.begin(), frames.end(), isStatus) - frames.begin());
    QCOMPARE(describeFrame(frames[status]), QStringLiteral("S:m0,e0,-"));

    // Still up: 100 frames (2 s of module time) at 280.
    QTRY_VERIFY_WITH_TIMEOUT(readFrames() >= status + 101, 10000);
    // Each of those frames must still read 280: ending calibration did not let the cuff down.
    for (std::size_t i = status + 1; i < frames.size(); ++i)
        QCOMPARE(describeFrame(frames[i]), QStringLiteral("P280"));

    QVERIFY(module.write(commandFrameBytes(NibpCommand::SystemReset)));
    // The run is over once the newest frame is a status after the reset.
    QTRY_VERIFY_WITH_TIMEOUT(readFrames() > 0 && isStatus(frames.back()), 20000);
    QCOMPARE(last(), QStringLiteral("S:m0,e0,-"));
    std::size_t lastHeld = 0;
    std::size_t firstBelow = 0;
    // Scans from just after the first status: lastHeld is the last frame still at 280 and
    // firstBelow the first pressure frame under 15. The scan stops at firstBelow, which is never 0
    // there because it starts past status.
    for (std::size_t i = status + 1; i < frames.size() && !firstBelow; ++i) {
        if (frames[i].cuffPressure == 280)
            lastHeld = i;
        else if (frames[i].type == DecodedFrame::CuffPressure && frames[i].cuffPressure < 15)
            firstBelow = i;
    }
    // 14 s × 50 = 700 frames, ±5. If no frame fell below 15, firstBelow stays 0 and the unsigned
    // difference wraps to a huge value, so the check fails.
    QVERIFY2(firstBelow - lastHeld >= 695 && firstBelow - lastHeld <= 705,
             qPrintable(QStringLiteral("%1 frames from 280 mmHg to below 15").arg(firstBelow - lastHeld)));
    // The last pressure frame, just before the closing status, must read 0.
    QCOMPARE(frames[frames.size() - 2].cuffPressure, 0);
}

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"

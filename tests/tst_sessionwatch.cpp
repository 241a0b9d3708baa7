// The live watches of a port session, fed with scripted commands and frames
// at given times: the safety watch, the no-answer watchdog, the phase.

#include "answerwatchdog.h"
#include "commandtexts.h"
#include "safetylimits.h"
#include "safetywatch.h"
#include "sessionphase.h"

#include <QSettings>
#include <QtTest>

#include <cmath>

namespace {

// One step of a script: "<seconds> <event> [arguments]", steps separated
// by ';'. Events: the commands (start, end, reset, query, adult, child,
// leak, cal, endcal), the frames "p <mmHg>", "restart", "status <error>
// [<sys> <mean> <dia> <pulse>]", and "tick" (time passes).
struct Step
{
    // Time of the step in microseconds, from the seconds word rounded to the nearest microsecond:
    // "181.5" gives 181500000.
    qint64 micros = 0;
    // Set only for a command word. A step with neither this nor a frame is a tick, which only lets
    // time pass.
    std::optional<NibpCommand> command;
    std::optional<DecodedFrame> frame;
};

// Builds the steps in script order without sorting, so scripts must list ascending times. An
// unknown event word stops the whole run through qFatal, so a mistyped data row cannot pass as a
// tick.
std::vector<Step> parse(const QString &script)
{
    // Maps each script word to its command. It is built once and shared by every call, including
    // play()'s lookup of "noanswer" commands.
    static const QHash<QString, NibpCommand> commands = {
        {"start", NibpCommand::StartManualMeasurement}, {"end", NibpCommand::EndManualMeasurement},
        {"reset", NibpCommand::SystemReset},            {"query", NibpCommand::QueryStatus},
        {"adult", NibpCommand::AdultMode},              {"child", NibpCommand::ChildMode},
        {"leak", NibpCommand::StartLeakTest},           {"cal", NibpCommand::StartCalibration},
        {"endcal", NibpCommand::EndCalibration},
    };
    std::vector<Step> steps;
    // SkipEmptyParts lets a script end in ';', as every hold() script does, and lets hold() output
    // be joined directly to other steps.
    for (const QString &part : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // simplified() collapses the space after each ';' and any runs of blanks, so the split
        // gives exactly one word per field.
        const QStringList words = part.simplified().split(QLatin1Char(' '));
        Step step;
        step.micros = qint64(std::llround(words.at(0).toDouble() * 1e6));
        // value(1) gives an empty string when the part holds only a time. That matches no event
        // and reaches qFatal.
        const QString what = words.value(1);
        if (commands.contains(what)) {
            step.command = commands.value(what);
        } else if (what == QLatin1String("p")) {
            DecodedFrame f;
            f.type = DecodedFrame::CuffPressure;
            // A missing or non-numeric pressure word reads as 0 mmHg.
            f.cuffPressure = quint16(words.value(2).toInt());
            step.frame = f;
        } else if (what == QLatin1String("restart")) {
            DecodedFrame f;
            f.type = DecodedFrame::CurveRestart;
            step.frame = f;
        } else if (what == QLatin1String("status")) {
            DecodedFrame f;
            f.type = DecodedFrame::Status;
            f.errorCode = quint8(words.value(2).toInt());
            // Fewer than seven words means no figures. "5.2 status 0" (three words) is a status
            // without a result, while "5 status 0 120 93 80 72" carries systolic 120, mean 93,
            // diastolic 80 and pulse 72.
            f.noResult = words.size() < 7;
            if (!f.noResult) {
                f.systolic = quint16(words.at(3).toInt());
                f.meanPressure = quint16(words.at(4).toInt());
                f.diastolic = quint16(words.at(5).toInt());
                f.pulseRate = quint8(words.at(6).toInt());
            }
            step.frame = f;
        } else if (what != QLatin1String("tick")) {
            qFatal("unknown step \"%s\"", qPrintable(part));
        }
        // Ticks are kept too, so the tests that call timePassed on them see the time move.
        steps.push_back(step);
    }
    return steps;
}

// "t 0; p 20" for a pressure held from `from` to `to` seconds at `mmHg`,
// one sample every `every` seconds, falling by `perMinute`.
QString hold(double from, double to, double mmHg, double every = 0.5, double perMinute = 0)
{
    // The 1e-9 slack keeps the `to` endpoint despite rounding drift in t. hold(1, 4, 250) gives
    // the seven samples 1, 1.5 … 4, and hold(1, 70, 250, 0.5, 3) ends at 250 − 3·69/60 = 246.55,
    // rounded to 247.
    QString script;
    for (double t = from; t <= to + 1e-9; t += every)
        script += QStringLiteral("%1 p %2;").arg(t).arg(std::lround(mmHg - perMinute * (t - from) / 60));
    return script;
}

// Feeds `script` to `phase` and returns the time of its last step.
// "noanswer <command>" is not a step of parse(): the watchdog's report.
qint64 play(SessionPhase &phase, const QString &script)
{
    // Time of the last step seen, returned so phase() can ask for the text at the moment the
    // script ends.
    qint64 last = 0;
    for (const QString &part : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = part.simplified().split(QLatin1Char(' '));
        if (words.value(1) == QLatin1String("noanswer")) {
            const qint64 micros = qint64(std::llround(words.at(0).toDouble() * 1e6));
            // Reuses parse() to turn the command word into its NibpCommand by parsing it as a step
            // at time 0.
            const NibpCommand command = parse("0 " + words.at(2)).front().command.value();
            phase.noAnswer(micros, command);
            last = micros;
            continue;
        }
        // Each part here holds one step, so front() is that step.
        const Step step = parse(part).front();
        if (step.command)
            phase.commandSent(step.micros, *step.command);
        else if (step.frame)
            phase.frameReceived(step.micros, *step.frame);
        // Ticks call nothing on the phase but still move the returned time forward.
        last = step.micros;
    }
    return last;
}

} // namespace

class TestSessionWatch : public QObject
{
    Q_OBJECT

private slots:
    void safetyWatch_data();
    void safetyWatch();
    void alarmsOnceEach();
    void longSessionKeepsTheLatestOnly();
    void answerWatchdog_data();
    void answerWatchdog();
    void answerCleared();
    void phase_data();
    void phase();
    void stopCommand_data();
    void stopCommand();
    void lastReadingAfterLoss();
    void figures_data();
    void figures();
    void limitsSetting();
};

// Expected alarms list the step time in seconds through figureText, followed by the alarm's own
// text.
void TestSessionWatch::safetyWatch_data()
{
    QTest::addColumn<QString>("script");
    // Overpressure in mmHg, then the inflation and exhaust limits in seconds.
    QTest::addColumn<QString>("limits"); // "pressure inflation exhaust"
    QTest::addColumn<QStringList>("alarms"); // "<seconds>: text"

    // Only the first frame above 300 raises an alarm. 330 at 2 s raises nothing more in the same
    // inflation.
    QTest::newRow("overpressure at the crossing frame")
        << "0 start; 0.1 restart; 0.5 p 200; 1 p 299; 1.5 p 320; 2 p 330" << "300 180 10"
        << QStringList{"1.5: 袖带压 320 mmHg 超过上限 300 mmHg"};
    // A sample equal to the limit is not above it.
    QTest::newRow("at the limit is no overpressure")
        << "0 start; 0.5 p 200; 1 p 300; 1.5 p 100; 2 p 0" << "300 180 10" << QStringList{};
    QTest::newRow("lower limit from the settings")
        << "0.5 p 200; 1 p 251" << "250 180 10" << QStringList{"1: 袖带压 251 mmHg 超过上限 250 mmHg"};
    // Inflated from 1 s. At the 181 tick that is 180 s, which is not over the limit; at 181.5 it
    // is 180.5 s.
    QTest::newRow("cuff held up past the inflation limit")
        << "0 start; 1 p 100; 100 p 100; 181 tick; 181.5 tick; 200 tick" << "300 180 10"
        << QStringList{"181.5: 袖带压高于 15 mmHg 已 180.5 s，超过上限 180 s"};
    // During a calibration the inflation time raises nothing, but overpressure is still judged:
    // 320 at 250 s.
    QTest::newRow("a calibration held long is no inflation alarm")
        << "0 cal; 1 p 150; 100 p 150; 181.5 tick; 200 p 0; 210 p 150; 250 p 320; 400 tick" << "300 180 10"
        << QStringList{"250: 袖带压 320 mmHg 超过上限 300 mmHg"};
    // Inflation counts again from the first sample after the new start: 392 − 211 = 181 s.
    QTest::newRow("after the calibration the inflation time is watched again")
        << "0 cal; 1 p 150; 200 tick; 201 endcal; 202 p 10; 210 start; 211 p 100; 392 tick" << "300 180 10"
        << QStringList{"392: 袖带压高于 15 mmHg 已 181 s，超过上限 180 s"};
    // The reset at 200 s starts the exhaust wait: 211 − 200 = 11 s, over 10.
    QTest::newRow("cuff left up after a calibration's reset is an exhaust alarm")
        << "0 cal; 1 p 150; 200 reset; 201 p 150; 211 tick" << "300 180 10"
        << QStringList{"211: 结束后 11 s 袖带压仍为 150 mmHg，未降至 15 mmHg"};
    // The 15 mmHg sample at 2 s starts the count and 14 does not: 7.5 − 2 = 5.5 s, over 5.
    QTest::newRow("inflation time counts from the first inflated sample")
        << "0 start; 1 p 14; 2 p 15; 7.5 tick" << "300 5 10"
        << QStringList{"7.5: 袖带压高于 15 mmHg 已 5.5 s，超过上限 5 s"};
    QTest::newRow("deflated in time")
        << "0 start; 1 p 100; 170 p 10; 400 tick" << "300 180 10" << QStringList{};
    // The exhaust wait counts from the end command, not from the last high sample: 15.5 − 5 = 10.5
    // s.
    QTest::newRow("cuff not let down after the end command")
        << "0 start; 1 p 120; 5 end; 6 p 120; 15.5 tick" << "300 180 10"
        << QStringList{"15.5: 结束后 10.5 s 袖带压仍为 120 mmHg，未降至 15 mmHg"};
    // A reset starts the exhaust wait even with no start command before it: 13 − 2 = 11 s.
    QTest::newRow("cuff not let down after a reset")
        << "1 p 90; 2 reset; 3 p 80; 13 tick" << "300 180 10"
        << QStringList{"13: 结束后 11 s 袖带压仍为 80 mmHg，未降至 15 mmHg"};
    // A status frame carrying results ends the measurement, so the wait counts from 5 s: 16 − 5 =
    // 11 s.
    QTest::newRow("cuff not let down after the module's end")
        << "0 start; 1 p 150; 5 status 0 120 93 80 72; 5.5 p 140; 16 tick" << "300 180 10"
        << QStringList{"16: 结束后 11 s 袖带压仍为 140 mmHg，未降至 15 mmHg"};
    QTest::newRow("let down in time after the end")
        << "0 start; 1 p 120; 5 end; 6 p 60; 9 p 14; 30 tick" << "300 180 10" << QStringList{};
    // The status after the query is taken as the query's answer and ends nothing. The phase row
    // "no result" shows the same frame, without a query, ending a measurement.
    QTest::newRow("a status answer ends nothing")
        << "0 start; 1 p 120; 5 query; 5.2 status 0; 5.5 p 120; 16 tick" << "300 180 10" << QStringList{};
    // Already empty when the end is sent, so no exhaust wait is timed.
    QTest::newRow("empty cuff at the end is not timed")
        << "0 start; 1 p 120; 4 p 0; 5 end; 30 tick" << "300 180 10" << QStringList{};
}

void TestSessionWatch::safetyWatch()
{
    QFETCH(QString, script);
    QFETCH(QString, limits);
    QFETCH(QStringList, alarms);

    const QStringList l = limits.split(QLatin1Char(' '));
    SafetyLimits config;
    config.overpressure = l.at(0).toDouble();
    config.inflationTime = l.at(1).toDouble();
    config.exhaustTime = l.at(2).toDouble();
    // Fields not set from the row keep their SafetyLimits defaults.
    SafetyWatch watch(config);
    QStringList raised;
    for (const Step &step : parse(script)) {
        SafetyAlarms found;
        if (step.command)
            found = watch.commandSent(step.micros, *step.command);
        else if (step.frame)
            found = watch.frameReceived(step.micros, *step.frame);
        else
            found = watch.timePassed(step.micros);
        for (const SafetyAlarm &a : found) {
            // Each alarm must carry the time of the step that raised it, not a later one.
            QCOMPARE(a.micros, step.micros);
            raised << QStringLiteral("%1: %2").arg(figureText(a.micros / 1e6), a.text());
        }
    }
    QCOMPARE(raised, alarms);
}

void TestSessionWatch::alarmsOnceEach()
{
    // Every frame above the limit, every tick past it: one alarm of each
    // kind per inflation, and again for the next inflation.
    SafetyLimits config;
    config.inflationTime = 3;
    SafetyWatch watch(config);
    int overpressure = 0, inflation = 0;
    // Two inflations separated by the 0 mmHg sample at 10.5 s. The expected counts require 310 and
    // 305 to be above the default overpressure limit.
    QString script = hold(0, 10, 310) + "10.5 p 0;" + hold(11, 15, 305);
    for (const Step &step : parse(script)) {
        // Every step of this script is a pressure frame, so the frame is always set.
        SafetyAlarms found = watch.frameReceived(step.micros, *step.frame);
        // A tick 0.1 s after each frame lets the 3 s inflation limit pass inside both holds: 10 s
        // for the first, and 11 to 15.1 s for the second.
        const SafetyAlarms ticked = watch.timePassed(step.micros + 100000);
        found.insert(found.end(), ticked.begin(), ticked.end());
        for (const SafetyAlarm &a : found) {
            overpressure += a.kind == SafetyAlarm::Overpressure;
            inflation += a.kind == SafetyAlarm::InflationTooLong;
        }
    }
    QCOMPARE(overpressure, 2);
    QCOMPARE(inflation, 2);
}

// A session of many thousand inflations and exhausts (a module cycling for
// days, a flood of frames) holds the latest of each only, and the watch
// still judges the next one.
void TestSessionWatch::longSessionKeepsTheLatestOnly()
{
    SafetyLimits config;
    config.inflationTime = 3;
    SafetyWatch watch(config);
    qint64 micros = 0;
    // Each call moves the clock 10 ms before feeding the frame, so times strictly increase.
    const auto frame = [&watch, &micros](int mmHg) {
        DecodedFrame f;
        f.type = DecodedFrame::CuffPressure;
        f.cuffPressure = quint16(mmHg);
        micros += 10000;
        return watch.frameReceived(micros, f);
    };
    // 20000 cycles of six frames and one end command, about 1200 s of session time. Each inflation
    // lasts about 40 ms and each exhaust reaches 5 mmHg within 10 ms, so no alarm is due.
    for (int cycle = 0; cycle < 20000; ++cycle) {
        for (int mmHg : {0, 50, 150, 200, 150})
            QVERIFY(frame(mmHg).empty());
        QVERIFY(watch.commandSent(micros, NibpCommand::EndManualMeasurement).empty());
        QVERIFY(frame(5).empty());
    }
    QVERIFY2(watch.kept() <= 3, qPrintable(QString::number(watch.kept())));

    // After the long run, the next inflation is still judged: exactly one overpressure alarm, then
    // an inflation alarm once 4 s exceeds the 3 s limit.
    const SafetyAlarms over = frame(320);
    QCOMPARE(int(over.size()), 1);
    QCOMPARE(over.front().kind, SafetyAlarm::Overpressure);
    QCOMPARE(watch.timePassed(micros + 4000000).front().kind, SafetyAlarm::InflationTooLong);
    QVERIFY(watch.kept() <= 3);
}

void TestSessionWatch::answerWatchdog_data()
{
    QTest::addColumn<QString>("script");
    // More than one unanswered command would be joined with '|'.
    QTest::addColumn<QString>("unanswered"); // "<seconds> <button text>", or empty

    QTest::newRow("query unanswered") << "0 query; 1.9 tick; 2.1 tick" << "2.1 查询系统状态";
    QTest::newRow("query answered") << "0 query; 1.5 status 0; 5 tick" << "";
    QTest::newRow("a cuff frame is no status answer") << "0 query; 1 p 100; 2.5 tick" << "2.5 查询系统状态";
    QTest::newRow("adult mode unanswered") << "0 adult; 3 tick" << "3 成人模式";
    QTest::newRow("child mode answered") << "0 child; 0.3 status 0; 3 tick" << "";
    QTest::newRow("reset unanswered") << "0 reset; 2.5 tick" << "2.5 系统复位";
    // The tick at exactly 2 s is not reported. Only a time past the 2 s wait is.
    QTest::newRow("start unanswered") << "0 start; 2 tick; 2.5 tick" << "2.5 开启手动测量";
    // Each of these three rows answers the start with a different frame: a curve restart, a cuff
    // frame, or a status carrying an error.
    QTest::newRow("start answered by a curve restart") << "0 start; 0.2 restart; 5 tick" << "";
    QTest::newRow("start answered by cuff frames") << "0 start; 0.2 p 3; 5 tick" << "";
    QTest::newRow("start answered by an error status") << "0 start; 0.5 status 1; 5 tick" << "";
    QTest::newRow("leak test unanswered") << "0 leak; 4 tick" << "4 启动气路漏气检测";
    QTest::newRow("calibration unanswered") << "0 cal; 4 tick" << "4 启动压力校准";
    QTest::newRow("end wants no answer") << "0 end; 0.1 endcal; 10 tick" << "";
    QTest::newRow("late answer is still late") << "0 query; 2.5 status 0; 3 tick" << "";
    // The repeated start does not restart the wait. 2.1 s is past 2 s from the first start, though
    // only 0.6 s after the repeat.
    QTest::newRow("a repeat waits from the first")
        << "0 start; 1.5 start; 2.1 tick" << "2.1 开启手动测量";
}

void TestSessionWatch::answerWatchdog()
{
    QFETCH(QString, script);
    QFETCH(QString, unanswered);

    // Waits 2000000 µs, which is 2 s, for an answer.
    AnswerWatchdog watchdog(2000000);
    QStringList found;
    for (const Step &step : parse(script)) {
        if (step.command)
            watchdog.commandSent(step.micros, *step.command);
        else if (step.frame)
            watchdog.frameReceived(step.micros, *step.frame);
        // Checked after every step, so a frame is applied before the check at its own time and can
        // answer just in time.
        if (const auto command = watchdog.timePassed(step.micros))
            found << QStringLiteral("%1 %2").arg(figureText(step.micros / 1e6), commandButtonText(*command));
    }
    // The late-answer row: the answer at 2.5 s came after the tick that
    // would have found it missing only because no tick ran before it.
    QCOMPARE(found.join(QLatin1Char('|')), unanswered);
}

void TestSessionWatch::answerCleared()
{
    AnswerWatchdog watchdog(2000000);
    watchdog.commandSent(0, NibpCommand::QueryStatus);
    // The report comes once, then the watchdog counts as silent until a frame arrives.
    QCOMPARE(watchdog.timePassed(2500000), std::optional<NibpCommand>(NibpCommand::QueryStatus));
    QVERIFY(watchdog.silent());
    QCOMPARE(watchdog.timePassed(3000000), std::nullopt); // once
    DecodedFrame frame;
    frame.type = DecodedFrame::CuffPressure;
    // Any frame ends the silence, even a cuff frame that would not answer a query. It returns true
    // only for the first frame after the silence.
    QVERIFY(watchdog.frameReceived(4000000, frame));
    QVERIFY(!watchdog.silent());
    QVERIFY(!watchdog.frameReceived(4100000, frame));
}

void TestSessionWatch::phase_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("text");

    QTest::newRow("idle") << "" << "空闲";
    // Shows the peak, 165, rather than the latest 150. 12.4 s shows as 12 s.
    QTest::newRow("measuring") << "0 start; 0.2 restart; 1 p 80; 2 p 165; 12.4 p 150" << "测量中 12 s · 最高 165 mmHg";
    // With no start command, time counts from the module's restart: 4 − 3 = 1 s.
    QTest::newRow("measurement started by the module") << "3 restart; 4 p 20" << "测量中 1 s · 最高 20 mmHg";
    QTest::newRow("results") << "0 start; 1 p 150; 30 status 0 120 93 80 72" << "测量结束 120/93/80 mmHg · 脉率 72";
    QTest::newRow("no result") << "0 start; 1 p 150; 30 status 0" << "测量结束 无结果";
    QTest::newRow("error") << "0 start; 1 p 150; 30 status 3" << "测量结束 错误 3 信号太弱";
    QTest::newRow("ended by the operator") << "0 start; 1 p 150; 3 end" << "测量结束 已中止（结束手动测量）";
    QTest::newRow("reset") << "0 start; 1 p 150; 3 reset" << "测量结束 已中止（系统复位）";
    // "noanswer" is handled by play(), which reports the watchdog's finding for the start.
    QTest::newRow("no answer") << "0 start; 2.1 noanswer start" << "测量结束 模块无应答";
    // As in the safety watch, a status after a query leaves the measurement running.
    QTest::newRow("status answer ends nothing") << "0 start; 1 p 150; 2 query; 2.5 status 0; 3 p 140"
                                                << "测量中 3 s · 最高 150 mmHg";
    // The time comes from the last step, 8 s after the leak command, and the text shows the
    // current pressure.
    QTest::newRow("leak testing") << "0 leak; 0.1 restart; " + hold(1, 8, 250) << "漏气检测中 8 s · 250 mmHg";
    // The samples are whole mmHg: a fall of 3 mmHg/min fits to 3.1.
    QTest::newRow("leak test passed with its rate")
        << "0 leak; " + hold(1, 70, 250, 0.5, 3) + "70.5 status 0" << "漏气检测 通过 · 3.1 mmHg/min";
    // A 12 mmHg/min fall is fitted and shown with one decimal.
    QTest::newRow("leak test failed")
        << "0 leak; " + hold(1, 70, 250, 0.5, 12) + "70.5 status 9" << "漏气检测 未通过（错误 9 检测到系统漏气） · 12.0 mmHg/min";
    // Samples from 1 to 4 s are too few to fit a rate, so only the verdict is shown.
    QTest::newRow("leak test too short to fit") << "0 leak; " + hold(1, 4, 250) + "4.5 status 0" << "漏气检测 通过";
    QTest::newRow("leak test reset") << "0 leak; " + hold(1, 4, 250) + "5 reset" << "漏气检测 已中止（系统复位）";
    QTest::newRow("leak test unanswered") << "0 leak; 2.1 noanswer leak" << "漏气检测 模块无应答";
    QTest::newRow("calibrating") << "0 cal; 1 p 40; 2 p 100" << "校准中 100 mmHg";
    QTest::newRow("calibration plateau") << "0 cal; " + hold(1, 6, 150, 0.5) << "校准中 平台 150 mmHg";
    QTest::newRow("calibration ended") << "0 cal; " + hold(1, 6, 150, 0.5) + "7 endcal; 9 status 0" << "校准结束";
    // A reset after results returns the phase to idle.
    QTest::newRow("after a reset") << "0 start; 1 p 150; 30 status 0 120 93 80 72; 40 reset" << "空闲";
}

void TestSessionWatch::phase()
{
    QFETCH(QString, script);
    QFETCH(QString, text);

    SessionPhase phase;
    // Without opened() the text is empty, as lastReadingAfterLoss shows.
    phase.opened();
    const qint64 last = play(phase, script);
    QCOMPARE(phase.text(last), text);
    QCOMPARE(phase.lastReadingText(), QString());
}

// What a host that quits sends to leave the module safe: the end of what
// runs, nothing when nothing runs.
void TestSessionWatch::stopCommand_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("stop"); // a NibpCommand, -1: none

    // Column values are ints, so "none" needs a number no command uses.
    const int none = -1;
    QTest::newRow("idle") << "" << none;
    QTest::newRow("measuring") << "0 start; 0.2 restart; 1 p 80" << int(NibpCommand::EndManualMeasurement);
    QTest::newRow("measurement started by the module") << "3 restart; 4 p 20" << int(NibpCommand::EndManualMeasurement);
    QTest::newRow("measurement ended") << "0 start; 1 p 150; 30 status 0 120 93 80 72" << none;
    QTest::newRow("measurement ended by the operator") << "0 start; 1 p 150; 3 end" << none;
    QTest::newRow("measurement unanswered") << "0 start; 2.1 noanswer start" << none;
    // A running leak test is left through a system reset, not an end command.
    QTest::newRow("leak testing") << "0 leak; 0.1 restart; " + hold(1, 3, 250) << int(NibpCommand::SystemReset);
    QTest::newRow("leak test ended") << "0 leak; " + hold(1, 4, 250) + "4.5 status 0" << none;
    QTest::newRow("calibrating") << "0 cal; 1 p 40; 2 p 100" << int(NibpCommand::EndCalibration);
    // Ended, the cuff still emptying: its status frame is still to come.
    QTest::newRow("calibration ending") << "0 cal; 1 p 40; 2 endcal" << int(NibpCommand::EndCalibration);
    QTest::newRow("calibration ended") << "0 cal; 1 p 40; 2 endcal; 3 status 0" << none;
    QTest::newRow("after a reset") << "0 start; 1 p 150; 3 reset" << none;
}

void TestSessionWatch::stopCommand()
{
    QFETCH(QString, script);
    QFETCH(int, stop);

    // The command's number, -1 for none.
    const auto number = [](std::optional<NibpCommand> command) { return command ? int(*command) : -1; };
    SessionPhase phase;
    // Before any opening there is nothing to stop.
    QCOMPARE(number(phase.stopCommand()), -1); // no port open
    phase.opened();
    play(phase, script);
    QCOMPARE(number(phase.stopCommand()), stop);
    // Once the port is closed, no stop command is offered, whatever was running.
    phase.closed(false);
    QCOMPARE(number(phase.stopCommand()), -1);
}

void TestSessionWatch::lastReadingAfterLoss()
{
    SessionPhase phase;
    QCOMPARE(phase.text(0), QString());
    phase.opened();
    for (const Step &step : parse("0 start; 1 p 90; 2 p 100"))
        step.command ? phase.commandSent(step.micros, *step.command) : phase.frameReceived(step.micros, *step.frame);
    // Closing with true marks the connection as lost. The phase then shows that the connection
    // dropped and keeps the last cuff reading, 100 mmHg.
    phase.closed(true);
    QCOMPARE(phase.text(3000000), QStringLiteral("连接已断开"));
    QCOMPARE(phase.lastReadingText(), QStringLiteral("断开前最后读数 100 mmHg"));
    // Reopening clears the kept reading and starts idle.
    phase.opened();
    QCOMPARE(phase.text(0), QStringLiteral("空闲"));
    QCOMPARE(phase.lastReadingText(), QString());
    // An ordinary close leaves no text at all.
    phase.closed(false);
    QCOMPARE(phase.text(0), QString());
}

void TestSessionWatch::figures_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // One decimal at most, dropped when it rounds to a whole number: 180.04 shows as "180" and
    // 10.54 as "10.5".
    QTest::newRow("whole") << 300.0 << "300";
    QTest::newRow("tenths") << 10.54 << "10.5";
    QTest::newRow("rounds to whole") << 180.04 << "180";
    QTest::newRow("zero") << 0.0 << "0";
}

void TestSessionWatch::figures()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(figureText(value), text);
}

void TestSessionWatch::limitsSetting()
{
    // Clears the group so that stored values from earlier runs cannot stand in for the defaults.
    QSettings().remove(QStringLiteral("safety"));
    QCOMPARE(safetyLimitsSetting(), SafetyLimits());
    SafetyLimits limits;
    limits.overpressure = 250;
    limits.inflationTime = 3;
    limits.exhaustTime = 1.5;
    limits.answerTime = 0.5;
    // A saved set must read back unchanged, all four fields.
    setSafetyLimitsSetting(limits);
    QCOMPARE(safetyLimitsSetting(), limits);
    // A value that cannot be a limit gives way to its default, not to 0.
    QSettings().setValue(QStringLiteral("safety/overpressureMmHg"), QStringLiteral("high"));
    // A negative time is refused as well as text that is not a number.
    QSettings().setValue(QStringLiteral("safety/exhaustTimeS"), -1);
    QCOMPARE(safetyLimitsSetting().overpressure, SafetyLimits().overpressure);
    QCOMPARE(safetyLimitsSetting().exhaustTime, SafetyLimits().exhaustTime);
    // Each aggregate differs from a valid set by one figure, 10 where 300 stands and 0 where 180
    // stands, and each must be reported as a problem.
    QVERIFY(!safetyLimitsProblem(SafetyLimits{10, 180, 10, 2}).isEmpty());
    QVERIFY(!safetyLimitsProblem(SafetyLimits{300, 0, 10, 2}).isEmpty());
    QVERIFY(safetyLimitsProblem(SafetyLimits()).isEmpty());
    // Removed again so that the defaults hold for later runs.
    QSettings().remove(QStringLiteral("safety"));
}

// No window is needed: the watches and the phase are fed directly.
QTEST_GUILESS_MAIN(TestSessionWatch)
#include "tst_sessionwatch.moc"

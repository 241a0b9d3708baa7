/*
 * Tests the serial protocol in both directions. Console-to-module command frames are checked by
 * checkCommandFrame and parseCommandFrame and built by NibpClass::buildFrame and
 * commandFrameBytes. CommandFrameScanner cuts them from chunked input, holding partial frames
 * between feeds and counting malformed input. Module-to-console frames come from
 * buildCuffPressureFrame, buildCurveRestartFrame and buildStatusFrame, and are read back through
 * the console's StreamDecoder and applyFrame into a NibpClass record. Frames in the data rows are
 * hex strings whose meaning the row names state.
 */
#include "moduleprotocol.h"
#include "nibpclass.h"
#include "streamdecoder.h"
#include "testframes.h"

#include <QtTest>

#include <optional>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Reinterprets the array's own storage, so the pointer is valid only while b lives.
const quint8 *bytes(const QByteArray &b)
{
    return reinterpret_cast<const quint8 *>(b.constData());
}

// Joins command names with single spaces so a whole sequence compares in one QCOMPARE. An empty
// list gives an empty string.
QString names(const std::vector<NibpCommand> &commands)
{
    QStringList out;
    for (NibpCommand c : commands)
        out << QString::fromLatin1(commandName(c));
    return out.join(QLatin1Char(' '));
}

// Decodes `stream` with the console's decoder in one feed.
std::vector<DecodedFrame> decodeAll(const QByteArray &stream)
{
    // A fresh decoder per call, so no bytes carry over between calls.
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    decoder.feed(stream, frames);
    return frames;
}

// Used to check that this byte pair appears only as the last two bytes of each frame.
QByteArray terminator()
{
    return QByteArray("\x0F\x0D", 2);
}

ModuleResults results(quint16 s, quint16 m, quint16 d, quint8 p)
{
    ModuleResults r;
    r.systolic = s;
    r.meanPressure = m;
    r.diastolic = d;
    r.pulseRate = p;
    return r;
}

// A nullopt r stands for a frame with no results.
ModuleStatus status(quint8 mode, quint8 error, std::optional<ModuleResults> r)
{
    ModuleStatus s;
    s.measureMode = mode;
    s.errorCode = error;
    s.results = r;
    return s;
}

} // namespace

Q_DECLARE_METATYPE(CommandFrameFault)
Q_DECLARE_METATYPE(ModuleStatus)

class TestModuleProtocol : public QObject
{
    Q_OBJECT

private slots:
    void commandFrames_data();
    void commandFrames();
    void everyBuiltCommandIsAccepted();
    void scanner_data();
    void scanner();
    void scannerSplitAnywhere();
    void cuffPressureFrames_data();
    void cuffPressureFrames();
    void curveRestartFrame();
    void statusFrames_data();
    void statusFrames();
    void everyCuffValueRoundTrips();
    void statusRoundTrip_data();
    void statusRoundTrip();
    void framesHoldTheTerminatorOnlyAtTheEnd();
};

void TestModuleProtocol::commandFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<CommandFrameFault>("fault");
    QTest::addColumn<QString>("command");

    // Rows with two faults fix the order of checks: a bad start is reported before a bad end, and
    // a bad sum before an unrecognised body.
    const auto ok = CommandFrameFault::None;
    QTest::newRow("start manual measurement") << hex("88010000000199") << ok << "StartManualMeasurement";
    QTest::newRow("end manual measurement") << hex("88020000000299") << ok << "EndManualMeasurement";
    QTest::newRow("system reset") << hex("88030000000399") << ok << "SystemReset";
    QTest::newRow("adult mode") << hex("88040000000499") << ok << "AdultMode";
    QTest::newRow("child mode") << hex("88050000000599") << ok << "ChildMode";
    QTest::newRow("query status") << hex("88060000000699") << ok << "QueryStatus";
    QTest::newRow("start leak test") << hex("88070000000799") << ok << "StartLeakTest";
    QTest::newRow("start calibration") << hex("88F0C80001B899") << ok << "StartCalibration";
    QTest::newRow("end calibration") << hex("88F0C1C1027299") << ok << "EndCalibration";

    QTest::newRow("bad start") << hex("89010000000199") << CommandFrameFault::BadStart << "";
    QTest::newRow("start byte is the end byte") << hex("99010000000199") << CommandFrameFault::BadStart << "";
    QTest::newRow("bad end") << hex("88010000000198") << CommandFrameFault::BadEnd << "";
    QTest::newRow("bad start and end: start reported") << hex("00010000000100") << CommandFrameFault::BadStart << "";
    QTest::newRow("bad sum") << hex("88010000000299") << CommandFrameFault::BadSum << "";
    QTest::newRow("calibration sum with byte 4 added") << hex("88F0C80001B999") << CommandFrameFault::BadSum << "";
    QTest::newRow("calibration sum without the carry cut") << hex("88F0C1C1020299") << CommandFrameFault::BadSum << "";
    QTest::newRow("unknown command with a good sum") << hex("88080000000899") << CommandFrameFault::UnknownBody << "";
    // Changing byte 4 leaves the sum valid but fails body recognition.
    QTest::newRow("known command, other byte 4 (not summed)") << hex("88010000050199") << CommandFrameFault::UnknownBody << "";
    QTest::newRow("calibration bodies mixed") << hex("88F0C800027299") << CommandFrameFault::BadSum << "";
    QTest::newRow("calibration body, other byte 4") << hex("88F0C80002B899") << CommandFrameFault::UnknownBody << "";
    QTest::newRow("all zero body") << hex("88000000000099") << CommandFrameFault::UnknownBody << "";
}

void TestModuleProtocol::commandFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(CommandFrameFault, fault);
    QFETCH(QString, command);
    // Guards the table itself: every frame must be seven bytes before the checks read it.
    QCOMPARE(frame.size(), 7);

    // Compared only when the frame is valid, so a fault leaves this starting value unchecked.
    NibpCommand parsed = NibpCommand::QueryStatus;
    QCOMPARE(checkCommandFrame(bytes(frame), &parsed), fault);
    const std::optional<NibpCommand> result = parseCommandFrame(bytes(frame));
    // parseCommandFrame must agree with checkCommandFrame: it returns a value exactly when the
    // fault is None, and then the same command.
    QCOMPARE(result.has_value(), fault == CommandFrameFault::None);
    if (result) {
        QCOMPARE(QString::fromLatin1(commandName(*result)), command);
        QCOMPARE(*result, parsed);
    }
}

// The console's own builders and the module's parser agree on all nine.
void TestModuleProtocol::everyBuiltCommandIsAccepted()
{
    NibpClass record;
    for (NibpCommand command : allCommands) {
        const CommandFrame frame = record.buildFrame(command);
        const std::optional<NibpCommand> parsed = parseCommandFrame(frame.data());
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, command);
        // The sum over the built frame must equal its byte at index 5.
        QCOMPARE(commandFrameSum(frame.data()), frame[5]);
    }
}

// Columns: the chunks fed in order, the expected commands as space-joined names, the malformed
// count, and the bytes still held at the end.
void TestModuleProtocol::scanner_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("commands");
    QTest::addColumn<int>("malformed");
    QTest::addColumn<int>("pending");

    const QByteArray start = hex("88010000000199");
    const QByteArray end = hex("88020000000299");
    const QByteArray query = hex("88060000000699");
    const QByteArray calibrate = hex("88F0C80001B899");
    const QByteArray badSum = hex("88010000000299");
    const QByteArray badEnd = hex("88030000000377");
    const QByteArray unknown = hex("88080000000899");

    QByteArray allNine;
    for (NibpCommand c : allCommands)
        allNine += commandFrameBytes(c);
    QList<QByteArray> byteByByte;
    for (char c : calibrate)
        byteByByte << QByteArray(1, c);

    QTest::newRow("nothing") << QList<QByteArray>{} << "" << 0 << 0;
    QTest::newRow("all nine in one chunk") << QList<QByteArray>{allNine}
        << "StartManualMeasurement EndManualMeasurement SystemReset AdultMode ChildMode "
           "QueryStatus StartLeakTest StartCalibration EndCalibration"
        << 0 << 0;
    QTest::newRow("one frame byte by byte") << byteByByte << "StartCalibration" << 0 << 0;
    QTest::newRow("frame split across three chunks")
        << QList<QByteArray>{query.left(1), query.mid(1, 4), query.mid(5)} << "QueryStatus" << 0 << 0;
    QTest::newRow("garbage before a frame") << QList<QByteArray>{"abc" + start}
        << "StartManualMeasurement" << 1 << 0;
    QTest::newRow("garbage between frames") << QList<QByteArray>{start + "\x01\x99zz" + end}
        << "StartManualMeasurement EndManualMeasurement" << 1 << 0;
    QTest::newRow("garbage alone, no start byte") << QList<QByteArray>{"hello"} << "" << 1 << 0;
    // A garbage run counts as one malformed entry even when it is split across two feeds.
    QTest::newRow("garbage in two chunks counts once") << QList<QByteArray>{"hel", "lo", query}
        << "QueryStatus" << 1 << 0;
    QTest::newRow("bad sum, then a valid frame") << QList<QByteArray>{badSum + start}
        << "StartManualMeasurement" << 1 << 0;
    QTest::newRow("bad end, then a valid frame") << QList<QByteArray>{badEnd + query}
        << "QueryStatus" << 1 << 0;
    QTest::newRow("unknown body, then a valid frame") << QList<QByteArray>{unknown + end}
        << "EndManualMeasurement" << 1 << 0;
    QTest::newRow("two bad frames count twice") << QList<QByteArray>{badSum + badEnd} << "" << 2 << 0;
    // Bytes following a bad frame, up to the next valid one, join that frame's single count.
    QTest::newRow("bytes after a bad frame count with it") << QList<QByteArray>{badSum + "xyz" + query}
        << "QueryStatus" << 1 << 0;
    QTest::newRow("truncated frame, then a valid one") << QList<QByteArray>{start.left(3) + end}
        << "EndManualMeasurement" << 1 << 0;
    // Two stray start bytes count as two entries, unlike a garbage run.
    QTest::newRow("stray start bytes before a frame") << QList<QByteArray>{hex("8888") + query}
        << "QueryStatus" << 2 << 0;
    // The scanner still finds the calibration frame that begins right after a rejected two-byte
    // candidate.
    QTest::newRow("frame starting inside a bad candidate")
        << QList<QByteArray>{hex("8801") + calibrate} << "StartCalibration" << 1 << 0;
    // An incomplete frame at the end is held as three pending bytes and not counted as malformed.
    QTest::newRow("trailing partial frame is held") << QList<QByteArray>{start + end.left(3)}
        << "StartManualMeasurement" << 0 << 3;
    QTest::newRow("held partial completed later") << QList<QByteArray>{start + end.left(3), end.mid(3)}
        << "StartManualMeasurement EndManualMeasurement" << 0 << 0;
    // "ab" counts once, and the trailing start byte is held as one pending byte.
    QTest::newRow("lone start byte waits") << QList<QByteArray>{"ab" + hex("88")} << "" << 1 << 1;
}

void TestModuleProtocol::scanner()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, commands);
    QFETCH(int, malformed);
    QFETCH(int, pending);

    CommandFrameScanner scanner;
    std::vector<NibpCommand> got;
    for (const QByteArray &chunk : chunks) {
        const std::vector<NibpCommand> part = scanner.feed(chunk);
        got.insert(got.end(), part.begin(), part.end());
        // After any feed, fewer than a whole frame's seven bytes remain held.
        QVERIFY(scanner.pendingBytes() < 7);
    }
    QCOMPARE(names(got), commands);
    QCOMPARE(int(scanner.malformedCount()), malformed);
    QCOMPARE(int(scanner.pendingBytes()), pending);
}

// However the line cuts the stream, the same commands come out and the
// same malformed frames are counted.
void TestModuleProtocol::scannerSplitAnywhere()
{
    // 5 + 7 + 8 + 7 + 2 + 7 + 3 = 39 bytes, ending with three bytes of an unfinished frame.
    const QByteArray stream = "noise" + hex("88010000000199") + hex("8801000000029988")
        + hex("88F0C1C1027299") + "\x0F\x0D" + hex("88060000000699") + hex("880300");
    CommandFrameScanner whole;
    const QString expected = names(whole.feed(stream));
    QCOMPARE(expected, QStringLiteral("StartManualMeasurement EndCalibration QueryStatus"));
    QCOMPARE(int(whole.malformedCount()), 4); // noise, bad sum, stray 0x88, 0F 0D
    QCOMPARE(int(whole.pendingBytes()), 3);

    // All 820 pairs of cuts with 0 ≤ cut1 ≤ cut2 ≤ 39 split the stream into three feeds, some
    // empty. Each split must give the same commands, malformed count and pending bytes as the
    // single feed.
    for (int cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (int cut2 = cut1; cut2 <= stream.size(); ++cut2) {
            CommandFrameScanner s;
            std::vector<NibpCommand> got = s.feed(stream.left(cut1));
            for (const QByteArray &part : {stream.mid(cut1, cut2 - cut1), stream.mid(cut2)}) {
                const std::vector<NibpCommand> more = s.feed(part);
                got.insert(got.end(), more.begin(), more.end());
            }
            QVERIFY2(names(got) == expected, qPrintable(QStringLiteral("cuts %1 %2").arg(cut1).arg(cut2)));
            QCOMPARE(s.malformedCount(), whole.malformedCount());
            QCOMPARE(s.pendingBytes(), whole.pendingBytes());
        }
    }
}

void TestModuleProtocol::cuffPressureFrames_data()
{
    QTest::addColumn<int>("mmHg");
    QTest::addColumn<QByteArray>("frame");

    // Each mmHg value maps to one frame, and values of 1000 or more build the same frame as 999.
    QTest::newRow("0") << 0 << hex("013030300F0D");
    QTest::newRow("7") << 7 << hex("013030370F0D");
    QTest::newRow("120") << 120 << hex("013132300F0D");
    QTest::newRow("999") << 999 << hex("013939390F0D");
    QTest::newRow("1000 clamps to 999") << 1000 << hex("013939390F0D");
    QTest::newRow("1234 clamps to 999") << 1234 << hex("013939390F0D");
    QTest::newRow("65535 clamps to 999") << 65535 << hex("013939390F0D");
}

void TestModuleProtocol::cuffPressureFrames()
{
    QFETCH(int, mmHg);
    QFETCH(QByteArray, frame);
    QCOMPARE(buildCuffPressureFrame(quint16(mmHg)), frame);
}

void TestModuleProtocol::curveRestartFrame()
{
    // The built frame must decode to exactly one CurveRestart frame.
    QCOMPARE(buildCurveRestartFrame(), hex("023030300F0D"));
    const std::vector<DecodedFrame> frames = decodeAll(buildCurveRestartFrame());
    QCOMPARE(frames.size(), std::size_t(1));
    QCOMPARE(frames[0].type, DecodedFrame::CurveRestart);
}

void TestModuleProtocol::statusFrames_data()
{
    QTest::addColumn<ModuleStatus>("status");
    QTest::addColumn<QByteArray>("frame");

    //                                                                  offset 1..27
    QTest::newRow("adult with results")
        << status(0, 0, results(120, 93, 80, 72)) << statusFrame("M0,E00,S120,093,080,P072,..");
    QTest::newRow("no result")
        << status(0, 0, std::nullopt) << statusFrame("M0,E00,S---,---,---,P---,..");
    QTest::newRow("child mode digit")
        << status(1, 0, results(100, 80, 70, 95)) << statusFrame("M1,E00,S100,080,070,P095,..");
    // Mode 7 is written as the child digit 1, which statusRoundTrip also expects on reading back.
    QTest::newRow("any non-zero mode is child")
        << status(7, 0, std::nullopt) << statusFrame("M1,E00,S---,---,---,P---,..");
    QTest::newRow("error code 2 with last results")
        << status(0, 2, results(120, 93, 80, 72)) << statusFrame("M0,E02,S120,093,080,P072,..");
    QTest::newRow("error code 9, no result")
        << status(1, 9, std::nullopt) << statusFrame("M1,E09,S---,---,---,P---,..");
    QTest::newRow("two-digit error code")
        << status(0, 42, std::nullopt) << statusFrame("M0,E42,S---,---,---,P---,..");
    QTest::newRow("error code clamps to 99")
        << status(0, 150, std::nullopt) << statusFrame("M0,E99,S---,---,---,P---,..");
    // Pressures above 999 are written as 999. Pulse 255, the quint8 maximum, passes through
    // unchanged.
    QTest::newRow("pressures clamp to 999, pulse 255")
        << status(0, 0, results(1234, 1000, 999, 255)) << statusFrame("M0,E00,S999,999,999,P255,..");
    QTest::newRow("single-digit values are zero-padded")
        << status(0, 0, results(9, 8, 7, 6)) << statusFrame("M0,E00,S009,008,007,P006,..");
}

void TestModuleProtocol::statusFrames()
{
    QFETCH(ModuleStatus, status);
    QFETCH(QByteArray, frame);
    QCOMPARE(buildStatusFrame(status), frame);
}

void TestModuleProtocol::everyCuffValueRoundTrips()
{
    // 1000 frames in one feed must decode in order, each value 0..999 coming back exactly.
    QByteArray stream;
    for (int p = 0; p <= 999; ++p)
        stream += buildCuffPressureFrame(quint16(p));
    const std::vector<DecodedFrame> frames = decodeAll(stream);
    QCOMPARE(frames.size(), std::size_t(1000));
    for (int p = 0; p <= 999; ++p) {
        QCOMPARE(frames[std::size_t(p)].type, DecodedFrame::CuffPressure);
        QCOMPARE(int(frames[std::size_t(p)].cuffPressure), p);
    }
}

void TestModuleProtocol::statusRoundTrip_data()
{
    QTest::addColumn<ModuleStatus>("status");
    QTest::addColumn<bool>("noResult");

    QTest::newRow("adult results") << status(0, 0, results(120, 93, 80, 72)) << false;
    QTest::newRow("child results, error 5") << status(1, 5, results(98, 76, 65, 110)) << false;
    QTest::newRow("extremes") << status(0, 99, results(999, 0, 999, 255)) << false;
    QTest::newRow("no result, error 2") << status(0, 2, std::nullopt) << true;
    QTest::newRow("no result, child") << status(1, 0, std::nullopt) << true;
}

// The console's decoder reads back exactly what the module put in, also
// when the frame follows other frames and arrives byte by byte.
void TestModuleProtocol::statusRoundTrip()
{
    QFETCH(ModuleStatus, status);
    QFETCH(bool, noResult);

    // The status frame sits third of four, so the decoder must find it between other frames.
    const QByteArray stream = buildCurveRestartFrame() + buildCuffPressureFrame(150)
        + buildStatusFrame(status) + buildCuffPressureFrame(3);
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    // Feeds one byte at a time through the pointer-and-length overload of feed.
    for (char c : stream)
        decoder.feed(&c, 1, frames);
    QCOMPARE(frames.size(), std::size_t(4));
    QCOMPARE(frames[0].type, DecodedFrame::CurveRestart);
    QCOMPARE(int(frames[1].cuffPressure), 150);
    QCOMPARE(frames[3].type, DecodedFrame::CuffPressure);
    QCOMPARE(int(frames[3].cuffPressure), 3);

    const DecodedFrame &s = frames[2];
    QCOMPARE(s.type, DecodedFrame::Status);
    QCOMPARE(int(s.measureMode), status.measureMode == 0 ? 0 : 1);
    QCOMPARE(int(s.errorCode), int(status.errorCode));
    QCOMPARE(s.noResult, noResult);
    NibpClass record;
    // Presetting the fields to 1 shows that applyFrame writes all four. With no result, they must
    // equal a default-constructed ModuleResults.
    record.systolic = 1;
    record.meanPressure = 1;
    record.diastolic = 1;
    record.pulseRate = 1;
    applyFrame(s, record);
    const ModuleResults expected = status.results.value_or(ModuleResults());
    QCOMPARE(int(record.systolic), int(expected.systolic));
    QCOMPARE(int(record.meanPressure), int(expected.meanPressure));
    QCOMPARE(int(record.diastolic), int(expected.diastolic));
    QCOMPARE(int(record.pulseRate), int(expected.pulseRate));
}

// A 0x0F 0x0D inside a frame would end it early for the console, and a raw
// 0x01/0x02 at offset 24 of a status frame would make it a shorter frame.
void TestModuleProtocol::framesHoldTheTerminatorOnlyAtTheEnd()
{
    // 1 + 1001 + 150 frames. The cuff values include 1000 to cover the clamp, and the status
    // frames span 3 modes, 5 errors, 5 values and both result states, including values past their
    // clamps.
    QList<QByteArray> frames{buildCurveRestartFrame()};
    for (int p = 0; p <= 1000; ++p)
        frames << buildCuffPressureFrame(quint16(p));
    for (int mode : {0, 1, 255})
        for (int error : {0, 9, 15, 99, 255})
            for (int v : {0, 13, 15, 255, 999})
                for (bool none : {false, true})
                    frames << buildStatusFrame(status(quint8(mode), quint8(error),
                        none ? std::nullopt : std::optional<ModuleResults>(results(quint16(v), quint16(v), quint16(v), quint8(v)))));
    for (const QByteArray &f : frames) {
        // indexOf finds the first terminator, so finding it at size - 2 means none occurs earlier.
        QCOMPARE(f.indexOf(terminator()), f.size() - 2);
        // Only frames of statusFrameSize get the offset-24 check, and bytes 1 to 27 must lie in
        // 0x20..0x7E.
        if (f.size() == statusFrameSize) {
            QVERIFY(f[24] != '\x01' && f[24] != '\x02');
            for (int i = 1; i < 28; ++i)
                QVERIFY2(f[i] >= 0x20 && f[i] < 0x7F, "status body is printable");
        }
    }
}

QTEST_GUILESS_MAIN(TestModuleProtocol)
#include "tst_moduleprotocol.moc"

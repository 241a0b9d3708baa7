/*
 * Checks the NIBP command frames and the record fields they change. For each command, three
 * sources of bytes must match one hex row: the commandFrame() table, the named builder and
 * buildFrame(). Each builder also runs on a record filled with marker values, and the fields it
 * resets or sets are checked. Further tests cover the layout every frame shares (start byte, end
 * byte, sum byte), that no two frames are equal, that the last mode builder wins, and the text
 * each mode or error code maps to, with a null string where a code has none.
 */
#include "nibpclass.h"

#include <QtTest>

#include <cstring>
#include <set>

// One of the nine named builders.
using Builder = void (NibpClass::*)(quint8 *);

// Both declarations let addColumn() and QFETCH carry a command, and a pointer to a builder member,
// through the data table.
Q_DECLARE_METATYPE(NibpCommand)
Q_DECLARE_METATYPE(Builder)

namespace {

// Copies size raw bytes into a QByteArray, so a frame can be compared with QCOMPARE against a hex
// row; the default size is one whole command frame.
QByteArray bytesOf(const quint8 *frame, std::size_t size = commandFrameSize)
{
    return QByteArray(reinterpret_cast<const char *>(frame), int(size));
}

// Every field set to a value no command writes, so a change shows.
void fillRecord(NibpClass &r)
{
    r.systolic = 121;
    r.meanPressure = 93;
    r.diastolic = 79;
    r.pulseRate = 72;
    r.cuffPressure = 123;
    r.measureMode = 2; // outside the table: both mode builders show a change
    r.systemMode = 3;
    r.errorCode = 4;
}

// A plain copy of the record's fields, so a snapshot taken before the builders run stays fixed
// while the record itself changes.
struct Fields
{
    int systolic, meanPressure, diastolic, pulseRate, cuffPressure, measureMode, systemMode, errorCode;
};

Fields fieldsOf(const NibpClass &r)
{
    return {r.systolic, r.meanPressure, r.diastolic, r.pulseRate,
            r.cuffPressure, r.measureMode, r.systemMode, r.errorCode};
}

} // namespace

class TestNibpClass : public QObject
{
    Q_OBJECT

private slots:
    void newRecordIsZero();
    void builders_data();
    void builders();
    void noTwoCommandsShareAFrame();
    void sumByteRule();
    void lastModeWins();
    void codeTexts_data();
    void codeTexts();
};

// The eight fields of a default-built record are summed and compared with zero in one check, and
// the record must report no parent object.
void TestNibpClass::newRecordIsZero()
{
    NibpClass r;
    const Fields f = fieldsOf(r);
    QCOMPARE(f.systolic + f.meanPressure + f.diastolic + f.pulseRate + f.cuffPressure
                 + f.measureMode + f.systemMode + f.errorCode,
             0);
    QVERIFY(r.parent() == nullptr);
}

void TestNibpClass::builders_data()
{
    QTest::addColumn<NibpCommand>("command");
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<QByteArray>("frame");
    // Expected record after the builder ran on the filled record; -1: unchanged.
    QTest::addColumn<int>("results");     // the four results
    QTest::addColumn<int>("measureMode");
    QTest::addColumn<int>("systemMode");

    // The columns after the frame give the value the four results take, then measureMode, then
    // systemMode, with -1 for a field the command leaves as it was; here the results are cleared
    // to 0 and systemMode becomes 1.
    QTest::newRow("StartManualMeasurement") << NibpCommand::StartManualMeasurement
        << Builder(&NibpClass::buildStartManualMeasurementFrame)
        << QByteArray::fromHex("88010000000199") << 0 << -1 << 1;
    QTest::newRow("EndManualMeasurement") << NibpCommand::EndManualMeasurement
        << Builder(&NibpClass::buildEndManualMeasurementFrame)
        << QByteArray::fromHex("88020000000299") << -1 << -1 << 0;
    QTest::newRow("SystemReset") << NibpCommand::SystemReset
        << Builder(&NibpClass::buildSystemResetFrame)
        << QByteArray::fromHex("88030000000399") << -1 << -1 << 0;
    QTest::newRow("AdultMode") << NibpCommand::AdultMode
        << Builder(&NibpClass::buildAdultModeFrame)
        << QByteArray::fromHex("88040000000499") << -1 << 0 << -1;
    QTest::newRow("ChildMode") << NibpCommand::ChildMode
        << Builder(&NibpClass::buildChildModeFrame)
        << QByteArray::fromHex("88050000000599") << -1 << 1 << -1;
    QTest::newRow("QueryStatus") << NibpCommand::QueryStatus
        << Builder(&NibpClass::buildQueryStatusFrame)
        << QByteArray::fromHex("88060000000699") << -1 << -1 << -1;
    QTest::newRow("StartLeakTest") << NibpCommand::StartLeakTest
        << Builder(&NibpClass::buildStartLeakTestFrame)
        << QByteArray::fromHex("88070000000799") << -1 << -1 << 5;
    // Byte 5 is the low byte of bytes 1 to 3 summed: 0xF0 + 0xC8 + 0x00 = 0x1B8, kept as 0xB8; for
    // EndCalibration, 0xF0 + 0xC1 + 0xC1 = 0x272 gives 0x72.
    QTest::newRow("StartCalibration") << NibpCommand::StartCalibration
        << Builder(&NibpClass::buildStartCalibrationFrame)
        << QByteArray::fromHex("88F0C80001B899") << -1 << -1 << 4;
    QTest::newRow("EndCalibration") << NibpCommand::EndCalibration
        << Builder(&NibpClass::buildEndCalibrationFrame)
        << QByteArray::fromHex("88F0C1C1027299") << -1 << -1 << 0;
}

void TestNibpClass::builders()
{
    QFETCH(NibpCommand, command);
    QFETCH(Builder, builder);
    QFETCH(QByteArray, frame);
    QFETCH(int, results);
    QFETCH(int, measureMode);
    QFETCH(int, systemMode);

    // The free commandFrame() table must hold the same bytes as the row, checked before any
    // builder runs.
    QCOMPARE(bytesOf(commandFrame(command).data()), frame);

    // The named builder and buildFrame() write the same frame and make the
    // same change, however often they run; the named one writes no byte
    // outside frame[0..6].
    NibpClass named;
    NibpClass byCommand;
    fillRecord(named);
    fillRecord(byCommand);
    const Fields before = fieldsOf(named);
    // Three runs show that a builder gives the same frame and leaves the same record every time,
    // so its output does not depend on an earlier call.
    for (int run = 0; run < 3; ++run) {
        quint8 buffer[commandFrameSize + 2];
        // One guard byte of 0xAA sits on each side of the seven written bytes, so a builder that
        // writes before frame[0] or past frame[6] changes a guard and fails the checks below.
        std::memset(buffer, 0xAA, sizeof buffer);
        (named.*builder)(buffer + 1);
        QCOMPARE(bytesOf(buffer + 1), frame);
        QCOMPARE(buffer[0], quint8(0xAA));
        QCOMPARE(buffer[commandFrameSize + 1], quint8(0xAA));
        // buildFrame() returns its frame instead of writing into a caller's buffer, so it is
        // compared through data().
        QCOMPARE(bytesOf(byCommand.buildFrame(command).data()), frame);
    }

    // Both records started from the same marker values, so each is held to the same expected
    // fields, whichever way its frame was built.
    for (const NibpClass *r : {&named, &byCommand}) {
        const Fields after = fieldsOf(*r);
        QCOMPARE(after.systolic, results < 0 ? before.systolic : results);
        QCOMPARE(after.meanPressure, results < 0 ? before.meanPressure : results);
        QCOMPARE(after.diastolic, results < 0 ? before.diastolic : results);
        QCOMPARE(after.pulseRate, results < 0 ? before.pulseRate : results);
        QCOMPARE(after.measureMode, measureMode < 0 ? before.measureMode : measureMode);
        QCOMPARE(after.systemMode, systemMode < 0 ? before.systemMode : systemMode);
        // No builder touches the cuff pressure or the error code.
        QCOMPARE(after.cuffPressure, 123);
        QCOMPARE(after.errorCode, before.errorCode);
    }
}

void TestNibpClass::noTwoCommandsShareAFrame()
{
    // A set keeps one copy of equal frames, so its size equals the command count only when each
    // command's frame differs from every other.
    std::set<CommandFrame> frames;
    for (NibpCommand c : allCommands)
        frames.insert(commandFrame(c));
    QCOMPARE(frames.size(), allCommands.size());
}

void TestNibpClass::sumByteRule()
{
    for (NibpCommand c : allCommands) {
        const CommandFrame f = commandFrame(c);
        QCOMPARE(f[0], commandFrameStart);
        QCOMPARE(f[6], commandFrameEnd);
        // Bytes 1 to 3 are summed as ints and masked with 0xFF, so a carry past one byte is
        // dropped, as in the calibration rows.
        QCOMPARE(int(f[5]), (f[1] + f[2] + f[3]) & 0xFF);
    }
}

void TestNibpClass::lastModeWins()
{
    NibpClass r;
    quint8 buffer[commandFrameSize];
    // The buffer is only written to; the check is that the later mode builder overwrites the
    // measureMode the earlier one set, child 1 and then adult 0.
    r.buildChildModeFrame(buffer);
    QCOMPARE(r.measureMode, quint8(1));
    r.buildAdultModeFrame(buffer);
    QCOMPARE(r.measureMode, quint8(0));
}

void TestNibpClass::codeTexts_data()
{
    QTest::addColumn<int>("table"); // 0 measureMode, 1 systemMode, 2 errorCode
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // null: no text

    QTest::newRow("adult") << 0 << 0 << QStringLiteral("成人模式");
    QTest::newRow("child") << 0 << 1 << QStringLiteral("儿童模式");
    QTest::newRow("measureMode 2 has none") << 0 << 2 << QString();
    QTest::newRow("standby") << 1 << 0 << QStringLiteral("待机模式");
    QTest::newRow("manual") << 1 << 1 << QStringLiteral("手动测量模式");
    QTest::newRow("automatic") << 1 << 2 << QStringLiteral("自动测量模式");
    QTest::newRow("continuous") << 1 << 3 << QStringLiteral("连续测量模式");
    QTest::newRow("calibration") << 1 << 4 << QStringLiteral("校准模式");
    QTest::newRow("leak test") << 1 << 5 << QStringLiteral("漏气检测模式");
    QTest::newRow("reset") << 1 << 6 << QStringLiteral("复位模式");
    QTest::newRow("error") << 1 << 7 << QStringLiteral("错误模式");
    QTest::newRow("systemMode 8 has none") << 1 << 8 << QString();
    QTest::newRow("no error") << 2 << 0 << QStringLiteral("无错误");
    QTest::newRow("self-test") << 2 << 1 << QStringLiteral("自检失败");
    QTest::newRow("leak") << 2 << 2 << QStringLiteral("系统漏气");
    QTest::newRow("weak") << 2 << 3 << QStringLiteral("信号太弱");
    QTest::newRow("saturated") << 2 << 4 << QStringLiteral("信号饱和");
    QTest::newRow("out of range") << 2 << 5 << QStringLiteral("测量超范围");
    QTest::newRow("disturbed") << 2 << 6 << QStringLiteral("测量受干扰");
    QTest::newRow("over-pressure") << 2 << 7 << QStringLiteral("过压保护");
    QTest::newRow("timed out") << 2 << 8 << QStringLiteral("测量超时");
    QTest::newRow("air leak detected") << 2 << 9 << QStringLiteral("检测到系统漏气");
    QTest::newRow("errorCode 10 has none") << 2 << 10 << QString();
    QTest::newRow("errorCode 255 has none") << 2 << 255 << QString();
}

void TestNibpClass::codeTexts()
{
    QFETCH(int, table);
    QFETCH(int, code);
    QFETCH(QString, text);
    // Codes travel as int in the table and narrow to quint8 here; 255 is the highest such code,
    // and it still has no text.
    const quint8 c = quint8(code);
    const QString got = table == 0 ? NibpClass::measureModeText(c)
                      : table == 1 ? NibpClass::systemModeText(c)
                                   : NibpClass::errorCodeText(c);
    QCOMPARE(got, text);
    // QString equality treats a null string and an empty one as equal, so this separate check is
    // what tells missing text apart from empty text.
    QCOMPARE(got.isNull(), text.isNull());
}

// No application object is created, as these tests use no event loop and no widgets.
QTEST_APPLESS_MAIN(TestNibpClass)
#include "tst_nibpclass.moc"

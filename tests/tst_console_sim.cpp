// The console and the virtual module together, end to end: a real
// MainWindow opens the pseudo-terminal that a real nibp-sim process serves,
// and the buttons drive a whole, time-scaled measurement.

#include "consolewindow.h"
#include "curveplot.h"
#include "mainwindow.h"
#include "nibpclass.h"
#include "ptypair.h"
#include "simprocess.h"
#include "streamdecoder.h"
#include "testframes.h"

#include <QtTest>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <qcustomplot.h>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Cuff pressure values the console logged, in order.
QVector<int> loggedCuff;
int malformedCuffLines = 0;

void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg || !message.startsWith(QLatin1String("CuffPress: ")))
        return;
    bool ok = false;
    const int value = message.mid(11).toInt(&ok);
    if (ok)
        loggedCuff << value;
    else
        ++malformedCuffLines;
}

// Results every simulated measurement reports.
constexpr int systolic = 128;
constexpr int meanPressure = 97;
constexpr int diastolic = 82;
constexpr int pulseRate = 75;

} // namespace

class TestConsoleSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void measurementEndToEnd_data();
    void measurementEndToEnd();
    void servesAnExistingDevice();
    void readerFallingBehindIsNamed();

private:
    QString startModule(const QStringList &arguments) { return module->start(arguments); }
    QString stopModule() { return module->stop(); }

    std::unique_ptr<SimProcess> module;
    std::unique_ptr<MainWindow> window;
};

void TestConsoleSim::initTestCase()
{
    qInstallMessageHandler(captureDebug);
    QVERIFY2(SimProcess::available(), "nibp-sim is built next to the tests");
}

void TestConsoleSim::init()
{
    loggedCuff.clear();
    malformedCuffLines = 0;
    module = std::make_unique<SimProcess>();
}

void TestConsoleSim::cleanup()
{
    window.reset();
    module.reset();
}

void TestConsoleSim::measurementEndToEnd_data()
{
    QTest::addColumn<QStringList>("lineFaults");

    QTest::newRow("clean line") << QStringList();
    QTest::newRow("noise, split frames and bursts")
        << QStringList{QStringLiteral("--noise"), QStringLiteral("6"), QStringLiteral("--split"),
                       QStringLiteral("--burst"), QStringLiteral("4")};
}

void TestConsoleSim::measurementEndToEnd()
{
    QFETCH(QStringList, lineFaults);

    // 50 cuff pressure frames a second: a long curve, well past its window.
    const QString path = startModule(QStringList{QStringLiteral("--rate"), QStringLiteral("50"),
                                                 QStringLiteral("--speed"), QStringLiteral("25"),
                                                 QStringLiteral("--seed"), QStringLiteral("17"),
                                                 QStringLiteral("--systolic"), QString::number(systolic),
                                                 QStringLiteral("--mean"), QString::number(meanPressure),
                                                 QStringLiteral("--diastolic"), QString::number(diastolic),
                                                 QStringLiteral("--pulse"), QString::number(pulseRate),
                                                 QStringLiteral("--verbose")}
                                     + lineFaults);
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));

    window = windowWithPorts(path);
    window->show();
    click(*window, "openCom");
    QVERIFY(window->port().isOpen());

    click(*window, "StartStopTest"); // 开启手动测量
    // About 30 s of module time, a little over a second at this speed.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*window, "label_12"), QString::number(systolic), 30000);
    QCOMPARE(labelText(*window, "label_13"), QString::number(meanPressure));
    QCOMPARE(labelText(*window, "label_14"), QString::number(diastolic));
    QCOMPARE(labelText(*window, "label_15"), QString::number(pulseRate));
    QCOMPARE(labelText(*window, "label_10"), QStringLiteral("无错误"));
    QCOMPARE(labelText(*window, "label_11"), QStringLiteral("成人模式"));

    // The curve: the cuff was pumped to the adult target, then let down to empty.
    const QVector<int> cuff = loggedCuff;
    QCOMPARE(malformedCuffLines, 0);
    QVERIFY2(cuff.size() > 500, qPrintable(QString::number(cuff.size())));
    const auto peak = std::max_element(cuff.begin(), cuff.end());
    QVERIFY2(*peak >= 170 && *peak <= 175, qPrintable(QString::number(*peak))); // target plus a pulse at most
    QVERIFY(std::is_sorted(cuff.begin(), peak));
    QVERIFY(cuff.front() < 10);
    QCOMPARE(cuff.back(), 0);
    QCOMPARE(window->curve().nextKey, cuff.size()); // one restart, then every sample
    auto *plot = child<QCustomPlot>(*window, "DataPlot_1");
    QVERIFY(plot->graph(0)->dataCount() > 0);
    QCOMPARE(labelText(*window, "label_1"), QStringLiteral("0"));

    // Reset: "no result", and the labels read 0 at the next refresh.
    click(*window, "StartStopTest_3"); // 系统复位
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*window, "label_12"), QStringLiteral("0"), 5000);
    QCOMPARE(labelText(*window, "label_13"), QStringLiteral("0"));
    QCOMPARE(labelText(*window, "label_14"), QStringLiteral("0"));
    QCOMPARE(labelText(*window, "label_15"), QStringLiteral("0"));

    // Nothing lost or misread: the console decoded exactly the cuff pressure
    // frames the module sent, one restart and two status frames, and the
    // module heard two well-formed commands.
    const QString report = stopModule();
    QCOMPARE(module->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(module->process().exitCode(), 0); // under the sanitizers: no leak, no error
    const QRegularExpressionMatch sent =
        QRegularExpression(QStringLiteral("frames sent: (\\d+) \\(cuff pressure (\\d+), curve restart (\\d+), status (\\d+)\\)"))
            .match(report);
    QVERIFY2(sent.hasMatch(), qPrintable(report));
    QCOMPARE(sent.captured(2).toInt(), cuff.size());
    QCOMPARE(sent.captured(3).toInt(), 1);
    QCOMPARE(sent.captured(4).toInt(), 2);
    QVERIFY2(report.contains(QStringLiteral("measurement finished: systolic=%1 mean=%2 diastolic=%3 pulse=%4 error=0 cuff-frames=%5")
                                 .arg(systolic).arg(meanPressure).arg(diastolic).arg(pulseRate).arg(cuff.size())),
             qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("frames dropped while the line had no reader: 0")), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("malformed command frames: 0")), qPrintable(report));
    if (lineFaults.contains(QLatin1String("--noise")))
        QVERIFY2(!report.contains(QLatin1String("noise bytes: 0\n")), qPrintable(report));
}

// --device: the module answers on a serial device it did not create (here
// the slave of a pseudo-terminal pair whose master plays the host), and
// skips malformed command frames on it.
void TestConsoleSim::servesAnExistingDevice()
{
    PtyPair line;
    QVERIFY(line.isValid());
    QCOMPARE(startModule(QStringList{QStringLiteral("--device"), line.slavePath(),
                                     QStringLiteral("--baud"), QStringLiteral("115200")}),
             line.slavePath());

    QByteArray badSum = commandFrameBytes(NibpCommand::QueryStatus);
    badSum[5] = char(badSum[5] + 1);
    QVERIFY(line.writeMaster(badSum + commandFrameBytes(NibpCommand::ChildMode)));

    // Child mode is answered with a status frame: mode 1, no error, no result.
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += line.readMaster()).size() >= 30, 10000);
    QCOMPARE(answer, QByteArray("\x03M1,E00,S---,---,---,P---,..\x0F\x0D"));

    const QString report = stopModule();
    QCOMPARE(module->process().exitCode(), 0);
    QVERIFY2(report.contains(QLatin1String("frames sent: 1 (cuff pressure 0, curve restart 0, status 1)")), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("malformed command frames: 1")), qPrintable(report));
}

// A reader that stops reading: the module drops frames under the name of
// back-pressure, not of a missing reader, and once the reader has taken
// everything, "frames sent" is exactly what it received.
void TestConsoleSim::readerFallingBehindIsNamed()
{
    // Frames in bursts of 1000: far fewer allocations to fill the line's
    // queue, which matters under the sanitizers.
    const QString path = startModule(QStringList{QStringLiteral("--speed"), QStringLiteral("1000"),
                                                 QStringLiteral("--rate"), QStringLiteral("1000"),
                                                 QStringLiteral("--burst"), QStringLiteral("1000"),
                                                 QStringLiteral("--verbose")});
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    termios raw{};
    ::tcgetattr(reader, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(reader, TCSANOW, &raw);
    const auto send = [&](NibpCommand command) {
        const QByteArray frame = commandFrameBytes(command);
        return ::write(reader, frame.constData(), size_t(frame.size())) == frame.size();
    };
    QString log;
    const auto logged = [&](const char *line) {
        log += QString::fromUtf8(module->process().readAllStandardError());
        return log.contains(QLatin1String(line));
    };

    // Calibration never ends by itself: at this rate the line fills fast.
    QVERIFY(send(NibpCommand::StartCalibration));
    QTRY_VERIFY_WITH_TIMEOUT(logged("the console is not reading"), 60000);

    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    const auto readAll = [&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            decoder.feed(buffer, n, frames);
    };
    QVERIFY(send(NibpCommand::EndCalibration));
    QTRY_VERIFY_WITH_TIMEOUT((readAll(), logged("calibration ended") && logged("the console reads again")), 20000);
    // Child mode is answered with a status frame for mode 1: the last frame
    // the module sends, as it is in standby now.
    QVERIFY(send(NibpCommand::ChildMode));
    QTRY_VERIFY_WITH_TIMEOUT((readAll(), !frames.empty() && frames.back().type == DecodedFrame::Status
                                             && frames.back().measureMode == 1),
                             20000);
    ::close(reader);

    const QString report = log + stopModule();
    QCOMPARE(module->process().exitCode(), 0);
    const QRegularExpressionMatch sent =
        QRegularExpression(QStringLiteral("frames sent: (\\d+) ")).match(report);
    QVERIFY2(sent.hasMatch(), qPrintable(report));
    QCOMPARE(sent.captured(1).toULongLong(), quint64(frames.size()));
    const QRegularExpressionMatch backlog =
        QRegularExpression(QStringLiteral("frames dropped while the console was not reading \\(line queue full\\): (\\d+)"))
            .match(report);
    QVERIFY2(backlog.hasMatch() && backlog.captured(1).toULongLong() > 0, qPrintable(report.right(800)));
    QVERIFY2(report.contains(QLatin1String("frames dropped while the line had no reader: 0")), qPrintable(report.right(800)));
    QVERIFY2(report.contains(QLatin1String("frames still queued at exit, not sent: 0")), qPrintable(report.right(800)));
}

QTEST_MAIN(TestConsoleSim)
#include "tst_console_sim.moc"

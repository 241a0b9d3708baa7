#include "consolewindow.h"
#include "curveplot.h"
#include "mainwindow.h"
#include "nibpclass.h"
#include "ptypair.h"
#include "testframes.h"

#include <QtTest>
#include <QLabel>
#include <QPushButton>
#include <qcustomplot.h>

#include <memory>
#include <thread>

namespace {

QStringList debugLines;

void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        debugLines << message;
}

} // namespace

class TestReceive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cuffFrameLogsAndShows();
    void frameSplitAfterTerminatorStart();
    void statusFramesReachLabels();
    void restartFrameRestartsKeys();
    void burstIsDecodedCompletelyInOrder();
    void overflowEmptiesBuffer();

private:
    // Writes from another thread so the window keeps reading meanwhile.
    void writeInBackground(const QByteArray &bytes, int chunk);

    std::unique_ptr<ConsoleOnPty> console;
    PtyPair *pty = nullptr;
    MainWindow *window = nullptr;
    std::thread writer;
};

void TestReceive::initTestCase()
{
    qInstallMessageHandler(captureDebug);
}

void TestReceive::init()
{
    console = std::make_unique<ConsoleOnPty>();
    pty = &console->pty;
    window = console->w.get();
    window->show();
    QVERIFY(console->open());
    debugLines.clear();
}

void TestReceive::cleanup()
{
    if (writer.joinable())
        writer.join();
    console.reset();
}

void TestReceive::writeInBackground(const QByteArray &bytes, int chunk)
{
    PtyPair *line = pty;
    writer = std::thread([line, bytes, chunk] {
        for (int at = 0; at < bytes.size(); at += chunk)
            line->writeMaster(bytes.mid(at, chunk));
    });
}

void TestReceive::cuffFrameLogsAndShows()
{
    QVERIFY(pty->writeMaster(cuffFrame(120)));
    QTRY_COMPARE(labelText(*window, "label_1"), QStringLiteral("120"));
    QCOMPARE(debugLines, (QStringList{QStringLiteral("buffer_length 6"), QStringLiteral("CuffPress: 120")}));
    QCOMPARE(window->record().cuffPressure, quint16(120));
    QCOMPARE(window->curve().nextKey, 1);
    auto *plot = child<QCustomPlot>(*window, "DataPlot_1");
    QCOMPARE(plot->graph(0)->dataCount(), 1);
    QCOMPARE(plot->graph(0)->data()->constBegin()->value, 120.0);
    QCOMPARE(window->decoder().buffer(), QByteArray("\x0D", 1));
}

void TestReceive::frameSplitAfterTerminatorStart()
{
    const QByteArray frame = cuffFrame(87);
    QVERIFY(pty->writeMaster(frame.left(5)));
    QTRY_COMPARE(debugLines, QStringList{QStringLiteral("buffer_length 5")});
    QCOMPARE(window->decoder().position(), 3);
    QVERIFY(pty->writeMaster(frame.mid(5)));
    QTRY_COMPARE(labelText(*window, "label_1"), QStringLiteral("87"));
    QCOMPARE(debugLines.last(), QStringLiteral("CuffPress: 87"));
}

void TestReceive::statusFramesReachLabels()
{
    //                               offsets 1..27
    QVERIFY(pty->writeMaster(cuffFrame(33) + statusFrame("M1,E03,S128,096,081,P066,..")));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*window, "label_12"), QStringLiteral("128"), 2000);
    QCOMPARE(labelText(*window, "label_13"), QStringLiteral("96"));
    QCOMPARE(labelText(*window, "label_14"), QStringLiteral("81"));
    QCOMPARE(labelText(*window, "label_15"), QStringLiteral("66"));
    QCOMPARE(labelText(*window, "label_11"), QStringLiteral("儿童模式"));
    QCOMPARE(labelText(*window, "label_10"), QStringLiteral("信号太弱"));
    QCOMPARE(labelText(*window, "label_1"), QStringLiteral("33")); // both frames of one read decoded

    // Error code 10 has no text: the state label shows the number;
    // "-" clears the results.
    QVERIFY(pty->writeMaster(statusFrame("M0,E10,S-20,096,081,P066,..")));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*window, "label_12"), QStringLiteral("0"), 2000);
    QCOMPARE(labelText(*window, "label_15"), QStringLiteral("0"));
    QCOMPARE(labelText(*window, "label_11"), QStringLiteral("成人模式"));
    QCOMPARE(labelText(*window, "label_10"), QStringLiteral("未知错误（代码 10）"));
    QCOMPARE(window->record().errorCode, quint8(10));
}

void TestReceive::restartFrameRestartsKeys()
{
    QVERIFY(pty->writeMaster(cuffFrame(10) + cuffFrame(20) + cuffFrame(30)));
    QTRY_COMPARE(window->curve().nextKey, 3);
    QVERIFY(pty->writeMaster(restartFrame()));
    QTRY_COMPARE(window->curve().nextKey, 0);
    QCOMPARE(labelText(*window, "label_1"), QStringLiteral("30"));
    QVERIFY(pty->writeMaster(cuffFrame(40)));
    QTRY_COMPARE(labelText(*window, "label_1"), QStringLiteral("40"));
    auto *plot = child<QCustomPlot>(*window, "DataPlot_1");
    // The new point at key 0 stands before the older one; keys 1 and 2 are erased.
    QCOMPARE(plot->graph(0)->dataCount(), 2);
    QCOMPARE(plot->graph(0)->data()->at(0)->value, 40.0);
    QCOMPARE(plot->graph(0)->data()->at(1)->value, 10.0);
}

void TestReceive::burstIsDecodedCompletelyInOrder()
{
    constexpr int count = 10000;
    QByteArray burst;
    for (int i = 0; i < count; ++i)
        burst += cuffFrame(i % 1000);
    writeInBackground(burst, 16384); // a few large writes
    QTRY_COMPARE_WITH_TIMEOUT(window->curve().nextKey, count, 20000);
    writer.join();

    QStringList pressures;
    for (const QString &line : qAsConst(debugLines)) {
        if (line.startsWith(QLatin1String("CuffPress: ")))
            pressures << line.mid(11);
    }
    QCOMPARE(pressures.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(pressures[i].toInt(), i % 1000);
    QCOMPARE(window->decoder().buffer(), QByteArray("\x0D", 1));
    QCOMPARE(labelText(*window, "label_1"), QString::number((count - 1) % 1000));
    // Fewer reads than frames: several frames were decoded per read.
    QVERIFY(debugLines.count() - count < count);
}

void TestReceive::overflowEmptiesBuffer()
{
    const QByteArray junk(int(StreamDecoder::maxBufferSize) + 1, 'x');
    writeInBackground(junk, 1 << 20);
    const QString overflowLine = QStringLiteral("无法解包");
    QTRY_VERIFY_WITH_TIMEOUT(debugLines.contains(overflowLine), 30000);
    writer.join();
    const int overflow = debugLines.indexOf(overflowLine);
    const QString lengthLine = debugLines.value(overflow + 1);
    QVERIFY(lengthLine.startsWith(QLatin1String("buffer_length ")));
    QVERIFY(lengthLine.mid(14).toLongLong() > StreamDecoder::maxBufferSize);
    QCOMPARE(debugLines.count(overflowLine), 1);
    QVERIFY(window->decoder().length() < 1 << 20);

    // Decoding goes on with what arrives next.
    QVERIFY(pty->writeMaster(QByteArray(8, 'y') + cuffFrame(222)));
    QTRY_COMPARE(labelText(*window, "label_1"), QStringLiteral("222"));
    QCOMPARE(window->decoder().buffer(), QByteArray("\x0D", 1));
}

QTEST_MAIN(TestReceive)
#include "tst_receive.moc"

// A quit signal to the console program mid-measurement: the console ends
// the measurement on the module before it goes, stores it as the
// operator's abort and exits with its status. The real nibp-console, on a
// private data folder, with a real nibp-sim on the other end of the line.

#include "measurementrecord.h"
#include "recordstore.h"
#include "simprocess.h"
#include "testframes.h"

#include <QtTest>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString program(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// The console's data folder in `dir`: sessions and records.
QString dataFolder(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("data/nibp/nibp-console"));
}

} // namespace

class TestConsoleQuit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signalEndsTheMeasurementAndStoresIt_data();
    void signalEndsTheMeasurementAndStoresIt();
};

void TestConsoleQuit::initTestCase()
{
    QVERIFY2(SimProcess::available(), "nibp-sim is built next to the tests");
    QVERIFY2(QFileInfo(program("nibp-console")).isExecutable(), "nibp-console is built next to the tests");
    // The console inherits what this process ignores; a test run as a
    // background job of a script would have SIGINT ignored.
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        std::signal(signal, SIG_DFL);
}

void TestConsoleQuit::signalEndsTheMeasurementAndStoresIt_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
}

void TestConsoleQuit::signalEndsTheMeasurementAndStoresIt()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimProcess module;
    const QString line = module.start({QStringLiteral("--verbose"), QStringLiteral("--seed"), QStringLiteral("7")});
    QVERIFY2(!line.isEmpty(), "nibp-sim serves a pseudo-terminal");
    QString moduleLog;
    const auto moduleSaid = [&](const QString &text) {
        moduleLog += QString::fromUtf8(module.process().readAllStandardError());
        return moduleLog.contains(text);
    };

    // A second hand on the line, opened before the console takes the line
    // for itself: it starts a measurement as the module's own key would.
    // It never reads, so every frame goes to the console.
    const int hand = ::open(QFile::encodeName(line).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY2(hand >= 0, qPrintable(line));
    const auto closeHand = qScopeGuard([hand] { ::close(hand); });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NIBP_EXTRA_PORTS"), line);
    QProcess console;
    console.setProcessEnvironment(env);
    console.start(program("nibp-console"), {QStringLiteral("--open")});
    QVERIFY(console.waitForStarted(10000));
    const auto killConsole = qScopeGuard([&console] {
        if (console.state() != QProcess::NotRunning) {
            console.kill();
            console.waitForFinished(10000);
        }
    });
    QString consoleLog;
    const auto consoleSaid = [&](const QString &text) {
        consoleLog += QString::fromUtf8(console.readAllStandardError());
        return consoleLog.count(text);
    };

    // The port is open once its session is being recorded.
    const QDir sessions(dataFolder(dir) + QStringLiteral("/sessions"));
    QTRY_VERIFY_WITH_TIMEOUT(!sessions.entryList({QStringLiteral("session-*.csv")}, QDir::Files).isEmpty(), 20000);

    const QByteArray start = commandFrameBytes(NibpCommand::StartManualMeasurement);
    QCOMPARE(::write(hand, start.constData(), size_t(start.size())), ssize_t(start.size()));
    QTRY_VERIFY_WITH_TIMEOUT(moduleSaid(QStringLiteral("command: StartManualMeasurement")), 10000);
    // The console has the cuff pumping up on its curve.
    QTRY_VERIFY_WITH_TIMEOUT(consoleSaid(QStringLiteral("CuffPress: ")) >= 3, 10000);

    QCOMPARE(::kill(pid_t(console.processId()), signal), 0);
    QVERIFY2(console.waitForFinished(20000), "the console quits");
    consoleSaid(QString());
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QVERIFY2(console.exitCode() == exitCode, qPrintable(QStringLiteral("exit status %1; the console said:\n%2")
                                                          .arg(console.exitCode())
                                                          .arg(consoleLog.right(2000))));

    // The module got the end command and let the cuff down: no result, and
    // no measurement finished.
    QTRY_VERIFY_WITH_TIMEOUT(moduleSaid(QStringLiteral("command: EndManualMeasurement")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(moduleSaid(QStringLiteral("measurement aborted: no-result")), 10000);
    QVERIFY2(!moduleLog.contains(QStringLiteral("measurement finished")), qPrintable(moduleLog));

    RecordStore store;
    QVERIFY2(store.open(dataFolder(dir) + QStringLiteral("/records.sqlite")), qPrintable(store.errorString()));
    RecordFilter all;
    all.withSamples = true;
    const std::vector<MeasurementRecord> records = store.records(all).value_or(std::vector<MeasurementRecord>());
    QCOMPARE(records.size(), std::size_t(1));
    const MeasurementRecord &r = records.front();
    QCOMPARE(outcomeName(r.outcome), outcomeName(MeasurementOutcome::AbortedByOperator));
    QCOMPARE(r.port, line);
    QVERIFY(r.isVirtual);
    QVERIFY(r.samples.size() >= 3);
    QCOMPARE(r.systolic, 0);
    QVERIFY(!QFileInfo::exists(dataFolder(dir) + QStringLiteral("/records.sqlite.spool")));
}

QTEST_GUILESS_MAIN(TestConsoleQuit)
#include "tst_consolequit.moc"

// A file size limit (ulimit -f, prlimit --fsize) must not kill the programs
// with SIGXFSZ: a write past it fails with EFBIG, and the program says so
// and goes on (the console) or exits with its error code (nibp-cli).

#include <QtTest>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString program(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

QProcessEnvironment isolatedEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

class TestFileSizeLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cliReportsTheStoreItCannotWrite();
    void consoleOutlivesItsLogPastTheLimit();
};

void TestFileSizeLimit::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty(), "prlimit (util-linux) is installed");
}

// A new record store grows past 2000 bytes at its first table.
void TestFileSizeLimit::cliReportsTheStoreItCannotWrite()
{
    QTemporaryDir dir;
    QProcess cli;
    cli.setProcessEnvironment(isolatedEnvironment(dir));
    cli.start(QStringLiteral("prlimit"), {QStringLiteral("--fsize=2000"), program("nibp-cli"), QStringLiteral("export"),
                                          QStringLiteral("--db"), dir.filePath(QStringLiteral("new.sqlite"))});
    QVERIFY(cli.waitForFinished(30000));
    const QString errors = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit); // not killed by SIGXFSZ
    QCOMPARE(cli.exitCode(), 6);
    QVERIFY2(errors.startsWith(QStringLiteral("nibp-cli: ")), qPrintable(errors));
    QVERIFY2(errors.contains(dir.filePath(QStringLiteral("new.sqlite"))), qPrintable(errors));
}

// Standard error is a file that may hold 4096 bytes; the console logs more
// than that while it starts. The log writer's write past the limit comes
// right after the one that fills the file, so a console still running half
// a second later has outlived it.
void TestFileSizeLimit::consoleOutlivesItsLogPastTheLimit()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("stderr.txt"));
    QProcessEnvironment env = isolatedEnvironment(dir);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    QProcess console;
    console.setProcessEnvironment(env);
    console.setStandardErrorFile(log);
    console.start(QStringLiteral("prlimit"), {QStringLiteral("--fsize=4096"), program("nibp-console")});
    QVERIFY(console.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(log).size(), qint64(4096), 30000);
    QVERIFY(!console.waitForFinished(500));
    QCOMPARE(console.state(), QProcess::Running);
    console.terminate();
    QVERIFY(console.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestFileSizeLimit)
#include "tst_filesizelimit.moc"

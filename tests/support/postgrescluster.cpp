/*
 * Runs a disposable PostgreSQL server for tests by driving the initdb and pg_ctl programs through
 * QProcess. start() finds the binaries, makes a new temporary folder, and sets up running
 * everything as the user nobody when the process is root. It then runs initdb once and tries up to
 * three free ports through startServer(). run() is the one path every external program takes: it
 * adds the runAs prefix, runs inside the cluster folder and records any failure in error. stop(),
 * restart() and resume() reuse the same data folder and port, and createDatabase() opens a
 * short-lived QPSQL admin connection for each database.
 */
#include "postgrescluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QVersionNumber>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Picks the bin folder under /usr/lib/postgresql that has both initdb and pg_ctl and whose folder
// name parses as the highest version; with complete 15 and 16 folders, 16/bin is chosen. Empty
// when no folder qualifies.
QString findBinDir()
{
    const QString configured = qEnvironmentVariable("NIBP_POSTGRES_BIN");
    // A configured folder is checked only for initdb. When it fails that check, the result is
    // empty and there is no fallback to /usr/lib/postgresql.
    if (!configured.isEmpty())
        return QFileInfo::exists(configured + QLatin1String("/initdb")) ? configured : QString();
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QString best;
    QVersionNumber bestVersion;
    const QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : versions) {
        const QString bin = root.filePath(name + QLatin1String("/bin"));
        const QVersionNumber version = QVersionNumber::fromString(name);
        if (QFileInfo::exists(bin + QLatin1String("/initdb")) && QFileInfo::exists(bin + QLatin1String("/pg_ctl"))
            && (best.isEmpty() || version > bestVersion)) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

// A port on 127.0.0.1 that nothing listens on right now.
int freePort()
{
    // Returns 0 when no socket can be made, bound or read back.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for an unused port, and getsockname reads back which one it gave.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // The socket is closed before the server uses the port, so another program can take it in
    // between; start() retries for that reason.
    return port;
}

} // namespace

PostgresCluster::PostgresCluster() = default;

PostgresCluster::~PostgresCluster()
{
    // This only stops the server; the cluster data goes when the QTemporaryDir held in folder is
    // destroyed, as QTemporaryDir removes its folder by default.
    stop();
}

bool PostgresCluster::skipAllowed()
{
    const QByteArray value = qgetenv("NIBP_ALLOW_NO_POSTGRES");
    // Any non-empty value other than exactly "0" allows skipping, so "false" or "no" allow it too.
    return !value.isEmpty() && value != "0";
}

bool PostgresCluster::run(const QString &program, const QStringList &arguments, int timeoutMs, QString *output)
{
    QProcess process;
    // Merged channels make the returned text, and so the error message, include what the program
    // wrote on standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Requires folder to exist; run() is reached only after start() has created it.
    process.setWorkingDirectory(folder->path());
    const QString path = QDir(binDir).filePath(program);
    // As root the prefix comes first, for example runuser -u nobody -- followed by the full
    // program path and then the arguments.
    if (runAs.isEmpty())
        process.start(path, arguments);
    else
        process.start(runAs.first(), runAs.mid(1) + QStringList{path} + arguments);
    // Both waits must succeed; a program that does not start within 10 s counts as unfinished too.
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(timeoutMs);
    const QString text = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (output)
        *output = text;
    if (!finished) {
        // A hung child is killed and given up to 5 s to be reaped before the failure is reported.
        process.kill();
        process.waitForFinished(5000);
        error = QStringLiteral("%1 did not finish: %2").arg(program, text);
        return false;
    }
    // A crash and a non-zero exit code both count as failure.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("%1 failed (exit code %2): %3").arg(program).arg(process.exitCode()).arg(text);
        return false;
    }
    return true;
}

bool PostgresCluster::start()
{
    // Repeated calls do nothing while a server runs; after a failed attempt, a new call starts
    // over with a new folder.
    if (running)
        return true;
    binDir = findBinDir();
    if (binDir.isEmpty()) {
        error = QStringLiteral("no PostgreSQL server found (no initdb and pg_ctl in /usr/lib/postgresql/*/bin "
                               "or $NIBP_POSTGRES_BIN); install the Debian package postgresql, or set "
                               "NIBP_ALLOW_NO_POSTGRES=1 to skip these tests");
        return false;
    }
    // Each call makes a new folder with a unique suffix in place of XXXXXX; replacing the
    // unique_ptr destroys the folder of an earlier attempt.
    folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1String("/nibp-pg-XXXXXX"));
    if (!folder->isValid()) {
        error = QStringLiteral("cannot create a temporary folder: %1").arg(folder->errorString());
        return false;
    }
    // Cleared so that a later start() without root does not keep an old prefix.
    runAs.clear();
    // PostgreSQL will not run as root, so the folder is handed to nobody and every later program
    // runs as that user.
    if (::geteuid() == 0) {
        const passwd *user = ::getpwnam("nobody");
        if (!user) {
            error = QStringLiteral("running as root, and there is no user \"nobody\" to run PostgreSQL as");
            return false;
        }
        // Only the top folder changes owner; initdb then creates data inside it as nobody, and the
        // logs and the unix socket go there too.
        if (::chown(QFile::encodeName(folder->path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            error = QStringLiteral("cannot give %1 to the user nobody").arg(folder->path());
            return false;
        }
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"),
                                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        // runuser is looked for only in /usr/sbin and /sbin; setpriv is searched for on PATH.
        if (!runuser.isEmpty()) {
            runAs = QStringList{runuser, QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")};
        } else {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty()) {
                error = QStringLiteral("running as root, and neither runuser nor setpriv is there to run "
                                       "PostgreSQL as the user nobody");
                return false;
            }
            // setpriv gets numeric ids and clears the supplementary groups, so the child keeps
            // none of root's groups.
            runAs = QStringList{setpriv,
                                QStringLiteral("--reuid=%1").arg(user->pw_uid),
                                QStringLiteral("--regid=%1").arg(user->pw_gid),
                                QStringLiteral("--clear-groups")};
        }
    }
    // Trust authentication lets createDatabase() connect as postgres without a password. --no-sync
    // skips flushing to disk, and the encoding and locale are fixed rather than taken from the
    // environment.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), folder->filePath(QStringLiteral("data")), QStringLiteral("-U"), QStringLiteral("postgres"),
              QStringLiteral("--auth=trust"), QStringLiteral("--no-sync"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C")},
             120000))
        return false;

    // Another program may take the port between the look and the start:
    // then try another.
    for (int attempt = 0; attempt < 3 && !running; ++attempt)
        startServer(freePort());
    // startedOnce stays true after a later stop(). This lets createDatabaseForTest() tell a server
    // that never came up from one that a test stopped.
    startedOnce = startedOnce || running;
    return running;
}

bool PostgresCluster::startServer(int port)
{
    // The port is kept even when the start fails, so restart() and resume() reuse it.
    serverPort = port;
    // Each attempt writes its own numbered log (server-1.log, server-2.log and so on), so a retry
    // does not overwrite the log quoted in error.
    const QString logFile = folder->filePath(QStringLiteral("server-%1.log").arg(++starts));
    // The unix socket goes into the cluster folder (-k), and fsync is turned off.
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off "
                                           "-c max_connections=60")
                                .arg(serverPort)
                                .arg(folder->path());
    // -w makes pg_ctl wait up to 60 s until the server accepts connections; the 90 s process
    // timeout is longer than that.
    running = run(QStringLiteral("pg_ctl"),
                  {QStringLiteral("-D"), folder->filePath(QStringLiteral("data")), QStringLiteral("-l"), logFile,
                   QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                   QStringLiteral("start")},
                  90000);
    // run() has already set error; the server's own log is appended to it.
    if (!running) {
        QFile file(logFile);
        if (file.open(QIODevice::ReadOnly))
            error += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(file.readAll()).trimmed();
    }
    return running;
}

bool PostgresCluster::restart()
{
    if (!running) {
        error = QStringLiteral("the PostgreSQL test server is not running");
        return false;
    }
    // stop() uses immediate mode, so open client connections are cut without a clean shutdown.
    stop();
    return startServer(serverPort);
}

bool PostgresCluster::resume()
{
    if (running)
        return true;
    // serverPort is 0 before any startServer() call, and folder is null before start() makes one.
    if (!folder || serverPort == 0) {
        error = QStringLiteral("the PostgreSQL test server was never started");
        return false;
    }
    return startServer(serverPort);
}

void PostgresCluster::stop()
{
    if (!running)
        return;
    // running is cleared before pg_ctl runs, so a failing stop still leaves the object counted as
    // stopped, and the destructor does not try again.
    running = false;
    run(QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), folder->filePath(QStringLiteral("data")), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
        60000);
}

QString PostgresCluster::createDatabaseForTest(const QString &name)
{
    // Only a server that never started skips or fails here; a server stopped later goes on to
    // createDatabase(), which sets its own error.
    if (!startedOnce) {
        const QString why = QStringLiteral("PostgreSQL test server: ") + error;
        if (skipAllowed())
            QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
        else
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        return QString();
    }
    const QString location = createDatabase(name);
    if (location.isEmpty())
        QTest::qFail(qPrintable(error), __FILE__, __LINE__);
    return location;
}

QString PostgresCluster::createDatabase(const QString &name)
{
    if (!running) {
        error = QStringLiteral("the PostgreSQL test server is not running");
        return QString();
    }
    // Putting the port in the connection name gives servers on different ports distinct names in
    // Qt's global connection registry.
    const QString connection = QStringLiteral("postgres-cluster-admin-%1").arg(serverPort);
    bool ok = false;
    {
        // The QSqlDatabase handle lives only in this block so that it is destroyed before
        // removeDatabase() is called.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(serverPort);
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            error = QStringLiteral("cannot connect to the test server: %1").arg(db.lastError().text());
        } else {
            QSqlQuery query(db);
            // The name is quoted as an identifier, which keeps its upper-case letters as given.
            ok = query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            if (!ok)
                error = QStringLiteral("cannot create database %1: %2").arg(name, query.lastError().text());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        return QString();
    return QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(serverPort).arg(name);
}

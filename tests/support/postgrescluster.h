#ifndef POSTGRESCLUSTER_H
#define POSTGRESCLUSTER_H

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throw-away PostgreSQL server for tests: a new cluster (initdb) in a
// temporary folder, listening on 127.0.0.1 on a free port with its unix
// socket in that folder, every local user trusted. Stopped and deleted by
// the destructor.
//
// The server binaries are taken from $NIBP_POSTGRES_BIN, else the newest
// /usr/lib/postgresql/<version>/bin. PostgreSQL refuses to run as root: when
// the test runs as root, the cluster folder is given to the user "nobody"
// and initdb, pg_ctl and the server run as that user (runuser or setpriv).
class PostgresCluster
{
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    // Creates and starts the cluster; false with errorString() when it
    // cannot (no binaries, initdb or start failed: the server log is quoted).
    bool start();
    void stop();
    // Stops the server (dropping every connection at once) and starts it
    // again on the same port, as a database server restart would.
    bool restart();
    // Starts a server that stop() stopped again, on the same port and data.
    bool resume();
    bool isRunning() const { return running; }
    QString errorString() const { return error; }
    int port() const { return serverPort; }

    // Creates a new empty database and returns its location for
    // RecordStore::open(), "postgresql://postgres@127.0.0.1:PORT/NAME";
    // an empty string with errorString() on failure.
    QString createDatabase(const QString &name);
    // The same for the running test: when the server never started it
    // skips the test (skipAllowed()) or fails it, and it fails the test when
    // the database cannot be made; an empty string then.
    QString createDatabaseForTest(const QString &name);

    // True when the environment allows a test to skip rather than fail
    // without PostgreSQL (NIBP_ALLOW_NO_POSTGRES is set and not 0).
    static bool skipAllowed();

private:
    bool startServer(int port);
    bool run(const QString &program, const QStringList &arguments, int timeoutMs, QString *output = nullptr);

    std::unique_ptr<QTemporaryDir> folder;
    QString binDir;
    QStringList runAs; // prefix that runs a program as the unprivileged user
    QString error;
    int serverPort = 0;
    int starts = 0;
    bool running = false;
    bool startedOnce = false;
};

#endif // POSTGRESCLUSTER_H

#ifndef SIMPROCESS_H
#define SIMPROCESS_H

// The nibp-sim program, built next to the tests, as a child process.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class SimProcess
{
public:
    SimProcess() = default;
    ~SimProcess(); // kills a module still running
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Whether nibp-sim is built next to the test program.
    static bool available();

    // Starts nibp-sim with `arguments` and returns the first line it prints
    // (the path it serves), or an empty string. With --reference-port the
    // second line, the reference meter's path, is read too.
    QString start(const QStringList &arguments);
    // The reference meter's path (with --reference-port), else empty.
    QString meterPath() const { return meter; }
    // Stops it with SIGTERM and returns what it wrote on standard error
    // (what it sent, what it heard).
    QString stop();

    QProcess &process() { return *module; }

private:
    QString readLine();

    std::unique_ptr<QProcess> module;
    QString meter;
};

#endif // SIMPROCESS_H

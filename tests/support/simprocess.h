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
    // (the path it serves), or an empty string.
    QString start(const QStringList &arguments);
    // Stops it with SIGTERM and returns what it wrote on standard error
    // (what it sent, what it heard).
    QString stop();

    QProcess &process() { return *module; }

private:
    std::unique_ptr<QProcess> module;
};

#endif // SIMPROCESS_H

#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

// A real pseudo-terminal pair for tests that need a serial line. The slave
// path is what a QSerialPort opens; the test reads and writes the master.
// The master is non-blocking and in raw mode, so bytes pass unchanged.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return masterFd >= 0; }
    QString slavePath() const { return slaveName; }

    // Writes all of `bytes` to the master, waiting while the line is full.
    bool writeMaster(const QByteArray &bytes);
    // Returns what the master has to read now (possibly nothing).
    QByteArray readMaster();
    // Reads from the master, running the event loop, until `size` bytes
    // arrived or 5 s passed; returns what came.
    QByteArray readMasterAtLeast(int size);
    // Closes the master: the slave side sees a hang-up.
    void closeMaster();
    // Closes the slave descriptor this pair keeps open, if any.
    void closeSlave();

private:
    int masterFd = -1;
    int slaveFd = -1;
    QString slaveName;
};

#endif // PTYPAIR_H

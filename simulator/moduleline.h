#ifndef MODULELINE_H
#define MODULELINE_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// The virtual module's end of the serial line: either the master side of a
// new pseudo-terminal, whose slave the console opens like a serial port, or
// an existing serial device (a real port with a null-modem cable, one end of
// a socat pair).
//
// The line survives the console closing and reopening its port. While no
// one has the slave open, the master would report a hang-up on every poll;
// the line then stops watching it, checks for a new peer every 50 ms and
// throws away what is written meanwhile, as a real line with nothing on the
// other end would. A serial device that fails is closed and reopened every
// second.
class ModuleLine : public QObject
{
    Q_OBJECT

public:
    explicit ModuleLine(QObject *parent = nullptr);
    ~ModuleLine() override;

    // Creates a pseudo-terminal pair in raw mode. With a non-empty
    // `linkPath`, also makes a symbolic link there to the slave (replacing
    // a symbolic link left behind by an earlier run); the link is removed
    // by close() and the destructor.
    bool openPseudoTerminal(const QString &linkPath, QString *error);
    // Opens a serial device at `baudRate`, 8 data bits, no parity, 1 stop bit.
    bool openDevice(const QString &path, qint32 baudRate, QString *error);
    void close();

    // What the console is to open: the slave path or the device path.
    QString peerPath() const { return path; }
    QString linkPath() const { return link; }

    enum class WriteResult {
        Queued,   // taken; sent() and discarded() tell what becomes of it
        NoReader, // dropped: no console has the line open (or the device is closed)
        Backlog,  // dropped: the console is not reading, the queue is full
    };
    // Queues all of `bytes` and sends what the line takes now, or drops
    // them all and says why.
    WriteResult write(const QByteArray &bytes);
    bool isDevice() const { return device != nullptr; }
    // Whether the console has the line open (the device: whether it is open).
    bool hasPeer() const { return peer; }

signals:
    void received(const QByteArray &bytes);
    void peerChanged(bool present);
    // The next `bytes` of what was queued went to the system's end of the
    // line (the console reads them from there), or were thrown away unsent
    // because the console closed the line or the line was closed. Together,
    // in order, they account for every byte queued.
    void sent(qint64 bytes);
    void discarded(qint64 bytes);
    // The queue has room again after a write was refused for a full queue.
    void writable();

private:
    void checkPeer();
    void setPeer(bool present);
    void readMaster();
    void writePending();
    void reopenDevice();
    void discardQueued();

    static constexpr int maxPending = 1 << 20;

    QString path;
    QString link;
    int masterFd = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QByteArray pending; // written but not taken by the pseudo-terminal yet
    qint64 unsettled = 0; // queued, neither sent nor discarded yet
    bool refused = false; // a write was refused since the queue was last half empty
    QTimer peerPoll;
    QSerialPort *device = nullptr;
    qint32 deviceBaudRate = 9600;
    QTimer reopenTimer;
    bool peer = false;
};

#endif // MODULELINE_H

#ifndef SIMRUNNER_H
#define SIMRUNNER_H

// nibp-sim at work: the virtual module (or a replay) served on its line,
// driven by the event loop's clock, and the reference meter on a line of
// its own. What it has to say goes to standard error.

#include "frameshaper.h"
#include "moduleprotocol.h"
#include "sendledger.h"
#include "simoptions.h"
#include "virtualmodule.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class CaptureReplay;
class ModuleLine;
class QTimer;

// Writes "nibp-sim: LINE" on standard error.
void simSay(const QString &line);

class SimRunner : public QObject
{
    Q_OBJECT

public:
    explicit SimRunner(const SimOptions &options, QObject *parent = nullptr);
    ~SimRunner() override;

    // Checks the replay file, opens the module's line and, with
    // --reference-port, the reference meter's. False: `error` says why.
    bool open(QString *error);
    // What the console is to open, and the reference meter's pseudo-terminal
    // (empty without --reference-port).
    QString modulePath() const;
    QString referencePath() const;

    // Serves from the event loop on.
    void start();
    // Once the event loop has ended: sends what is held back, closes the
    // lines and prints what was sent and dropped.
    void finish();

private:
    void startModule();
    void startReplay();
    void pump();
    void writeChunk(const ShapedChunk &chunk);
    void sendReference();
    void commandBytes(const QByteArray &bytes);
    bool listening() const;
    SendLedger::Drop dropReason() const;
    qint64 moduleNow() const;

    SimOptions options;
    ModuleLine *line;
    ModuleLine *meterLine = nullptr;
    CaptureReplay *replay = nullptr;

    VirtualModule module;
    FrameShaper shaper;
    CommandFrameScanner scanner;
    SendLedger ledger;
    QElapsedTimer clock;
    QTimer *flushTimer;
    QTimer *tick;
    int sendingInterval = 20;
    int idleInterval = 50;
    bool backlogged = false;
    quint64 referenceLinesQueued = 0;
    quint64 referenceLinesDropped = 0;
};

#endif // SIMRUNNER_H

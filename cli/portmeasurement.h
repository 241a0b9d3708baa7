#ifndef PORTMEASUREMENT_H
#define PORTMEASUREMENT_H

#include "measurementrecord.h"
#include "measurementtracker.h"
#include "portsession.h"

#include <QObject>
#include <QTimer>

#include <optional>

// What `nibp-cli measure` does on every port.
struct MeasureOptions
{
    int count = 1;
    int intervalMs = 0;                // between the end of one measurement and the next start
    std::optional<NibpCommand> mode;   // AdultMode or ChildMode, sent once before the first
    qint64 timeoutMs = MeasurementTracker::defaultTimeoutMs;
    QString moduleId;
    std::optional<ReferencePressure> reference;
    SerialSettings serial;
};

// Runs `count` measurements, one after the other, on one serial port: waits
// until the module is quiet (no cuff pressure frame for idleQuietMs, at most
// idleWaitMs), so that the end of what it was doing before (a cuff still going
// down, its status frame) is not taken for the first measurement; then sends
// the mode command (and waits for its answer, a status frame showing that
// mode, at most the tracker's answer window), then start manual measurement, and lets MeasurementTracker cut
// the records out of the line. Every finished measurement is handed out by
// recordCompleted() with the reference values set. A timeout ends the
// measurement, sends end manual measurement (the cuff is let down) and stops
// this port; a lost line or a start without answer stops it too.
class PortMeasurement : public QObject
{
    Q_OBJECT

public:
    enum class Ending { Running, Done, LineLost, TimedOut, Aborted };

    // A module at work sends several cuff pressure frames in this time.
    static constexpr int idleQuietMs = 1000;
    // A module still busy after this long is measured on all the same.
    static constexpr int idleWaitMs = 15000;

    PortMeasurement(const QString &portName, const MeasureOptions &options, QObject *parent = nullptr);

    bool open(QString *error);
    void start();
    // The user ended the run (Ctrl-C, SIGTERM): a running measurement is
    // ended on the module (the cuff let down) and handed out as "aborted
    // by operator"; the port closes.
    void abort();

    QString portName() const { return name; }
    Ending ending() const { return end; }
    int completed() const { return completedCount; }
    bool everyResult() const { return allResults; }

    PortSession &portSession() { return session; }
    // Keeps `text` with the measurement in progress, if any.
    void addAlarm(const QString &text) { tracker.addAlarm(text); }
    // The module did not answer the start of the measurement in progress:
    // it ends as "no answer" and this port is given up, as on a timeout.
    void noAnswer();

signals:
    void recordCompleted(const MeasurementRecord &record);
    void finished();
    // While measuring, with every cuff pressure frame: "inflating" until
    // the pressure first falls, then "deflating"; seconds since the start.
    void progressed(const QString &phase, double seconds, int cuffPressure);

private:
    void readFrames(const std::vector<DecodedFrame> &frames);
    void sessionClosed(CloseReason reason);
    void checkTimeout();
    void send(NibpCommand command);
    void sendModeOrStart();
    void startMeasurement();
    void complete(MeasurementRecord record);
    void stop(Ending ending);

    QString name;
    MeasureOptions options;
    PortSession session;
    MeasurementTracker tracker;
    QTimer timeoutTimer;
    QTimer nextTimer;
    QTimer quietTimer;
    qint64 quietDeadlineMs = 0;
    bool awaitingModeAnswer = false;
    qint64 measurementStartMs = 0;
    int peakPressure = 0;
    bool deflating = false;
    Ending end = Ending::Running;
    int completedCount = 0;
    bool allResults = true;
};

#endif // PORTMEASUREMENT_H

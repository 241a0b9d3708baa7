#ifndef NIBPCLASS_H
#define NIBPCLASS_H

#include "commandtable.h"

#include <QMetaType>
#include <QObject>
#include <QString>

struct DecodedFrame;

// The host's picture of the module: the last measurement's results, the
// latest cuff pressure and three codes. Fields are public and written
// directly by the receive decoder and the frame builders; everything runs
// on the GUI thread.
class NibpClass : public QObject
{
    Q_OBJECT

public:
    NibpClass();

    quint16 systolic = 0;     // mmHg
    quint16 meanPressure = 0; // mmHg
    quint16 diastolic = 0;    // mmHg
    quint8 pulseRate = 0;     // bpm
    quint16 cuffPressure = 0; // mmHg, latest sample
    quint8 measureMode = 0;   // 0 adult, 1 child
    quint8 systemMode = 0;    // 0 standby ... 7 error
    quint8 errorCode = 0;     // 0 no error ... 9 air leak

    // Display texts of the three codes. A code outside its table gives a
    // null string: the display then keeps what it showed before.
    static QString measureModeText(quint8 code);
    static QString systemModeText(quint8 code);
    static QString errorCodeText(quint8 code);

    // Makes the local state change of `command` (see commandTable) at once,
    // whether or not the frame is ever sent, and returns its frame.
    CommandFrame buildFrame(NibpCommand command);

    // The same, one builder per command: each writes its command's 7 bytes
    // into frame[0..6] (the caller owns at least 7 bytes there).
    void buildStartManualMeasurementFrame(quint8 *frame) { writeFrame(NibpCommand::StartManualMeasurement, frame); }
    void buildEndManualMeasurementFrame(quint8 *frame) { writeFrame(NibpCommand::EndManualMeasurement, frame); }
    void buildSystemResetFrame(quint8 *frame) { writeFrame(NibpCommand::SystemReset, frame); }
    void buildAdultModeFrame(quint8 *frame) { writeFrame(NibpCommand::AdultMode, frame); }
    void buildChildModeFrame(quint8 *frame) { writeFrame(NibpCommand::ChildMode, frame); }
    void buildQueryStatusFrame(quint8 *frame) { writeFrame(NibpCommand::QueryStatus, frame); }
    void buildStartLeakTestFrame(quint8 *frame) { writeFrame(NibpCommand::StartLeakTest, frame); }
    void buildStartCalibrationFrame(quint8 *frame) { writeFrame(NibpCommand::StartCalibration, frame); }
    void buildEndCalibrationFrame(quint8 *frame) { writeFrame(NibpCommand::EndCalibration, frame); }

private:
    void writeFrame(NibpCommand command, quint8 *frame);
};

Q_DECLARE_METATYPE(NibpClass *)

// Writes what a received frame carries into the record. A cuff pressure
// frame sets cuffPressure; a status frame sets the measurement mode, the
// error code and the four results; a curve restart touches nothing here.
void applyFrame(const DecodedFrame &frame, NibpClass &record);

#endif // NIBPCLASS_H

#ifndef NIBPCLASS_H
#define NIBPCLASS_H

#include <QMetaType>
#include <QObject>
#include <QString>

#include <array>
#include <cstddef>

// The nine commands the host sends to the module.
enum class NibpCommand {
    StartManualMeasurement,
    EndManualMeasurement,
    SystemReset,
    AdultMode,
    ChildMode,
    QueryStatus,
    StartLeakTest,
    StartCalibration,
    EndCalibration,
};

// Every command is one 7-byte frame: 0x88, four body bytes, a sum byte
// (low 8 bits of body bytes 1..3; byte 4 is not summed) and 0x99.
constexpr std::size_t commandFrameSize = 7;
using CommandFrame = std::array<quint8, commandFrameSize>;
constexpr quint8 commandFrameStart = 0x88;
constexpr quint8 commandFrameEnd = 0x99;

// The fixed frame of each command, byte for byte.
CommandFrame commandFrame(NibpCommand command);

// All nine commands, in the order of the enumeration.
constexpr std::array<NibpCommand, 9> allCommands = {
    NibpCommand::StartManualMeasurement, NibpCommand::EndManualMeasurement,
    NibpCommand::SystemReset,            NibpCommand::AdultMode,
    NibpCommand::ChildMode,              NibpCommand::QueryStatus,
    NibpCommand::StartLeakTest,          NibpCommand::StartCalibration,
    NibpCommand::EndCalibration,
};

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

    // Each builder writes its command's 7 bytes into frame[0..6] (the
    // caller owns at least 7 bytes there) and then makes the command's
    // local state change at once, whether or not the frame is ever sent.
    void buildStartManualMeasurementFrame(quint8 *frame);
    void buildEndManualMeasurementFrame(quint8 *frame);
    void buildSystemResetFrame(quint8 *frame);
    void buildAdultModeFrame(quint8 *frame);
    void buildChildModeFrame(quint8 *frame);
    void buildQueryStatusFrame(quint8 *frame);
    void buildStartLeakTestFrame(quint8 *frame);
    void buildStartCalibrationFrame(quint8 *frame);
    void buildEndCalibrationFrame(quint8 *frame);

    // Dispatches to the builder of `command`.
    void buildFrame(NibpCommand command, quint8 *frame);
};

Q_DECLARE_METATYPE(NibpClass *)

#endif // NIBPCLASS_H

#ifndef MODULEPROTOCOL_H
#define MODULEPROTOCOL_H

// The module's side of the serial protocol: checking the host's 7-byte
// command frames and building the three kinds of frames the module sends.
// Plain code on Qt Core, used by the virtual module and its tests.

#include "commandtable.h"
#include "framelayout.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

// Why a 7-byte command frame was rejected, in the order the checks run.
enum class CommandFrameFault {
    None,        // one of the nine known frames
    BadStart,    // byte 0 is not 0x88
    BadEnd,      // byte 6 is not 0x99
    BadSum,      // byte 5 is not the low 8 bits of bytes 1 + 2 + 3
    UnknownBody, // well formed, but the body is none of the nine commands
};

// Low 8 bits of the sum of bytes 1, 2 and 3 of a command frame.
quint8 commandFrameSum(const quint8 *frame);

// Checks the 7 bytes at `frame`. On CommandFrameFault::None, `*command`
// (when given) is set to the command the frame carries.
CommandFrameFault checkCommandFrame(const quint8 *frame, NibpCommand *command = nullptr);

// The command carried by the 7 bytes at `frame`, or nothing when the frame
// has a bad start, end or sum byte or a body that no command has.
std::optional<NibpCommand> parseCommandFrame(const quint8 *frame);

// Splits the bytes that arrive from the host into command frames.
//
// Bytes may arrive in chunks of any size. A frame is looked for at every
// start byte 0x88; when 7 bytes are there they are checked. A valid frame
// is taken whole. Anything else is malformed: a candidate starting with
// 0x88 that fails the checks loses only its first byte, so a real frame
// that begins inside it is still found; a run of bytes before the next
// 0x88 that follows a valid frame (or the start of the stream) is dropped.
// Each failed candidate and each such run counts as one malformed frame;
// the bytes after a failed candidate up to the next 0x88 are part of it and
// do not count again. The scanner never holds more than 6 bytes between
// calls.
class CommandFrameScanner
{
public:
    // Appends `size` bytes and returns the commands completed by them, in
    // stream order.
    std::vector<NibpCommand> feed(const char *data, qsizetype size);
    std::vector<NibpCommand> feed(const QByteArray &bytes)
    {
        return feed(bytes.constData(), bytes.size());
    }

    quint64 malformedCount() const { return malformed; }
    // Bytes held back, waiting for the rest of a frame.
    qsizetype pendingBytes() const { return pending.size(); }

private:
    QByteArray pending;
    bool discarding = false; // inside a stretch of dropped bytes already counted
    quint64 malformed = 0;
};

// Results of one measurement.
struct ModuleResults
{
    quint16 systolic = 0;     // mmHg
    quint16 meanPressure = 0; // mmHg
    quint16 diastolic = 0;    // mmHg
    quint8 pulseRate = 0;     // bpm
};

// What a status and results frame reports.
struct ModuleStatus
{
    quint8 measureMode = 0;               // 0 adult, anything else child
    quint8 errorCode = 0;                 // two digits: 99 at most
    std::optional<ModuleResults> results; // nothing: "no result"
};

// 0x01, the pressure as three ASCII digits (clamped to 999), 0x0F 0x0D.
QByteArray buildCuffPressureFrame(quint16 mmHg);

// 0x02, three filler bytes "000", 0x0F 0x0D.
QByteArray buildCurveRestartFrame();

// The 30-byte status and results frame, readable as text between its type
// byte and terminator: "M0,E00,S120,093,080,P072,.." holds, at the offsets
// framelayout.h gives (2, 5-6, 9-11, 13-15, 17-19, 22-24), the mode digit
// ('0' adult, '1' child), the error code (clamped to 99), systolic, mean and
// diastolic pressure (each clamped to 999) and pulse rate. "No result" puts "-" in every result
// digit: "M0,E00,S---,---,---,P---,..". The filler bytes are printable, so
// the frame holds 0x0F 0x0D only as its terminator, and offset 24 is always
// a digit or "-", never a type byte 0x01 or 0x02.
QByteArray buildStatusFrame(const ModuleStatus &status);

#endif // MODULEPROTOCOL_H

#ifndef COMMANDTABLE_H
#define COMMANDTABLE_H

// The nine commands the host sends to the module, in one table: each
// command's frame, its name for logs and the change that building its frame
// makes at once in the host's record of the module. The console's builders,
// the virtual module's frame checks and every name in a log read this table.

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

// The nine commands, in the order of the table.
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

// What building a command's frame changes in the record at once, whether or
// not the frame is ever sent. The cuff pressure and the error code are only
// ever written by received frames.
struct LocalStateChange
{
    bool clearResults = false;         // systolic, mean, diastolic, pulse rate := 0
    std::optional<quint8> systemMode;  // nothing: unchanged
    std::optional<quint8> measureMode; // nothing: unchanged
};

struct CommandEntry
{
    NibpCommand command;
    const char *name; // for logs
    CommandFrame frame;
    LocalStateChange change;
};

constexpr std::nullopt_t unchanged = std::nullopt;

// systemMode 0 is standby (a reset goes back to standby, not to the reset
// code 6), 1 manual measurement, 4 calibration, 5 leak test; measureMode 0
// adult, 1 child. A new measurement starts without results; the cuff
// pressure stays.
inline constexpr std::array<CommandEntry, 9> commandTable = {{
    // command, name,
    //  frame bytes 0..6,                           {clear results, systemMode, measureMode}
    {NibpCommand::StartManualMeasurement, "StartManualMeasurement",
     {0x88, 0x01, 0x00, 0x00, 0x00, 0x01, 0x99}, {true, 1, unchanged}},
    {NibpCommand::EndManualMeasurement, "EndManualMeasurement",
     {0x88, 0x02, 0x00, 0x00, 0x00, 0x02, 0x99}, {false, 0, unchanged}},
    {NibpCommand::SystemReset, "SystemReset",
     {0x88, 0x03, 0x00, 0x00, 0x00, 0x03, 0x99}, {false, 0, unchanged}},
    {NibpCommand::AdultMode, "AdultMode",
     {0x88, 0x04, 0x00, 0x00, 0x00, 0x04, 0x99}, {false, unchanged, 0}},
    {NibpCommand::ChildMode, "ChildMode",
     {0x88, 0x05, 0x00, 0x00, 0x00, 0x05, 0x99}, {false, unchanged, 1}},
    {NibpCommand::QueryStatus, "QueryStatus",
     {0x88, 0x06, 0x00, 0x00, 0x00, 0x06, 0x99}, {false, unchanged, unchanged}},
    {NibpCommand::StartLeakTest, "StartLeakTest",
     {0x88, 0x07, 0x00, 0x00, 0x00, 0x07, 0x99}, {false, 5, unchanged}},
    {NibpCommand::StartCalibration, "StartCalibration",
     {0x88, 0xF0, 0xC8, 0x00, 0x01, 0xB8, 0x99}, {false, 4, unchanged}},
    {NibpCommand::EndCalibration, "EndCalibration",
     {0x88, 0xF0, 0xC1, 0xC1, 0x02, 0x72, 0x99}, {false, 0, unchanged}},
}};

namespace commandtable_detail {
constexpr bool rowsInCommandOrder()
{
    for (std::size_t i = 0; i < commandTable.size(); ++i) {
        if (std::size_t(commandTable[i].command) != i)
            return false;
    }
    return true;
}
} // namespace commandtable_detail

static_assert(commandtable_detail::rowsInCommandOrder(), "row i of the table is command i");

constexpr const CommandEntry &commandEntry(NibpCommand command)
{
    return commandTable[std::size_t(command)];
}

// The fixed frame of each command, byte for byte.
constexpr CommandFrame commandFrame(NibpCommand command)
{
    return commandEntry(command).frame;
}

// A short English name of the command, for logs ("StartManualMeasurement").
constexpr const char *commandName(NibpCommand command)
{
    return commandEntry(command).name;
}

// All nine commands, in the order of the table.
inline constexpr std::array<NibpCommand, commandTable.size()> allCommands = [] {
    std::array<NibpCommand, commandTable.size()> commands{};
    for (std::size_t i = 0; i < commands.size(); ++i)
        commands[i] = commandTable[i].command;
    return commands;
}();

#endif // COMMANDTABLE_H

#ifndef EXITCODES_H
#define EXITCODES_H

// nibp-cli's exit codes. When several apply (measurements on many ports),
// the first in this order wins: port not opened, line lost, timeout, store
// failure, incomplete run, no result.
enum ExitCode : int {
    ExitOk = 0,
    // A measurement ended without a result (no result, an error code, aborted),
    // the leak test failed, or the report's criterion is not met.
    ExitNoResult = 1,
    ExitBadArgument = 2,   // unknown subcommand, option or value, a location that cannot be a store
    ExitPortNotOpened = 3, // a serial port could not be opened
    ExitLineLost = 4,      // the serial line was lost (rows so far are kept and stored)
    ExitTimeout = 5,       // the module did not answer in time
    ExitStoreFailed = 6,   // the store could not be opened or read, a record not kept, a report not written
    ExitNoData = 7,        // report: no stored measurement matches, so there is nothing to judge
    // A bench run is incomplete: aborted (Ctrl-C), a step without an answer
    // in time, the line lost.
    ExitIncomplete = 8,
    // Interrupted by SIGINT or SIGTERM: 128 + the signal, as a shell shows
    // a program the signal ended; what was measured so far is stored.
    ExitInterrupted = 130,
    ExitTerminated = 143,
};

// The table above as --help prints it.
inline constexpr const char exitCodeHelp[] =
    "Exit codes:\n"
    "  0  success: every measurement gave a result, the leak test passed, the\n"
    "     report meets criterion 1\n"
    "  1  a measurement ended without a result (no result, an error code, aborted),\n"
    "     the leak test failed or was not run (the module busy), or the report does\n"
    "     not meet criterion 1\n"
    "  2  bad argument: unknown subcommand, option or value, a record store\n"
    "     location that cannot be one, or a --plot file that cannot be written\n"
    "  3  a serial port could not be opened (measure goes on with the others)\n"
    "  4  the serial line was lost; the rows before it are printed and stored\n"
    "  5  timeout: the module did not finish in time\n"
    "  6  the record store could not be opened or read, or a record could be\n"
    "     neither stored nor spooled, or a report file could not be written\n"
    "  7  report: no data, no stored measurement matches the filter\n"
    "  8  run: a unit run is incomplete (interrupted, a step without an answer in\n"
    "     time, the line lost); its reports are written, marked incomplete\n"
    "130  interrupted by SIGINT (Ctrl-C), 143 by SIGTERM: the running measurement\n"
    "     or leak test is ended on the module (the cuff let down) and what was\n"
    "     measured so far is stored\n"
    "For run, 1 means a unit failed a step.\n"
    "When several apply, the first of 3, 4, 5, 6, 8, 1 is returned.\n";

#endif // EXITCODES_H

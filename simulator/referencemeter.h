#ifndef REFERENCEMETER_H
#define REFERENCEMETER_H

// What nibp-sim's reference meter sends on its own pseudo-terminal
// (--reference-port): one line per reading of the true cuff pressure,
// five readings a second of module time, e.g.
//
//   P=  150.2 mmHg\r\n
//
// "P=", the pressure right-aligned in 7 characters with one decimal, a
// space, "mmHg", CR LF. referenceLinePattern finds the reading in such a
// line: its first capture group is the number.

#include <QByteArray>
#include <QtGlobal>

constexpr char referenceLinePattern[] = R"(([-+]?[0-9]+(?:\.[0-9]+)?)\s*mmHg)";
constexpr int referenceReadingsPerSecond = 5;

inline QByteArray referenceLine(double mmHg)
{
    return QByteArray("P=") + QByteArray::number(mmHg, 'f', 1).rightJustified(7, ' ') + " mmHg\r\n";
}

#endif // REFERENCEMETER_H

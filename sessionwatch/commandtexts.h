#ifndef COMMANDTEXTS_H
#define COMMANDTEXTS_H

#include "commandtable.h"

#include <QString>

// The command as its button in the console's window reads ("开启手动测量").
QString commandButtonText(NibpCommand command);

// "1.5" for 1.5, "3" for 3.0: a figure with at most one decimal and none
// when it is whole at that precision.
QString figureText(double value);

#endif // COMMANDTEXTS_H

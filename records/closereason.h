#ifndef CLOSEREASON_H
#define CLOSEREASON_H

// Why a port session ended, as the record of a running measurement tells it.
enum class CloseReason {
    Operator, // closed by hand: the close button or menu entry, quitting, Ctrl-C
    LineLost, // the device went away or the other end hung up
    OpenFailed, // the port never opened: nothing was measured
};

#endif // CLOSEREASON_H

#ifndef CLOSEREASON_H
#define CLOSEREASON_H

// Why a port session ended.
enum class CloseReason {
    Operator,   // closed on purpose: the close button or menu entry, quitting, Ctrl-C, a tool done with it
    LineLost,   // the device went away or the other end hung up
    OpenFailed, // the port never opened: nothing was measured
};

#endif // CLOSEREASON_H

#ifndef PLATFORM_INTERRUPTCONTROLLERS_H
#define PLATFORM_INTERRUPTCONTROLLERS_H

#include "platform/interrupts/vectors.h"

// Start-up programming of the PC's two cascaded 8259A interrupt controllers, and the one way
// to let a device line through. After initialize() the master's lines 0-7 arrive at vectors
// 32-39 and the slave's lines 8-15 at vectors 40-47, clear of the processor's exceptions
// 0-31, and every line is masked: only lines that a gate of the kernel serves are opened,
// each by that gate with allow().
class InterruptControllers
{
public:
    static const int MASTER_VECTOR_BASE = MASTER_LINE_VECTOR;
    static const int SLAVE_VECTOR_BASE = SLAVE_LINE_VECTOR;

    // Each controller has a command port and a data port; after initialize() the data port is
    // its mask register.
    static const unsigned int MASTER_COMMAND_PORT = 0x20;
    static const unsigned int MASTER_DATA_PORT = 0x21;
    static const unsigned int SLAVE_COMMAND_PORT = 0xA0;
    static const unsigned int SLAVE_DATA_PORT = 0xA1;
    // The master's line that every request of the slave passes through.
    static const int CASCADE_LINE = 2;

    // Interrupts must be off: the controllers take the initialisation words as one sequence.
    static void initialize();

    // Unmasks one line, 0-15; a slave line (8-15) also unmasks the cascade line 2 on the
    // master, through which all slave requests pass.
    static void allow(int line);
};

#endif

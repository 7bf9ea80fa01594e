#ifndef MACHINE_IOPORT8_H
#define MACHINE_IOPORT8_H

#include "machine/primitives.h"

// An 8-bit I/O port as a plain value: copy it freely, several objects may name one port.
class IOPort8
{
public:
    explicit IOPort8(unsigned int port) : portNumber(port) {}

    // Only the low byte of value reaches the port.
    void write(unsigned int value) const { outb(portNumber, value); }

    // 0 to 255.
    int read() const { return inb(portNumber); }

private:
    unsigned int portNumber;
};

#endif

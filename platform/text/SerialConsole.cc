#include "platform/text/SerialConsole.h"

#include "machine/IOPort8.h"
#include "platform/text/NumberText.h"

namespace
{

const unsigned int COM1 = 0x3F8;
// Register offsets from the base port.
const unsigned int DATA = 0;             // with DLAB set: divisor, low byte
const unsigned int INTERRUPT_ENABLE = 1; // with DLAB set: divisor, high byte
const unsigned int FIFO_CONTROL = 2;
const unsigned int LINE_CONTROL = 3;
const unsigned int MODEM_CONTROL = 4;
const unsigned int LINE_STATUS = 5;
const unsigned int SCRATCH = 7;

const unsigned int DIVISOR_LATCH_ACCESS = 0x80;
const unsigned int EIGHT_BITS_NO_PARITY_ONE_STOP = 0x03;
// 115200 baud: the 1.8432 MHz clock divided by 16 and by 1.
const unsigned int DIVISOR = 1;
// FIFOs on and both cleared.
const unsigned int FIFO_ENABLE_AND_CLEAR = 0x07;
// Data terminal ready and request to send.
const unsigned int READY_TO_SEND = 0x03;
const unsigned int TRANSMITTER_EMPTY = 0x20;
// Both the holding register and the shift register empty: the last byte has left the port.
const unsigned int TRANSMITTER_IDLE = 0x40;
// A port read takes about a microsecond on the ISA bus, so this is about two milliseconds: many
// times a character's time at 115200 baud (87 microseconds).
const int WAIT_BOUND = 2000;
// Two patterns the scratch register of a present UART gives back; a missing one reads 0xFF.
const unsigned char SCRATCH_PATTERNS[] = {0x5A, 0xA5};

// What a missing port's registers all read.
const int NO_PORT = 0xFF;

// MISSING, or STUCK once the port has not taken a character in time: from then on text goes
// nowhere at once, so a final halt never waits on a dead port for more than one bound.
SerialConsole::State portState;

// Whether the port's transmitter can take a byte within the bound; else the port is stuck.
bool transmitterEmpty()
{
    IOPort8 status(COM1 + LINE_STATUS);
    for (int wait = 0; wait < WAIT_BOUND; ++wait) {
        if ((status.read() & TRANSMITTER_EMPTY) != 0) {
            return true;
        }
    }
    portState = SerialConsole::STUCK;
    return false;
}

void put(char character)
{
    if (transmitterEmpty()) {
        IOPort8(COM1 + DATA).write(static_cast<unsigned char>(character));
    }
}

// Waits, with the same bound, until the port has sent everything: setting it up again while a
// byte is still being shifted out would cut the line it belongs to.
void drain()
{
    IOPort8 status(COM1 + LINE_STATUS);
    for (int wait = 0; wait < WAIT_BOUND && (status.read() & TRANSMITTER_IDLE) == 0; ++wait) {
    }
}

bool present()
{
    if (IOPort8(COM1 + LINE_STATUS).read() == NO_PORT) {
        return false;
    }
    IOPort8 scratch(COM1 + SCRATCH);
    for (unsigned char pattern : SCRATCH_PATTERNS) {
        scratch.write(pattern);
        if (scratch.read() != pattern) {
            return false;
        }
    }
    return true;
}

} // namespace

void SerialConsole::initialize()
{
    if (!present()) {
        portState = MISSING;
        return;
    }
    portState = SENDING;
    drain();
    IOPort8(COM1 + INTERRUPT_ENABLE).write(0);
    IOPort8(COM1 + LINE_CONTROL).write(DIVISOR_LATCH_ACCESS);
    IOPort8(COM1 + DATA).write(DIVISOR & 0xFF);
    IOPort8(COM1 + INTERRUPT_ENABLE).write(DIVISOR >> 8);
    IOPort8(COM1 + LINE_CONTROL).write(EIGHT_BITS_NO_PARITY_ONE_STOP);
    IOPort8(COM1 + FIFO_CONTROL).write(FIFO_ENABLE_AND_CLEAR);
    IOPort8(COM1 + MODEM_CONTROL).write(READY_TO_SEND);
    // A port whose transmitter never empties is found here, before anything counts on it.
    transmitterEmpty();
}

SerialConsole::State SerialConsole::state()
{
    return portState;
}

void SerialConsole::write(const char* text)
{
    while (portState == SENDING && *text != '\0') {
        put(*text++);
    }
}

void SerialConsole::writeHex(unsigned int value)
{
    write(NumberText(value, 16, 8).get());
}

void SerialConsole::writeDecimal(unsigned int value)
{
    write(NumberText(value, 10).get());
}

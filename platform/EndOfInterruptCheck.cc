#include "platform/EndOfInterruptCheck.h"

#include "machine/IOPort8.h"
#include "platform/DebugConsole.h"
#include "platform/InterruptControllers.h"
#include "platform/SerialConsole.h"

// The guardian keeps its table to itself; the check reads the entry that just ran under the
// table's linkage name, which is the same for GCC and clang. Not const: gates register at
// run time.
extern const void* guardianVectorTable[] __asm__("_ZN17InterruptGuardian11vectorTableE");

namespace
{

// OCW3: the next read of a command port returns its in-service register.
const unsigned int READ_IN_SERVICE = 0x0B;
const int LINES_PER_CONTROLLER = 8;
const int LINES = 2 * LINES_PER_CONTROLLER;

// Lines already named: each is named once, however often its gate forgets.
unsigned int namedLines = 0;

unsigned int inService(unsigned int commandPort)
{
    IOPort8 port(commandPort);
    port.write(READ_IN_SERVICE);
    return port.read();
}

// Appends text at *end, within the message's size.
void append(char* text, int& end, const char* more)
{
    while (*more != '\0' && end < EndOfInterruptCheck::MESSAGE_SIZE - 1) {
        text[end++] = *more++;
    }
    text[end] = '\0';
}

void appendDecimal(char* text, int& end, unsigned int value)
{
    char digits[11];
    int first = sizeof digits - 1;
    digits[first] = '\0';
    do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    append(text, end, digits + first);
}

// Eight upper-case digits, as the crash report writes addresses (tools/symbolize reads them).
void appendHex(char* text, int& end, unsigned int value)
{
    char digits[9];
    for (int digit = 7; digit >= 0; --digit) {
        digits[digit] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    digits[8] = '\0';
    append(text, end, digits);
}

unsigned int address(const void* pointer)
{
    return static_cast<unsigned int>(reinterpret_cast<unsigned long>(pointer));
}

// The address of the gate's handle(): its class's table of virtual functions holds the two
// destructors of Gate first, then handle().
const void* handleOf(const void* gate)
{
    const int HANDLE_SLOT = 2;
    return (*reinterpret_cast<const void* const* const*>(gate))[HANDLE_SLOT];
}

} // namespace

void EndOfInterruptCheck::describe(char* text, int line, int vector, const void* gate)
{
    int end = 0;
    text[0] = '\0';
    append(text, end, "interrupt line ");
    appendDecimal(text, end, static_cast<unsigned int>(line));
    append(text, end, " (vector ");
    appendDecimal(text, end, static_cast<unsigned int>(vector));
    append(text, end, ") is still in service after its gate returned: the gate at ");
    appendHex(text, end, address(gate));
    append(text, end, " (handle() at ");
    appendHex(text, end, address(handleOf(gate)));
    append(text, end,
           ") must end the interrupt at the controllers (PIC().ack()) before it "
           "returns; until then they deliver no request of this line or of any line "
           "of lower priority.\n");
}

void EndOfInterruptCheck::afterGate(int vector, const void* gate)
{
    int line = vector - InterruptControllers::MASTER_VECTOR_BASE;
    if (line < 0 || line >= LINES || (namedLines & (1u << line)) != 0) {
        return;
    }
    bool stillInService;
    if (line < LINES_PER_CONTROLLER) {
        stillInService = (inService(InterruptControllers::MASTER_COMMAND_PORT) & (1u << line)) != 0;
    } else {
        // A slave line is in service on the slave and through the master's cascade line.
        stillInService = (inService(InterruptControllers::SLAVE_COMMAND_PORT) &
                          (1u << (line - LINES_PER_CONTROLLER))) != 0 ||
                         (inService(InterruptControllers::MASTER_COMMAND_PORT) &
                          (1u << InterruptControllers::CASCADE_LINE)) != 0;
    }
    if (!stillInService) {
        return;
    }
    namedLines |= 1u << line;
    char text[MESSAGE_SIZE];
    describe(text, line, vector, gate);
    DebugConsole::write(text);
    SerialConsole::write(text);
}

void check_end_of_interrupt(int vector)
{
    EndOfInterruptCheck::afterGate(vector, guardianVectorTable[vector]);
}

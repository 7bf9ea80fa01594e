#include "examples/keyboard/KeyboardGate.h"

#include "device/PrintStream.h"
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "machine/IOPort8.h"
#include "platform/interrupts/InterruptControllers.h"

KeyboardGate::KeyboardGate() : Gate(VECTOR)
{
    InterruptGuardian::registerGate(this, VECTOR);
    InterruptControllers::allow(LINE);
}

KeyboardGate::~KeyboardGate() {}

void KeyboardGate::handle()
{
    // topic keyboard
    // The controller raises the line again only once the byte has been read, and the 8259A
    // passes no further request of this line before the end of interrupt: read first, end
    // last, and nothing in between turns interrupts on.
    IOPort8 data(DATA_PORT);
    unsigned int scancode = data.read();
    out.print("scancode 0x");
    out.print(scancode, 16);
    out.println();
    PIC().ack();
    // end of topic keyboard
}

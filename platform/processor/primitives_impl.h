// Definitions of the machine primitives for real hardware, each on the wrappers of
// platform/processor/privileged.h. Included either by machine/primitives.h with PRIMITIVE_LINKAGE
// defined as inline, or by primitives.cc with an empty PRIMITIVE_LINKAGE for one out-of-line copy.
// The framebuffer's primitives (platform/framebuffer/primitives.cc) define the two port
// primitives themselves and take the other four from here, with PRIMITIVE_OWN_PORTS defined.
// Not a header of its own: no guard.

#include "platform/processor/halt.h"
#include "platform/processor/privileged.h"

extern "C" {

#ifndef PRIMITIVE_OWN_PORTS
PRIMITIVE_LINKAGE void outb(unsigned int port, unsigned int value)
{
    privileged::writePort(port, value);
}

PRIMITIVE_LINKAGE int inb(unsigned int port)
{
    return privileged::readPort(port);
}
#endif

PRIMITIVE_LINKAGE void int_enable()
{
    privileged::enableInterrupts();
}

PRIMITIVE_LINKAGE int int_disable()
{
    // Bit 9 of EFLAGS is the interrupt flag; read it before cli clears it.
    unsigned int flags = privileged::readFlags();
    privileged::disableInterrupts();
    return (flags >> 9) & 1;
}

// The end of every gate's blue screen, whose screen shows the error already: interrupts off,
// the crash report once, and the halt for good (platform/processor/halt.h).
PRIMITIVE_LINKAGE void cpu_halt()
{
    privileged::disableInterrupts();
    // Not the last call: a call in a gate's tail would become a jump, and the report would take
    // the gate's caller for the place of the halt.
    fatal_halt(nullptr, nullptr);
    halt_for_good();
}

PRIMITIVE_LINKAGE void* get_cr2()
{
    return reinterpret_cast<void*>(privileged::readCR2());
}
}

// Definitions of five of the machine primitives for real hardware, each on the wrappers of
// platform/processor/privileged.h. The sixth, cpu_halt, the end of the kernel, is defined with
// the crash report that it writes (platform/crash/CrashReport.cc), always out of line. Included
// either by machine/primitives.h with PRIMITIVE_LINKAGE defined as inline, or by primitives.cc
// with an empty PRIMITIVE_LINKAGE for one out-of-line copy.
// The framebuffer's primitives (platform/framebuffer/primitives.cc) define the two port
// primitives themselves and take the other three from here, with PRIMITIVE_OWN_PORTS defined.
// Not a header of its own: no guard.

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

PRIMITIVE_LINKAGE void* get_cr2()
{
    return reinterpret_cast<void*>(privileged::readCR2());
}
}

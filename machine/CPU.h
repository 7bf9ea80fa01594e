#ifndef MACHINE_CPU_H
#define MACHINE_CPU_H

#include "machine/primitives.h"

// The processor's interrupt flag, halting and the page-fault address. No state: every
// operation is static and forwards to exactly one primitive.
class CPU
{
public:
    static void enableInterrupts() { int_enable(); }

    // True if interrupts were enabled before the call.
    static bool disableInterrupts() { return int_disable() != 0; }

    static void halt() { cpu_halt(); }

    static void* getCR2() { return get_cr2(); }
};

#endif

#ifndef MACHINE_PRIMITIVES_H
#define MACHINE_PRIMITIVES_H

// The six machine primitives: the only way to privileged instructions for the layers above the
// platform, defined on the wrappers of platform/processor/privileged.h. Each has exactly one caller
// among the classes of machine/ (CPU, IOPort8); everything else goes through those classes.
//
// The kernel images compile the definitions inline into every caller
// (MACHINE_INLINE_PRIMITIVES); otherwise they come from one separate unit: the out-of-line
// build of the images, and the fake machine that the host tests link in their place. cpu_halt
// is never inline: it is defined with the crash report (platform/crash/CrashReport.cc).

extern "C" {
// Writes the low byte of value to the I/O port; port accesses happen in call order.
void outb(unsigned int port, unsigned int value);
// Reads one byte from the I/O port, zero-extended: bits 8-31 of the result are 0.
int inb(unsigned int port);
// The processor accepts maskable interrupts afterwards.
void int_enable();
// The processor accepts no maskable interrupts afterwards; non-zero exactly when they were
// enabled immediately before the call.
int int_disable();
// Stops the processor for good: interrupts off, the crash report once, then halt. Never
// returns on the machine, and the kernel's own (freestanding) units are told so: a call to it
// stays a call, last in a gate too, so that the report and a debugger find the caller. The host
// tests' fake machine returns.
#if __STDC_HOSTED__
void cpu_halt();
#else
[[noreturn]] void cpu_halt();
#endif
// The contents of CR2: the linear address of the most recent page fault.
void* get_cr2();
}

#ifdef MACHINE_INLINE_PRIMITIVES
#define PRIMITIVE_LINKAGE inline
#include "platform/processor/primitives_impl.h"
#undef PRIMITIVE_LINKAGE
#endif

#endif

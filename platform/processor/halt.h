#ifndef PLATFORM_HALT_H
#define PLATFORM_HALT_H

// The end of the kernel, declared here for every caller in the platform (a failed kernel check,
// a pure virtual call, the end of main, the fatal path) and defined with the crash report
// (platform/crash/CrashReport.cc), which every image links, as is cpu_halt, CPU::halt()'s
// primitive (machine/primitives.h).
extern "C" {
// Interrupts off, then the crash report, once per run, on the fatal stack: message painted as
// the blue screen unless it is null (a gate has painted its own), reason on the report's first
// line where no vector says why (null for none); then halt_for_good. Never returns, though not
// declared so: its return address is where the report says the halt was, and it must lie
// inside the caller.
void fatal_halt(const char* message, const char* reason);

// Interrupts off, halted for good; a non-maskable interrupt that ends the halt returns into the
// loop. The one place where the kernel stops.
[[noreturn]] void halt_for_good();
}

#endif

#ifndef PLATFORM_FATALHALT_H
#define PLATFORM_FATALHALT_H

// The end of the kernel. Every final halt goes through fatal_halt: cpu_halt (so CPU::halt() at
// the end of a gate's blue screen), a failed kernel check and a pure virtual call.
extern "C" {
// Interrupts off, then the fatal path (fatalPath.h): message painted as the blue screen unless
// it is null (a gate has painted its own), the crash report on the serial port, once per run,
// reason on its first line where no vector says why (null for none), and halt_for_good. Never
// returns, though not declared so: the caller's return address is where the report says the
// halt was, and it must lie inside the caller.
void fatal_halt(const char* message, const char* reason);

// From boot.S: interrupts off and halted for good. A non-maskable interrupt returns into the
// loop. The one place where the kernel stops.
[[noreturn]] void halt_for_good();
}

#endif

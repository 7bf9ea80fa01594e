// The kernel's one panic gate, the default of every entry of the guardian's table. The
// guardian only takes its address, which exists from load time on; the object itself is
// constructed first among the static constructors (Gate.h), before any other global's
// constructor can fault.
#include "interrupts/PanicGate.h"

PanicGate panicGate __attribute__((init_priority(PANIC_GATE_PRIORITY)));

// The kernel's one panic gate, the default of every entry of the guardian's table. The
// guardian only takes its address, which exists from load time on; the object itself is
// constructed among the static constructors, before main can let an interrupt through.
#include "interrupts/PanicGate.h"

PanicGate panicGate;

// The gates of every image that links the interrupt layer: page faults (14) and the
// controllers' spurious requests (39). Each registers itself under its number as it is
// constructed, right after the panic gate and before every other global (Gate.h).
#include "interrupts/PageFaultGate.h"
#include "interrupts/SpuriousGate.h"

PageFaultGate pageFaultGate __attribute__((init_priority(STANDARD_GATES_PRIORITY)));
SpuriousGate spuriousGate __attribute__((init_priority(STANDARD_GATES_PRIORITY)));

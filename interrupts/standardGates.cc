// The gates of every image that links the interrupt layer: page faults (14) and the
// controllers' spurious requests (39). Each registers itself under its number as it is
// constructed among the static constructors.
#include "interrupts/PageFaultGate.h"
#include "interrupts/SpuriousGate.h"

PageFaultGate pageFaultGate;
SpuriousGate spuriousGate;

// The gates of every image that links the interrupt layer, registered under their own
// numbers while the static constructors run: page faults (14) and the controllers' spurious
// requests (39). Each registration follows the construction of its gate, as this unit
// defines them in that order.
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PageFaultGate.h"
#include "interrupts/SpuriousGate.h"

PageFaultGate pageFaultGate;
SpuriousGate spuriousGate;

namespace
{

struct Registration {
    explicit Registration(Gate& gate) { InterruptGuardian::registerGate(&gate, gate.getNumber()); }
};

Registration pageFaultRegistration(pageFaultGate);
Registration spuriousRegistration(spuriousGate);

} // namespace

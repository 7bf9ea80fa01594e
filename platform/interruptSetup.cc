// Brings the interrupt hardware into its start-up state in every image that links the
// interrupt layer: the descriptor table loaded, the controllers remapped and fully masked.
#include "platform/InterruptControllers.h"
#include "platform/InterruptTable.h"

namespace
{

struct InterruptSetup {
    InterruptSetup()
    {
        InterruptTable::load();
        InterruptControllers::initialize();
    }
};

// Priority 101, the first one open to programs, puts this constructor ahead of every
// constructor of default priority, whatever the link order (the linker script places
// prioritised constructors first). So a device gate's constructor finds the controllers
// initialised when it unmasks its line, rather than having its line masked again afterwards,
// and from here on every exception finds a descriptor instead of resetting the PC.
InterruptSetup interruptSetup __attribute__((init_priority(101)));

} // namespace

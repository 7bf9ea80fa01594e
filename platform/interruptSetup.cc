// Brings the processor and the interrupt hardware into their start-up state in every image
// that links the interrupt layer: memory protection on, the two tasks, the descriptor table
// loaded, the controllers remapped and fully masked, the crash report ready.
#include "platform/CrashReport.h"
#include "platform/InterruptControllers.h"
#include "platform/InterruptTable.h"
#include "platform/Paging.h"
#include "platform/TaskStates.h"
#include "platform/multiboot.h"
#include "platform/stacks.h"

namespace
{

struct InterruptSetup {
    InterruptSetup()
    {
        // The stacks are painted before anything but the boot flow has run on them, so the
        // paint shows how much of each was ever used.
        paintStacks();
        Paging::enable(bootInformation());
        TaskStates::load(Paging::directory());
        InterruptTable::load();
        InterruptControllers::initialize();
        CrashReport::install();
    }
};

// Priority 101, the first one open to programs, puts this constructor ahead of every
// constructor of default priority, whatever the link order (the linker script places
// prioritised constructors first). So every other constructor runs with memory protected, a
// device gate's constructor finds the controllers initialised when it unmasks its line, rather
// than having its line masked again afterwards, and from here on every exception finds a
// descriptor instead of resetting the PC.
InterruptSetup interruptSetup __attribute__((init_priority(101)));

} // namespace

// The kernel demo as the gdb commands' test knows it: the kernel's devices, constructed in this
// order before main, and three activities that take turns printing their lines. A fixed copy,
// so that the demo in main/ can change (another activity, another gate) without changing what
// this test's image shows.
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "machine/CPU.h"
#include "platform/memory/stacks.h"
#include "thread/ActivityScheduler.h"
#include "thread/Clock.h"
#include "thread/Hello.h"

// The platform is set up before any of these (startKernel). A gate may register before or
// after the guardian is constructed: the table is filled at whichever comes first. The clock
// registers its gate and unmasks its line, but ticks arrive only once main turns interrupts on.
// The screen is cleared before the stream on it exists.
CPU cpu;
InterruptGuardian interruptGuardian;
PIC pic;
Clock clock(250);
CgaChannel cga;
PrintStream out(cga);
ActivityScheduler scheduler;

const int STACK_SIZE = 4096;
// Each above a guard page of its own: a run off the bottom faults (platform/memory/stacks.h).
KERNEL_STACK(stack0, STACK_SIZE);
KERNEL_STACK(stack1, STACK_SIZE);

int main()
{
    Hello anton("Anton", out, 2);
    Hello berta("Berta", out, stack0 + STACK_SIZE, 4);
    Hello caesar("Caesar", out, stack1 + STACK_SIZE, 10);

    CPU::enableInterrupts();
    anton.body();

    // Leaving the scope destroys Caesar, Berta, then Anton; each destructor waits in join()
    // until that activity has finished.
    return 0;
}

// The sleep example: three activities sleep 3, 7 and 11 ticks of the clock, 40 times each,
// without using the processor while they sleep, and each reports whether any sleep ended
// early. main's own flow is the first sleeper; then it waits for the other two.
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "examples/sleep/SleepClock.h"
#include "examples/sleep/Sleeper.h"
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "machine/CPU.h"
#include "machine/IntLock.h"
#include "platform/memory/stacks.h"
#include "thread/ActivityScheduler.h"

InterruptGuardian interruptGuardian;
PIC pic;
SleepClock clock(250);
CgaChannel cga;
PrintStream out(cga);
ActivityScheduler scheduler;

const int STACK_SIZE = 4096;
KERNEL_STACK(sleeperStack0, STACK_SIZE);
KERNEL_STACK(sleeperStack1, STACK_SIZE);

int main()
{
    out.println("Sleep example: activities sleep 3, 7 and 11 ticks, 40 times each.");
    Sleeper first(clock, 3, out);
    Sleeper second(clock, 7, out, sleeperStack0 + STACK_SIZE);
    Sleeper third(clock, 11, out, sleeperStack1 + STACK_SIZE);

    CPU::enableInterrupts();
    first.body();
    third.join();
    second.join();

    // The longest sleeper alone needs 11 x 40 ticks.
    IntLock lock;
    out.println(clock.now() >= 11 * Sleeper::SLEEPS ? "all sleeps done, 440 ticks or more"
                                                    : "all sleeps done too early");
    return 0;
}

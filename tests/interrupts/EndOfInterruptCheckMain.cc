// Two gates in turn for the timer's line 0 (vector 32), which the BIOS left counting: one
// that ends its interrupt, for three ticks, then one that forgets to. Every build names line 0
// and the forgetful gate once it has returned, and only then. main then ends the interrupt in
// the gate's stead, so that the next tick comes and the gate forgets again: the line is named
// once all the same. It stays in service after that, so that no further tick comes, and main
// returns.
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "interrupts/Gate.h"
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PIC.h"
#include "platform/interrupts/InterruptControllers.h"
#include "tests/interrupts/scenarioSupport.h"

InterruptGuardian interruptGuardian;
CgaChannel cga;
PrintStream out(cga);

namespace
{

const int TIMER_VECTOR = 32;
const int TIMER_LINE = 0;

// The gates in the unnamed namespace, as a student's may well be: the warning names the class
// without the namespace's part of the symbol.
class AcknowledgingGate : public Gate
{
public:
    AcknowledgingGate() : Gate(TIMER_VECTOR), ticks(0) {}

    void handle() override
    {
        ticks = ticks + 1;
        PIC().ack();
    }

    volatile int ticks;
};

class ForgetfulGate : public Gate
{
public:
    ForgetfulGate() : Gate(TIMER_VECTOR), ticks(0) {}

    void handle() override { ticks = ticks + 1; }

    volatile int ticks;
};

} // namespace

AcknowledgingGate acknowledging;
ForgetfulGate forgetful;

int main()
{
    InterruptGuardian::registerGate(&acknowledging, TIMER_VECTOR);
    InterruptControllers::allow(TIMER_LINE);
    while (acknowledging.ticks < 3) {
        waitForInterrupt();
    }
    InterruptGuardian::registerGate(&forgetful, TIMER_VECTOR);
    while (forgetful.ticks < 1) {
        waitForInterrupt();
    }
    out.println("the forgetful gate has returned");
    PIC().ack();
    while (forgetful.ticks < 2) {
        waitForInterrupt();
    }
    out.println("the forgetful gate has returned again");
    return 0;
}

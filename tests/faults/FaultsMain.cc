// Provokes one fault, named on the boot command line after "scenario=" (QEMU: -append
// "scenario=null-read"), and ends on its blue screen with the crash report on the serial port:
//   overflow-stack0    unbounded recursion in an activity on stack0
//   overflow-stack1    the same on stack1
//   overflow-main      the same in main's flow, on the boot stack
//   overflow-gate      the same inside an interrupt gate (vector 48, raised from main's flow)
//   null-read          a read at address 0
//   null-write         a write at address 4
//   code-write         a write over the first instruction of the kernel's code
//   invalid-opcode     ud2
//   protection-fault   a selector beyond the descriptor table loaded into ds
//   int8               `int $8`
//   bad-frame-pointer  ud2 in a frame whose saved frame pointer leads off every stack
//   pure-virtual       a pure virtual call
// Any other word provokes nothing: main returns, and the normal end writes no report.
#include "device/CgaChannel.h"
#include "thread/Clock.h"
#include "device/PrintStream.h"
#include "interrupts/Gate.h"
#include "interrupts/InterruptGuardian.h"
#include "machine/CPU.h"
#include "platform/DebugConsole.h"
#include "platform/multiboot.h"
#include "platform/stacks.h"
#include "tests/scenarios/commandLine.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"

extern "C" {
void fault_null_read();
void fault_null_write();
void fault_code_write();
void fault_invalid_opcode();
void fault_protection();
void fault_int8();
void fault_bad_frame();
void __cxa_pure_virtual();
}

InterruptGuardian interruptGuardian;
CgaChannel cga;
PrintStream out(cga);
ActivityScheduler scheduler;

const int STACK_SIZE = 4096;
KERNEL_STACK(stack0, STACK_SIZE);
KERNEL_STACK(stack1, STACK_SIZE);

// No clock is constructed, so no tick ever interrupts a scenario; the unit of the clock comes
// with the activities all the same.
Clock::~Clock() {}

// Recurses without end, one frame of its own per level. The call goes through a pointer the
// compiler cannot see through, so no optimisation turns the recursion into a loop.
unsigned int recurseForever(unsigned int depth);
unsigned int (*volatile descend)(unsigned int) = recurseForever;

unsigned int recurseForever(unsigned int depth)
{
    volatile unsigned int local[4];
    local[0] = depth;
    return descend(depth + 1) + local[0];
}

namespace
{

const int RECURSING_VECTOR = 48;

// Stands for main's flow (built without a stack) or recurses on a stack of its own.
class Recurser : public Activity
{
public:
    Recurser() {}
    explicit Recurser(unsigned char* stackTop) : Activity(stackTop) {}

    void body() override { recurseForever(0); }
};

class RecursingGate : public Gate
{
public:
    RecursingGate() : Gate(RECURSING_VECTOR)
    {
        InterruptGuardian::registerGate(this, RECURSING_VECTOR);
    }
    void handle() override { recurseForever(0); }
};

void overflowOn(unsigned char* stack)
{
    Recurser mainFlow;
    Recurser recurser(stack + STACK_SIZE);
    recurser.wakeup();
    recurser.join();
}

} // namespace

int main()
{
    const char* scenario = scenarioText(bootCommandLine());
    out.print("fault scenario: ");
    out.println(scenario);
    if (sameWord(scenario, "overflow-stack0")) {
        overflowOn(stack0);
    } else if (sameWord(scenario, "overflow-stack1")) {
        overflowOn(stack1);
    } else if (sameWord(scenario, "overflow-main")) {
        recurseForever(0);
    } else if (sameWord(scenario, "overflow-gate")) {
        static RecursingGate recursingGate;
        asm volatile("int $48");
    } else if (sameWord(scenario, "null-read")) {
        fault_null_read();
    } else if (sameWord(scenario, "null-write")) {
        fault_null_write();
    } else if (sameWord(scenario, "code-write")) {
        fault_code_write();
    } else if (sameWord(scenario, "invalid-opcode")) {
        fault_invalid_opcode();
    } else if (sameWord(scenario, "protection-fault")) {
        fault_protection();
    } else if (sameWord(scenario, "int8")) {
        fault_int8();
    } else if (sameWord(scenario, "bad-frame-pointer")) {
        fault_bad_frame();
    } else if (sameWord(scenario, "pure-virtual")) {
        __cxa_pure_virtual();
    }
    DebugConsole::write("survived\n");
    return 0;
}

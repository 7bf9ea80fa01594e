// Provokes one fault, named on the boot command line after "scenario=" (QEMU: -append
// "scenario=null-read"), and ends on its blue screen with the crash report on the serial port:
//   overflow-stack0    unbounded recursion in an activity on stack0
//   overflow-stack1    the same on stack1
//   overflow-main      the same in main's flow, on the boot stack
//   overflow-gate      the same inside an interrupt gate (vector 48, raised from main's flow)
//   overflow-small     the same on smallStack, defined with 512 bytes
//   null-read          a read at address 0
//   null-write         a write at address 4
//   code-write         a write over the first instruction of the kernel's code
//   invalid-opcode     ud2
//   protection-fault   a selector beyond the descriptor table loaded into ds
//   int8               `int $8`
//   bad-frame-pointer  ud2 in a frame whose saved frame pointer leads off every stack
//   pure-virtual       a pure virtual call
//   screen-null        the screen's text-memory pointer damaged to 0, then null-write
//   null-write-deep    null-write with 800 bytes of the boot stack left
//   big-frame          an activity with a 9000-byte local array on a 4 KiB stack
//   int8-returning     `int $8` with a gate for vector 8 that returns (main returns)
//   pure-virtual-gate  a pure virtual call inside the gate of vector 48
//   null-write-gate    a null write as the first statement of the gate of vector 48
//   guard-read         a read of stack0's guard page from main's flow
//   int14              `int $14`, which pushes no error code
//   int50              `int $50`, a vector that no gate claims: the panic gate halts in it
//   rodata-write       a write to read-only data
//   unguarded-stack    an activity on a plain array without a guard page (main returns)
//   wait               waits in waitForever() until something interrupts it for good
//   overflow-returning overflow-stack0 with a gate for vector 8 that returns
//   null-write-40      null-write with 40 bytes of the boot stack left: room for the
//                      processor's frame, not for the entry code's pushes
//   int8-returning-registers, int13-returning, int14-returning
//                      `int $n` with a gate for vector n that returns; says on the debug
//                      console whether the flow's registers, flags and CR0 came back unchanged
//   ticks-after-breakpoint  int3 with a gate for vector 3 that returns, then a clock and three
//                      of its ticks (main returns)
//   wait-in-gate       a clock whose gate waits in a semaphore, ticking while main's flow, an
//                      activity, spins in waitForever()
//   wait-in-gate-idle  the same clock, ticking while main's flow waits in a semaphore that
//                      nobody signals, so that no activity runs
//   deadlock           two activities each waiting for the other's semaphore, main's flow
//                      joining the first, under a clock: the kernel says who waits where
//   lost-wakeup        main's flow waits in a semaphore whose signal came before anyone
//                      counted it, under a clock: the kernel says so
//   long-sleep         main's flow sleeps 2500 ticks of a sleep clock, 2.5 s without a
//                      running activity: no stall (main returns)
//   busy-interrupts-off  a clock, and main's flow spinning in spinWithInterruptsOff() with
//                      interrupts off, as a busy wait inside an IntLock does
//   constructor-null-write  null-write in the constructor of a global defined after the unit's
//                      others, before main
//   constructor-before-screen  the same in a global defined before cga and out
//   constructor-ud2-before-screen  ud2 in the constructor of a global defined before cga and
//                      out
//   constructor-in-own-unit  a null write in the constructor of a global of a unit of its own,
//                      constructed before every global of this unit (earlyGlobal.cc)
//   exit-returns       an activity whose override of exit() returns without Activity::exit()
//   exit-of-another    main's activity calls exit() on another activity's object
//   exit-of-main       main's activity calls exit() itself
//   ready-finished     a finished activity made ready again, which a check of the Debug build
//                      stops; the other builds say "checks are off" and main returns
//   execute-bss, execute-data, execute-stack
//                      a jump to ud2 in an array in the bss, in the data, on the boot stack
//   execute-null       a call through a null pointer to a function
//   long-name          a null write in a member function whose qualified name with its
//                      parameters is too long for the blue screen's place row
//   halt-at-end        a student's own blue screen, then CPU::halt() as the last statement
//                      of a function of main's flow
// Any other word provokes nothing: main returns, and the normal end writes no report.
#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "examples/semaphore/Semaphore.h"
#include "examples/sleep/SleepClock.h"
#include "interrupts/Gate.h"
#include "interrupts/InterruptGuardian.h"
#include "machine/CPU.h"
#include "machine/IntLock.h"
#include "platform/boot/kernelCheck.h"
#include "platform/boot/multiboot.h"
#include "platform/memory/stacks.h"
#include "platform/processor/privileged.h"
#include "platform/text/DebugConsole.h"
#include "tests/scenarios/commandLine.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"
#include "thread/Clock.h"

extern "C" {
void fault_null_read();
void fault_null_write();
void fault_code_write();
void fault_invalid_opcode();
void fault_protection();
void fault_int8();
void fault_bad_frame();
void fault_int14();
void fault_int50();
void fault_null_write_with_stack_left(unsigned int bytes);
void fault_jump_to(const void* target);
void __cxa_pure_virtual();
void interrupt_keeps_registers_8();
void interrupt_keeps_registers_13();
void interrupt_keeps_registers_14();
// Filled by interrupt_keeps_registers_<n>: eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags, CR0
// right before `int $n` and right after it.
extern unsigned int registers_before_interrupt[10];
extern unsigned int registers_after_interrupt[10];
}

// A global of a student's whose constructor makes the null write when the scenario says so,
// before main: whatever the order of the units' constructors, the gates of interrupts/ exist
// by then.
struct FaultingGlobal {
    explicit FaultingGlobal(const char* faultingScenario)
    {
        if (sameWord(scenarioText(bootCommandLine()), faultingScenario)) {
            fault_null_write();
        }
    }
};

// The same with an invalid instruction in the constructor's own code, which the blue screen's
// summary names.
struct InvalidGlobal {
    explicit InvalidGlobal(const char* faultingScenario)
    {
        if (sameWord(scenarioText(bootCommandLine()), faultingScenario)) {
            asm volatile("ud2");
        }
    }
};

InterruptGuardian interruptGuardian;
// Before the screen's channel and the stream on it are constructed.
FaultingGlobal beforeTheScreen("constructor-before-screen");
InvalidGlobal invalidBeforeTheScreen("constructor-ud2-before-screen");
CgaChannel cga;
PrintStream out(cga);
ActivityScheduler scheduler;
// After the unit's other globals.
FaultingGlobal afterTheOthers("constructor-null-write");

const int STACK_SIZE = 4096;
KERNEL_STACK(stack0, STACK_SIZE);
KERNEL_STACK(stack1, STACK_SIZE);
// A size that is no multiple of a page: the stack is a whole page all the same.
KERNEL_STACK(smallStack, 512);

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

// Read-only data, for the write that must fault.
extern const unsigned int readOnlyWord;
const unsigned int readOnlyWord = 0x600DF00D;
const unsigned int* volatile readOnlyTarget = &readOnlyWord;

// Large frames step a page at a time: the array's lowest bytes lie more than two pages below
// the frame's top.
const unsigned int BIG_FRAME_BYTES = 9000;

void touchLowest(volatile unsigned char* bytes)
{
    bytes[0] = 1;
}

// Through a pointer the optimiser cannot see through: the array's address escapes, so the whole
// array must lie in the frame (a compiler may otherwise keep just the two bytes used).
void (*volatile touchFrame)(volatile unsigned char*) = touchLowest;

__attribute__((noinline)) void useBigFrame()
{
    volatile unsigned char big[BIG_FRAME_BYTES];
    touchFrame(big);
}

// Where the wait scenario spins, for a test to stop at and interrupt from outside.
__attribute__((noinline, used)) void waitForever()
{
    for (volatile bool waiting = true; waiting;) {
    }
}

// A check of a student's own that stops the kernel, its halt the function's last call, which
// may end the function's code: the report names this function all the same, not the one laid
// out behind it.
__attribute__((noinline, used)) void haltAtTheEnd()
{
    cga.blueScreen("queue broken");
    CPU::halt();
}

// Where the busy-interrupts-off scenario spins, for make run's watchdog to name.
__attribute__((noinline, used)) void spinWithInterruptsOff()
{
    for (volatile bool waiting = true; waiting;) {
    }
}
// Where a jump into data lands: an invalid instruction, in the bss and in the data.
unsigned char bssCode[4];
unsigned char dataCode[4] = {0x0F, 0x0B, 0x0F, 0x0B};

// A stack without a guard page, as a student might define one.
alignas(16) unsigned char plainStack[STACK_SIZE];

namespace
{

const int RECURSING_VECTOR = 48;
const int DOUBLE_FAULT = 8;
const int BREAKPOINT = 3;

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

class BigFrame : public Activity
{
public:
    explicit BigFrame(unsigned char* stackTop) : Activity(stackTop) {}

    void body() override { useBigFrame(); }
};

class Quiet : public Activity
{
public:
    Quiet() {}
    explicit Quiet(unsigned char* stackTop) : Activity(stackTop) {}

    void body() override { out.println("quiet"); }
};

// Overrides exit() and forgets to end in Activity::exit().
class ReturningExit : public Quiet
{
public:
    ReturningExit() {}
    explicit ReturningExit(unsigned char* stackTop) : Quiet(stackTop) {}

    void exit() override {}
};

// Returns at once, so that the flow that raised its vector goes on; says so where told to.
class ReturningGate : public Gate
{
public:
    explicit ReturningGate(int vector, const char* message = "gate returned\n")
        : Gate(vector), message(message)
    {
        InterruptGuardian::registerGate(this, vector);
    }
    void handle() override { DebugConsole::write(message); }

private:
    const char* message;
};

class PureVirtualGate : public Gate
{
public:
    PureVirtualGate() : Gate(RECURSING_VECTOR)
    {
        InterruptGuardian::registerGate(this, RECURSING_VECTOR);
    }
    void handle() override { __cxa_pure_virtual(); }
};

// A student's null write in a gate: compiled as the gate's first instruction, before any frame
// of its own, where the guardian jumped to the gate instead of calling it.
class NullWritingGate : public Gate
{
public:
    NullWritingGate() : Gate(RECURSING_VECTOR)
    {
        InterruptGuardian::registerGate(this, RECURSING_VECTOR);
    }
    void handle() override
    {
        volatile unsigned int* nowhere = nullptr;
        *nowhere = 0;
    }
};

// A clock whose gate waits for a unit of a semaphore that nobody signals, before the tick.
class WaitingClock : public Clock
{
public:
    WaitingClock() : Clock(1000), units(0) {}

    void handle() override
    {
        units.wait();
        Clock::handle();
    }

private:
    Semaphore units;
};

// Two activities that each wait for a unit of their own semaphore before they give one to the
// other's: neither ever has one.
Semaphore leftTurn(0);
Semaphore rightTurn(0);

class Turn : public Activity
{
public:
    Turn(Semaphore& mine, Semaphore& other, unsigned char* stackTop)
        : Activity(stackTop), mine(mine), other(other)
    {
        quantum(1);
        setQuantum(1);
    }

    void body() override
    {
        mine.wait();
        other.signal();
    }

private:
    Semaphore& mine;
    Semaphore& other;
};

template <typename Flow> void runOn(unsigned char* stackTop)
{
    Flow mainFlow;
    Flow flow(stackTop);
    flow.wakeup();
    flow.join();
}

void overflowOn(unsigned char* stack)
{
    runOn<Recurser>(stack + STACK_SIZE);
}

// A wild write that has hit the screen: its pointer to text memory, wherever it lies in the
// object, becomes 0.
void damageScreenPointer()
{
    unsigned int* words = reinterpret_cast<unsigned int*>(&cga);
    for (unsigned int index = 0; index < sizeof cga / sizeof *words; ++index) {
        if (words[index] == 0xB8000) {
            words[index] = 0;
        }
    }
}

// Raises `int $vector` through keepsRegisters with a gate that returns, and says whether the
// flow came back with every register as it left it: "registers kept", or which changed.
void returnFromSoftwareInterrupt(int vector, void (*keepsRegisters)())
{
    static const char* const names[] = {"eax", "ebx", "ecx", "edx",    "esi",
                                        "edi", "ebp", "esp", "eflags", "cr0"};
    static ReturningGate gate(vector);
    keepsRegisters();
    bool kept = true;
    for (int index = 0; index < 10; ++index) {
        if (registers_before_interrupt[index] != registers_after_interrupt[index]) {
            DebugConsole::write(kept ? "registers changed:" : "");
            DebugConsole::write(" ");
            DebugConsole::write(names[index]);
            kept = false;
        }
    }
    DebugConsole::write(kept ? "registers kept\n" : "\n");
}

} // namespace

// A student's exercise, in namespaces of its own: a name too long for the screen's row.
namespace exercises
{
namespace sheet3
{
namespace
{

int* volatile nowhere;

struct LongNamedPrinter {
    __attribute__((noinline)) static void printEveryLine(int count, const char* text);
};

void LongNamedPrinter::printEveryLine(int count, const char* text)
{
    *nowhere = count + *text;
}

// Through a pointer the optimiser cannot see through, so the function keeps its name.
void (*volatile printer)(int, const char*) = LongNamedPrinter::printEveryLine;

} // namespace
} // namespace sheet3
} // namespace exercises

int main()
{
    const char* scenario = scenarioText(bootCommandLine());
    out.print("fault scenario: ");
    out.println(scenario);
    if (sameWord(scenario, "overflow-stack0")) {
        overflowOn(stack0);
    } else if (sameWord(scenario, "overflow-stack1")) {
        overflowOn(stack1);
    } else if (sameWord(scenario, "overflow-small")) {
        runOn<Recurser>(smallStack + sizeof smallStack);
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
    } else if (sameWord(scenario, "screen-null")) {
        damageScreenPointer();
        fault_null_write();
    } else if (sameWord(scenario, "null-write-deep")) {
        fault_null_write_with_stack_left(800);
    } else if (sameWord(scenario, "big-frame")) {
        Quiet mainFlow;
        BigFrame big(stack1 + STACK_SIZE);
        big.wakeup();
        big.join();
    } else if (sameWord(scenario, "int8-returning")) {
        static ReturningGate doubleFaultGate(DOUBLE_FAULT);
        fault_int8();
    } else if (sameWord(scenario, "pure-virtual-gate")) {
        static PureVirtualGate pureVirtualGate;
        asm volatile("int $48");
    } else if (sameWord(scenario, "null-write-gate")) {
        static NullWritingGate nullWritingGate;
        asm volatile("int $48");
    } else if (sameWord(scenario, "guard-read")) {
        DebugConsole::write(*reinterpret_cast<volatile unsigned int*>(stack0GuardPage + 100));
    } else if (sameWord(scenario, "int14")) {
        fault_int14();
    } else if (sameWord(scenario, "int50")) {
        fault_int50();
    } else if (sameWord(scenario, "halt-at-end")) {
        haltAtTheEnd();
    } else if (sameWord(scenario, "rodata-write")) {
        *const_cast<volatile unsigned int*>(readOnlyTarget) = 0;
    } else if (sameWord(scenario, "overflow-returning")) {
        static ReturningGate doubleFaultGate(DOUBLE_FAULT, "");
        overflowOn(stack0);
    } else if (sameWord(scenario, "null-write-40")) {
        fault_null_write_with_stack_left(40);
    } else if (sameWord(scenario, "int8-returning-registers")) {
        returnFromSoftwareInterrupt(DOUBLE_FAULT, interrupt_keeps_registers_8);
    } else if (sameWord(scenario, "int13-returning")) {
        returnFromSoftwareInterrupt(13, interrupt_keeps_registers_13);
    } else if (sameWord(scenario, "int14-returning")) {
        returnFromSoftwareInterrupt(14, interrupt_keeps_registers_14);
    } else if (sameWord(scenario, "wait")) {
        waitForever();
    } else if (sameWord(scenario, "wait-in-gate")) {
        Quiet mainFlow;
        static WaitingClock clock;
        CPU::enableInterrupts();
        waitForever();
    } else if (sameWord(scenario, "wait-in-gate-idle")) {
        Quiet mainFlow;
        static WaitingClock clock;
        static Semaphore never(0);
        never.wait();
    } else if (sameWord(scenario, "deadlock")) {
        Quiet mainFlow;
        static Clock clock(1000);
        static Turn left(leftTurn, rightTurn, stack0 + STACK_SIZE);
        static Turn right(rightTurn, leftTurn, stack1 + STACK_SIZE);
        left.wakeup();
        right.wakeup();
        left.join();
    } else if (sameWord(scenario, "lost-wakeup")) {
        Quiet mainFlow;
        static Clock clock(1000);
        // The count a signal before the wait would have left, lost: the wait finds none.
        static Semaphore signalled(0);
        signalled.wait();
    } else if (sameWord(scenario, "long-sleep")) {
        Quiet mainFlow;
        static SleepClock clock(1000);
        clock.sleep(2500);
    } else if (sameWord(scenario, "busy-interrupts-off")) {
        static Clock clock(1000);
        IntLock lock;
        spinWithInterruptsOff();
    } else if (sameWord(scenario, "unguarded-stack")) {
        runOn<Quiet>(plainStack + sizeof plainStack);
    } else if (sameWord(scenario, "exit-returns")) {
        runOn<ReturningExit>(stack0 + STACK_SIZE);
    } else if (sameWord(scenario, "exit-of-another")) {
        Quiet mainFlow;
        Quiet other(stack0 + STACK_SIZE);
        other.wakeup();
        other.exit();
    } else if (sameWord(scenario, "exit-of-main")) {
        Quiet mainFlow;
        mainFlow.exit();
    } else if (sameWord(scenario, "ready-finished")) {
        if (!CHECKS_ENABLED) {
            DebugConsole::write("checks are off\n");
        } else {
            Quiet mainFlow;
            Quiet finished(stack0 + STACK_SIZE);
            finished.wakeup();
            finished.join();
            IntLock lock;
            scheduler.ready(&finished);
        }
    } else if (sameWord(scenario, "execute-bss")) {
        bssCode[0] = 0x0F;
        bssCode[1] = 0x0B;
        fault_jump_to(bssCode);
    } else if (sameWord(scenario, "long-name")) {
        exercises::sheet3::printer(3, "line");
    } else if (sameWord(scenario, "execute-null")) {
        fault_jump_to(nullptr);
    } else if (sameWord(scenario, "execute-data")) {
        fault_jump_to(dataCode);
    } else if (sameWord(scenario, "execute-stack")) {
        volatile unsigned char stackCode[4] = {0x0F, 0x0B, 0x0F, 0x0B};
        fault_jump_to(const_cast<unsigned char*>(stackCode));
    } else if (sameWord(scenario, "ticks-after-breakpoint")) {
        static ReturningGate breakpointGate(BREAKPOINT);
        asm volatile("int3");
        static Clock clock(1000);
        for (int tick = 0; tick < 3; ++tick) {
            // Interrupts on, halt until one has been served, off again: sti takes effect only
            // after the hlt, so a tick pending before it still ends the halt.
            privileged::enableInterruptsAndHalt();
            privileged::disableInterrupts();
        }
    }
    DebugConsole::write("survived\n");
    return 0;
}

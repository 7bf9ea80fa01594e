// The fatal path after its entry code (fatalPath.h): the one entry, its decisions, and the
// policy for a fault that comes while the path runs.
#include "platform/crash/fatalPath.h"

#include "platform/crash/CrashReport.h"
#include "platform/crash/fatalHalt.h"
#include "platform/interrupts/InterruptTable.h"
#include "platform/interrupts/TaskStates.h"
#include "platform/interrupts/interruptFrame.h"
#include "platform/memory/stacks.h"
#include "platform/processor/privileged.h"
#include "platform/text/textMemory.h"

// The layer above defines it; the platform only calls it with a vector.
extern "C" void guardian(int vector);

extern "C" {
// From the linker script: the fatal path's stacks lie together.
extern unsigned char __fatal_stacks_start[];
extern unsigned char __fatal_stacks_end[];
}
// From TaskStates.cc.
extern unsigned char doubleFaultStack[];

RESERVED_STACK(fatalStack, FATAL_STACK_SIZE);

FatalPath fatal_path;

namespace
{

const char* const DOUBLE_FAULT_GATE_RETURNED = "Double fault: its gate returned";

// Each fault inside the path skips at least the section it came in, so this bounds them.
const int MAX_SECOND_FAULTS = 12;

unsigned int address(const void* pointer)
{
    return reinterpret_cast<unsigned int>(pointer);
}

// From here on the fatal table of vectors is in force, frame (null for a halt from a flow
// outside any exception) is the first fault and faultAddress CR2 as that fault left it. Every
// field of the path starts from its known value, whatever memory held before: a stray write
// there must not change how this fault ends.
void begin(unsigned int stage, const InterruptFrame* frame, unsigned int faultAddress)
{
    InterruptTable::useFatalTable();
    // Drawn screens show the blue screen only after the report: drawing may be what failed.
    holdTextMemory();
    fatal_path.stage = stage;
    fatal_path.frame = frame;
    fatal_path.faultAddress = faultAddress;
    fatal_path.halt = nullptr;
    fatal_path.haltMessage = nullptr;
    fatal_path.haltReason = nullptr;
    fatal_path.nextSection = 0;
    fatal_path.sectionsWritten = 0;
    fatal_path.screenPainted = false;
    fatal_path.secondFaults = 0;
}

// Whether frame comes from inside the fatal path: from its own stacks, once a first fault has
// begun it, or while the double-fault task has not yet recorded its double fault; a
// non-maskable interrupt there may come before either, as soon as the entry code has built its
// frame. Any other is a first fault, a flow whose stack pointer was thrown onto those stacks
// included.
bool insidePath(const InterruptFrame& frame)
{
    return onFatalStacks(frame.esp) &&
           (frame.vector == NMI_VECTOR || fatal_path.stage != FATAL_NONE ||
            TaskStates::doubleFaultUnderway());
}

// Fills frame as the double fault's, from the faulting flow's registers as the switch to the
// double-fault task saved them. For a real double fault the processor pushed an error code
// (always 0) at the top of the task's stack, for `int $8` none: that word then holds the
// stack's paint, or the flags of a non-maskable interrupt taken at the task's first
// instruction, never 0 (bit 1 of the flags is always set). A real double fault never returns,
// so no earlier one has left its 0 there.
void buildDoubleFaultFrame(InterruptFrame& frame)
{
    const TaskState& flow = TaskStates::interruptedByDoubleFault();
    const unsigned int* stackTop =
        reinterpret_cast<const unsigned int*>(doubleFaultStack + DOUBLE_FAULT_STACK_SIZE);
    frame.gs = flow.gs;
    frame.fs = flow.fs;
    frame.es = flow.es;
    frame.ds = flow.ds;
    frame.edi = flow.edi;
    frame.esi = flow.esi;
    frame.ebp = flow.ebp;
    frame.esp = flow.esp;
    frame.ebx = flow.ebx;
    frame.edx = flow.edx;
    frame.ecx = flow.ecx;
    frame.eax = flow.eax;
    frame.vector = DOUBLE_FAULT_VECTOR;
    frame.errorCode = stackTop[-1] == 0 ? 0 : SOFTWARE_ERROR_CODE;
    frame.eip = flow.eip;
    frame.cs = flow.cs;
    frame.eflags = flow.eflags;
}

// The first fault's gate, on the fatal stack; returns where the gate returns.
void runGate(const InterruptFrame& frame, unsigned int faultAddress)
{
    begin(FATAL_GATE, &frame, faultAddress);
    guardian(static_cast<int>(frame.vector));
}

// After a gate that returned, the interrupted flow goes on as if nothing had happened.
void resumeAfterGate()
{
    fatal_path.stage = FATAL_NONE;
    fatal_path.frame = nullptr;
    InterruptTable::useNormalTable();
    showTextMemory();
}

void secondFault(const InterruptFrame* frame);

// The final halt, with the frame that fatal_halt built: the report, once per run, then the
// halt for good.
[[noreturn]] void finalHalt(const InterruptFrame& halt)
{
    const char* const* arguments = reinterpret_cast<const char* const*>(halt.esp);
    bool inside = insidePath(halt);
    if (inside && fatal_path.stage == FATAL_REPORT) {
        // A halt inside the report (a failed check, a pure virtual call through an object the
        // first fault left half constructed) is a fault there like any other: halted at once,
        // the machine would show nothing at all.
        secondFault(&halt);
        halt_for_good();
    }
    // A halt inside a first fault's gate reports that fault; any other is the first itself.
    if (!inside || fatal_path.stage != FATAL_GATE) {
        begin(FATAL_REPORT, nullptr, privileged::readCR2());
    }
    fatal_path.stage = FATAL_REPORT;
    fatal_path.halt = &halt;
    fatal_path.haltMessage = arguments[0];
    fatal_path.haltReason = arguments[1];
    CrashReport::write();
    halt_for_good();
}

// A fault inside the fatal path (frame null: a double fault there) never starts it again: it
// is named on one line, and the first fault's report is written, or finished without the
// section that failed, after the blue screen where the first fault's own did not get painted.
// A non-maskable interrupt changes nothing there.
void secondFault(const InterruptFrame* frame)
{
    if (frame != nullptr && frame->vector == NMI_VECTOR) {
        return;
    }
    // Nothing is known of a first fault yet: the double-fault task faulted before it had
    // recorded its double fault, which is the first, or a stray write damaged the stage, and
    // then this fault is the first. The frame lives here, as this never returns.
    InterruptFrame doubleFault;
    bool first = false;
    if (fatal_path.stage != FATAL_GATE && fatal_path.stage != FATAL_REPORT) {
        if (TaskStates::doubleFaultUnderway()) {
            buildDoubleFaultFrame(doubleFault);
            begin(FATAL_REPORT, &doubleFault, fatal_path.doubleFaultAddress);
        } else {
            begin(FATAL_REPORT, frame, privileged::readCR2());
            first = true;
        }
    }
    if (++fatal_path.secondFaults > MAX_SECOND_FAULTS || fatal_path.secondFaults < 1) {
        halt_for_good();
    }
    if (!first && fatal_path.secondFaults <= 2) {
        CrashReport::nameSecondFault(frame);
    }
    fatal_path.stage = FATAL_REPORT;
    // Faults that keep coming where the report begins, or in every section: the code they
    // share is what fails, and only the least is said.
    if ((!CrashReport::begun() && fatal_path.secondFaults > 2) ||
        (fatal_path.secondFaults > 3 && fatal_path.sectionsWritten == 0)) {
        CrashReport::writeShort();
        halt_for_good();
    }
    CrashReport::writeRest();
    halt_for_good();
}

} // namespace

bool onFatalStacks(unsigned int stackAddress)
{
    return stackAddress >= address(__fatal_stacks_start) &&
           stackAddress < address(__fatal_stacks_end);
}

void fatal_entry(InterruptFrame* frame)
{
    if (frame->vector == HALT_VECTOR) {
        finalHalt(*frame);
    }
    if (insidePath(*frame)) {
        secondFault(frame);
        return;
    }
    runGate(*frame, privileged::readCR2());
    resumeAfterGate();
}

void fatal_double_fault()
{
    InterruptFrame frame;
    buildDoubleFaultFrame(frame);
    runGate(frame, fatal_path.doubleFaultAddress);
    if (frame.errorCode != SOFTWARE_ERROR_CODE) {
        // A double fault is an abort: the instruction it names would only fault again.
        fatal_halt(DOUBLE_FAULT_GATE_RETURNED, nullptr);
    }
    resumeAfterGate();
    // `int $8` whose gate returned: the switch back sets CR0.TS, which double_fault_resume
    // clears before the flow goes on where it was.
    TaskState& flow = TaskStates::interruptedByDoubleFault();
    fatal_path.resumeEip = flow.eip;
    flow.eip = address(reinterpret_cast<const void*>(&double_fault_resume));
}

void fatal_last_resort()
{
    secondFault(nullptr);
    halt_for_good();
}

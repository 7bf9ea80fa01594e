// The fatal path after its entry code (fatalPath.h): the one entry, its decisions, and the
// policy for a fault that comes while the path runs.
#include "platform/interrupts/fatalPath.h"

#include "platform/boot/fatalError.h"
#include "platform/crash/CrashReport.h"
#include "platform/interrupts/InterruptTable.h"
#include "platform/interrupts/TaskStates.h"
#include "platform/interrupts/interruptFrame.h"
#include "platform/interrupts/vectors.h"
#include "platform/memory/stacks.h"
#include "platform/processor/halt.h"
#include "platform/processor/privileged.h"
#include "platform/text/textMemory.h"

// The layer above defines it; the platform only calls it with a vector.
extern "C" void guardian(int vector);

extern "C" {
// From the linker script: the code of the halts (cpu_halt, fatal_halt) until they run on the
// fatal stack.
extern const unsigned char __halt_entry_start[];
extern const unsigned char __halt_entry_end[];
// From interruptEntry.S: the entry code's pushes of the frame, up to its general registers.
extern const unsigned char fatal_frame_pushes[];
extern const unsigned char fatal_frame_registers[];
}
// From TaskStates.cc.
extern unsigned char doubleFaultStack[];

RESERVED_STACK(fatalStack, FATAL_STACK_SIZE);

FatalPath fatal_path;

namespace
{

const char* const DOUBLE_FAULT_GATE_RETURNED = "Double fault: its gate returned";

unsigned int address(const void* pointer)
{
    return reinterpret_cast<unsigned int>(pointer);
}

// The frame of a first fault, at the fatal stack's top.
const InterruptFrame* firstFaultFrame()
{
    return reinterpret_cast<const InterruptFrame*>(fatalStack + FATAL_STACK_SIZE) - 1;
}

// Whether the entry code has kept a first fault whose gate has not begun (fatalPath.h).
bool firstFaultKept()
{
    return fatal_path.frame == firstFaultFrame();
}

// Whether frame comes from inside the fatal path: from its own stacks, once a first fault has
// begun it, or while the double-fault task has not yet recorded its double fault; a
// non-maskable interrupt there may come before either, as soon as the entry code has built its
// frame, and one in the halt's start comes on the halting flow's stack. Any other is a first
// fault, a flow whose stack pointer was thrown onto those stacks included.
bool insidePath(const InterruptFrame& frame)
{
    if (frame.vector == NMI_VECTOR && frame.eip >= address(__halt_entry_start) &&
        frame.eip < address(__halt_entry_end)) {
        return true;
    }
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
    if (flow.eip >= address(fatal_frame_pushes) && flow.eip <= address(fatal_frame_registers)) {
        // The entry code of a first fault could not push its frame on the fatal stack (its top
        // page unmapped, say): that fault is the first, its processor frame still on the
        // interrupted stack at eax and the rest in fatal_path. Its CR2, if it was a page fault,
        // is gone: the failed push's page fault replaced it.
        const unsigned int* processorFrame = reinterpret_cast<const unsigned int*>(flow.eax);
        frame.eax = fatal_path.entryEax;
        frame.esp = flow.eax + 12;
        frame.vector = fatal_path.entryVector;
        frame.errorCode = fatal_path.entryErrorCode;
        frame.eip = processorFrame[0];
        frame.cs = processorFrame[1];
        frame.eflags = processorFrame[2];
    }
}

// The first fault's gate, on the fatal stack; returns where the gate returns.
void runGate(const InterruptFrame& frame, unsigned int faultAddress)
{
    beginFatalPath(FATAL_GATE, &frame, faultAddress);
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

} // namespace

// The policy for a fault inside the fatal path (fatalPath.h), which never starts it again: the
// stage it meets decides, each fault advancing the stage or the report's steps, so that faults
// that keep coming end. It is named on one line (the first two of them), and the first fault's
// report is written, or finished without the step it came in.
void secondFault(const InterruptFrame* frame)
{
    if (frame != nullptr && frame->vector == NMI_VECTOR) {
        return;
    }
    if (fatal_path.stage >= FATAL_REPORT && fatal_path.stage <= FATAL_SHORT &&
        CrashReport::written()) {
        // After the whole report (an NMI at the final halt whose own way in faults, in
        // fatal_entry say): the report stands as it is.
        halt_for_good();
    }
    // The frame of a double fault that the task had not recorded yet lives here, as this
    // never returns.
    InterruptFrame doubleFault;
    bool named = false;
    switch (fatal_path.stage) {
    case FATAL_GATE:
        // The gate's blue screen, if it did not get painted, is replaced by the report's own.
        named = true;
        fatal_path.stage = FATAL_REPORT;
        break;
    case FATAL_REPORT:
    case FATAL_REPORT_FAULTED:
        if (fatal_path.reportStep == fatal_path.faultedAtStep) {
            fatal_path.stage = FATAL_SHORT;
            CrashReport::writeShort();
            halt_for_good();
        }
        named = fatal_path.stage == FATAL_REPORT;
        fatal_path.stage = FATAL_REPORT_FAULTED;
        break;
    case FATAL_SHORT:
        halt_for_good();
    default:
        // No stage: the entry code kept a first fault whose gate had not begun, or the
        // double-fault task faulted before it had recorded its double fault, which is the
        // first, or a stray write damaged the stage, and then this fault is the first.
        named = firstFaultKept() || TaskStates::doubleFaultUnderway();
        if (firstFaultKept()) {
            beginFatalPath(FATAL_REPORT, firstFaultFrame(), fatal_path.faultAddress);
        } else if (named) {
            buildDoubleFaultFrame(doubleFault);
            beginFatalPath(FATAL_REPORT, &doubleFault, fatal_path.doubleFaultAddress);
        } else {
            beginFatalPath(FATAL_REPORT, frame, privileged::readCR2());
        }
        break;
    }
    if (named) {
        CrashReport::nameSecondFault(frame);
    }
    fatal_path.faultedAtStep = fatal_path.reportStep;
    CrashReport::writeRest();
    halt_for_good();
}

void beginFatalPath(FatalStage stage, const InterruptFrame* frame, unsigned int faultAddress)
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
    fatal_path.reportStep = 0;
    fatal_path.faultRead = false;
    fatal_path.screenPainted = false;
    fatal_path.faultedAtStep = -1;
    // Last: a fault in it is one inside the path, and the stage above is set for it.
    prepareFatalScreen();
}

void fatal_entry(InterruptFrame* frame)
{
    if (insidePath(*frame)) {
        // The entry code kept the frame as a first fault's where it found no stage (an NMI in
        // the halt's start, a fault in the double-fault task's first instructions): it is not.
        if (fatal_path.frame == frame && fatal_path.stage == FATAL_NONE) {
            fatal_path.frame = nullptr;
        }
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
    if (firstFaultKept()) {
        // Between a first fault's entry and its gate (the path's own code recursing until the
        // fatal stack overflowed): a fault inside the path, which never returns.
        secondFault(&frame);
    }
    runGate(frame, fatal_path.doubleFaultAddress);
    if (frame.vector != DOUBLE_FAULT_VECTOR || frame.errorCode != SOFTWARE_ERROR_CODE) {
        // A double fault is an abort: the instruction it names would only fault again, and
        // the entry code it came in could not go on either.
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

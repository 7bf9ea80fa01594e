#ifndef PLATFORM_FATALPATH_H
#define PLATFORM_FATALPATH_H

// The fatal path: what runs from a processor exception, a double fault or a final halt to the
// halt for good. docs/ARCHITECTURE.md walks it from the instruction to the halt:
//  1. an exception's entry stub (interruptEntry.S) moves to the fatal stack before it pushes
//     anything, and builds the interrupted flow's frame there (interruptFrame.h); the
//     double-fault task loads the fatal table of vectors first, then builds the same frame from
//     the faulting flow's task state, and fatal_halt builds it from the registers of its caller;
//  2. fatal_entry (fatalPath.cc) decides: a fault inside the fatal path goes to the policy for
//     a second fault; a first fault loads the fatal table of vectors and runs the vector's gate,
//     which paints its blue screen and halts; a final halt writes the crash report
//     (CrashReport.h) and halts for good.
//
// All its state is one object, fatal_path, whose stage says how far the path has got. An
// exception's gate that returns (a breakpoint's, say) gives the fatal stack back and the
// interrupted flow resumes; such a gate runs with interrupts off and must not switch
// activities, as there is one fatal stack. A fault is inside the path where it came on the
// path's own stacks, which lie together from __fatal_stacks_start to __fatal_stacks_end
// (linker.ld), and the path has begun: its stage says so, or the processor's task register
// says that the double-fault task runs. So a stray write to the stage cannot make a first
// fault look like a second one, and a flow whose stack pointer was thrown onto those stacks
// faults as a first fault. Every first fault sets all of fatal_path from known values.

#define FATAL_STACK_SIZE 8192
// The double-fault task's own stack (TaskStates): it holds only the processor's error code
// before the task moves to the fatal stack, so the last-resort task runs on its lower half.
#define DOUBLE_FAULT_STACK_SIZE 4096

// The stages.
// Nothing goes wrong.
#define FATAL_NONE 0
// A first fault's gate runs on the fatal stack; fatal_path.frame is its frame.
#define FATAL_GATE 1
// The final halt writes the report; nothing resumes from here.
#define FATAL_REPORT 2

// The vector in the frame that fatal_halt builds: a halt, no vector.
#define HALT_VECTOR 0xFFFFFFFF
// The error code of the frame that the entry code builds for `int n` on a vector for which the
// processor pushes an error code (it pushes none for `int n`): no real error code has all bits.
#define SOFTWARE_ERROR_CODE 0xFFFFFFFF

#define NMI_VECTOR 2
// Vectors below this are the processor's exceptions, which enter through the fatal stack.
#define EXCEPTION_VECTORS 32

// Offsets of the fields of fatal_path that the entry code uses.
#define FATAL_PATH_ENTRY_EAX 0
#define FATAL_PATH_ENTRY_VECTOR 4
#define FATAL_PATH_ENTRY_ERROR_CODE 8
#define FATAL_PATH_RESUME_EIP 12
#define FATAL_PATH_DOUBLE_FAULT_ADDRESS 16

#ifndef __ASSEMBLER__

#include <stddef.h>

struct InterruptFrame;

struct FatalPath {
    // Kept by an exception's entry stub until the frame is built: the interrupted flow's eax,
    // the vector and the error code (the processor's, a dummy 0, or SOFTWARE_ERROR_CODE). An
    // NMI that arrives while a stub uses them returns at once (interruptEntry.S).
    unsigned int entryEax;
    unsigned int entryVector;
    unsigned int entryErrorCode;
    // Where the flow resumes after `int $8` whose gate returned (double_fault_resume).
    unsigned int resumeEip;
    // CR2 as the double fault left it, kept by the double-fault task before anything of its own
    // can fault (a page fault there changes CR2).
    unsigned int doubleFaultAddress;

    unsigned int stage;
    // The first fault's frame, on the fatal stack (FATAL_GATE and FATAL_REPORT).
    const InterruptFrame* frame;
    // CR2 as the first fault left it, before a later fault could change it.
    unsigned int faultAddress;
    // The final halt: its frame, the blue-screen message it still has to show (null: the gate
    // painted its screen) and why the kernel halts where no vector says it (null for none).
    const InterruptFrame* halt;
    const char* haltMessage;
    const char* haltReason;
    // The report's progress (CrashReport.cc): the next of its sections, 0 before it has begun;
    // how many it has written; whether the screen shows the error (the gate's blue screen, or
    // the halt's message).
    int nextSection;
    int sectionsWritten;
    bool screenPainted;
    // Faults inside the fatal path so far (the policy in fatalPath.cc).
    int secondFaults;
};

static_assert(offsetof(FatalPath, entryEax) == FATAL_PATH_ENTRY_EAX, "layout");
static_assert(offsetof(FatalPath, entryVector) == FATAL_PATH_ENTRY_VECTOR, "layout");
static_assert(offsetof(FatalPath, entryErrorCode) == FATAL_PATH_ENTRY_ERROR_CODE, "layout");
static_assert(offsetof(FatalPath, resumeEip) == FATAL_PATH_RESUME_EIP, "layout");
static_assert(offsetof(FatalPath, doubleFaultAddress) == FATAL_PATH_DOUBLE_FAULT_ADDRESS, "layout");

extern "C" {
extern FatalPath fatal_path;

// From interruptEntry.S: where the flow resumes after `int $8` whose gate returned.
void double_fault_resume();

// From fatalPath.cc, for the entry code: the one fatal entry, with the frame built on the
// fatal stack (or below the frames already there); returns only where the interrupted flow
// resumes. And the double-fault task's, on the fatal stack, and the last-resort task's, for a
// double fault while the fatal path runs.
void fatal_entry(InterruptFrame* frame);
void fatal_double_fault();
void fatal_last_resort();
}

// Whether address lies on one of the fatal path's stacks.
bool onFatalStacks(unsigned int address);

#endif

#endif

#ifndef PLATFORM_FATALPATH_H
#define PLATFORM_FATALPATH_H

// The fatal path: what runs from a processor exception or a double fault to the halt for good.
// docs/ARCHITECTURE.md walks it from the instruction to the halt:
//  1. an exception's entry stub (interruptEntry.S) moves to the fatal stack before it pushes
//     anything, and builds the interrupted flow's frame there (interruptFrame.h); the
//     double-fault task loads the fatal table of vectors first, then builds the same frame from
//     the faulting flow's task state;
//  2. fatal_entry (platform/crash/fatalPath.cc) decides: a fault inside the fatal path goes to
//     the policy for a second fault; a first fault loads the fatal table of vectors and runs the
//     vector's gate, which paints its blue screen and halts;
//  3. the halt (platform/processor/halt.h, defined in platform/crash/CrashReport.cc) writes the
//     crash report once, as plain C++, and halts for good.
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

// The vector in the frame of a halt (fatal_halt): a halt, no vector.
#define HALT_VECTOR 0xFFFFFFFF
// The error code of the frame that the entry code builds for `int n` on a vector for which the
// processor pushes an error code (it pushes none for `int n`): no real error code has all bits.
#define SOFTWARE_ERROR_CODE 0xFFFFFFFF

// Offsets of the fields of fatal_path that the entry code uses.
#define FATAL_PATH_ENTRY_EAX 0
#define FATAL_PATH_ENTRY_VECTOR 4
#define FATAL_PATH_ENTRY_ERROR_CODE 8
#define FATAL_PATH_RESUME_EIP 12
#define FATAL_PATH_DOUBLE_FAULT_ADDRESS 16
#define FATAL_PATH_STAGE 20
#define FATAL_PATH_FRAME 24
#define FATAL_PATH_FAULT_ADDRESS 28
// FATAL_NONE, for the entry code.
#define FATAL_NONE_VALUE 0

#ifndef __ASSEMBLER__

#include <stddef.h>

struct InterruptFrame;

// How far the path has got; a fault inside it is handled by the stage it meets (fatalPath.cc,
// secondFault).
enum FatalStage : unsigned int {
    // Nothing goes wrong.
    FATAL_NONE,
    // A first fault's gate runs on the fatal stack; fatal_path.frame is its frame.
    FATAL_GATE,
    // The crash report is written; nothing resumes from here.
    FATAL_REPORT,
    // A fault came inside the report: later ones skip their step without a line of their own.
    FATAL_REPORT_FAULTED,
    // The report's own code keeps faulting: its shortest form is written, or nothing more.
    FATAL_SHORT,
};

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

    FatalStage stage;
    // The first fault's frame, on the fatal stack (from FATAL_GATE on). The entry code sets it
    // and faultAddress already, as soon as it has built a frame at the fatal stack's top with
    // no stage yet, so that a double fault before the gate begins finds that fault.
    const InterruptFrame* frame;
    // CR2 as the first fault left it, before a later fault could change it.
    unsigned int faultAddress;
    // The final halt: its caller's registers, the blue-screen message it still has to show
    // (null: the gate painted its screen) and why the kernel halts where no vector says it
    // (null for none).
    const InterruptFrame* halt;
    const char* haltMessage;
    const char* haltReason;
    // The report (CrashReport.cc): its next step not yet begun, whether it has read the first
    // fault, whether the screen shows the error (the gate's blue screen, or the halt's message).
    int reportStep;
    bool faultRead;
    bool screenPainted;
    // The report's next step when the last fault inside the path came: a fault that finds it
    // unchanged came before any step began, in the code every step shares.
    int faultedAtStep;
};

static_assert(offsetof(FatalPath, entryEax) == FATAL_PATH_ENTRY_EAX, "layout");
static_assert(offsetof(FatalPath, entryVector) == FATAL_PATH_ENTRY_VECTOR, "layout");
static_assert(offsetof(FatalPath, entryErrorCode) == FATAL_PATH_ENTRY_ERROR_CODE, "layout");
static_assert(offsetof(FatalPath, resumeEip) == FATAL_PATH_RESUME_EIP, "layout");
static_assert(offsetof(FatalPath, doubleFaultAddress) == FATAL_PATH_DOUBLE_FAULT_ADDRESS, "layout");
static_assert(offsetof(FatalPath, stage) == FATAL_PATH_STAGE, "layout");
static_assert(offsetof(FatalPath, frame) == FATAL_PATH_FRAME, "layout");
static_assert(offsetof(FatalPath, faultAddress) == FATAL_PATH_FAULT_ADDRESS, "layout");
static_assert(FATAL_NONE == FATAL_NONE_VALUE, "value");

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

// From fatalPath.cc: the fatal stack, whose top takes a first fault's frame and a halt's report.
extern unsigned char fatalStack[];

extern "C" {
// From the linker script: the fatal path's stacks lie together.
extern unsigned char __fatal_stacks_start[];
extern unsigned char __fatal_stacks_end[];
}

// Whether address lies on one of the fatal path's stacks. Inlined in every build: the halt's
// start calls it (platform/crash/CrashReport.cc).
inline __attribute__((always_inline)) bool onFatalStacks(unsigned int address)
{
    return address >= reinterpret_cast<unsigned int>(__fatal_stacks_start) &&
           address < reinterpret_cast<unsigned int>(__fatal_stacks_end);
}

// A fault inside the fatal path (frame null: a double fault there; a frame with HALT_VECTOR: a
// halt inside the report), handled by the stage it meets; returns only for a non-maskable
// interrupt, which changes nothing.
void secondFault(const InterruptFrame* frame);

// From here on the fatal table of vectors is in force at stage, frame (null for a halt from a
// flow outside any exception) is the first fault and faultAddress CR2 as that fault left it;
// every other field of fatal_path starts from its known value; the screen's channel is fit to
// paint on (prepareFatalScreen, platform/boot/fatalError.h).
void beginFatalPath(FatalStage stage, const InterruptFrame* frame, unsigned int faultAddress);

#endif

#endif

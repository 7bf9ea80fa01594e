#ifndef PLATFORM_FATALPATH_H
#define PLATFORM_FATALPATH_H

// The fatal path: what runs from a fault to the final halt, shared by the entry code
// (interruptEntry.S) and the crash report. An exception's gate runs on a stack reserved for it
// (fatalStack), so that painting the blue screen and writing the report never need room on the
// stack that faulted; a final halt moves there too. fatal_state says how far the path has got,
// and an exception that arrives while it is not FATAL_NONE is a fault inside the fatal path:
// it never starts the path again, but ends in fault_while_handling.
//
// An exception's gate that returns (a breakpoint's, say) gives the stack back, and the next
// exception starts afresh. Such a gate runs with interrupts off and must not switch activities:
// there is one fatal stack.

#define FATAL_STACK_SIZE 8192
// The double-fault task's own stack (TaskStates), where the task starts.
#define DOUBLE_FAULT_STACK_SIZE 4096

// The values of fatal_state; all but FATAL_NONE unlikely to come from a stray write.
#define FATAL_NONE 0
// An exception's gate runs; fatal_frame is the frame the exception left.
#define FATAL_EXCEPTION 0x4641E001
// The double-fault task runs; the faulting flow's registers are in the normal flow's task state.
#define FATAL_DOUBLE_FAULT 0x4641E002
// A final halt reports; nothing resumes from here.
#define FATAL_HALT 0x4641E003

#define NMI_VECTOR 2
// Vectors below this are the processor's exceptions, which enter through the fatal stack.
#define EXCEPTION_VECTORS 32

#ifndef __ASSEMBLER__

struct InterruptFrame;

extern "C" {
// From interruptEntry.S.
extern volatile unsigned int fatal_state;
extern const InterruptFrame* volatile fatal_frame;
// CR2 when the first exception or the double fault came.
extern volatile unsigned int fatal_fault_address;

// Calls function(argument) on the fatal stack, or on the current stack if that is the fatal
// stack already; returns to the caller on its own stack. The chain of frame pointers leads from
// the function back to the caller.
void fatal_stack_call(void (*function)(const char*), const char* argument);

// Called by the entry code, on whatever stack it arrived on, for an exception inside the fatal
// path (frame: the exception's), and by the double-fault task for a double fault inside it
// (frame null). Returns 0 for a non-maskable interrupt, which changes nothing there, and 1 where
// the fatal path's state turns out to be a stray write's: the exception is then the first
// fault, and the entry code starts the fatal path for it. Never returns otherwise.
int fault_while_handling(const InterruptFrame* frame);
}

// Whether address lies in the fatal stack.
bool onFatalStack(unsigned int address);

#endif

#endif

#ifndef PLATFORM_CRASHREPORT_H
#define PLATFORM_CRASHREPORT_H

struct InterruptFrame;

// The report that the final halt writes on the first serial port (SerialConsole), and where
// the screen is drawn (textMemoryDrawn) on the debug console too, after the gate or the halt
// has painted its blue screen and before a drawn screen shows it: which vector, the registers
// of the code it interrupted, the cause where it is known, the stack's use and a backtrace. It
// runs on the fatal path's stacks with interrupts off (platform/interrupts/fatalPath.h), once per
// run, from the halt (fatal_halt, platform/processor/halt.h, defined here), and takes
// everything from fatal_path: the first fault's frame, or for a halt outside any exception's
// gate, the frame of the line's or software vector's gate it happened in (found by following
// the halting code's frame pointers back to interrupt_common), or the halt's own registers. A
// halt with a reason is reported where it happened, with the vector of the gate it happened in
// on a line of its own.
//
// The format, one item per line, every value 8 upper-case hexadecimal digits:
//   *** crash report ***
//   vector N (name)[ error XXXXXXXX| raised by software]     or   halt: reason
//   during: vector N (name)              for a halt or a fault inside the gate of a line or
//                                        of a software vector (a recursion that overflows
//                                        there overflows the stack of the flow it interrupted)
//   cause: text[ of STACK (BOTTOM-TOP)][ at ADDRESS]         only where the cause is known
//   EIP=X CS=X EFLAGS=X
//   EAX=X EBX=X ECX=X EDX=X
//   ESI=X EDI=X EBP=X ESP=X
//   CR0=X CR2=X CR3=X
//   stack: NAME BOTTOM-TOP used N of M bytes                  or   stack: none holds ESP
//   backtrace:
//   ADDRESS                 the faulting instruction, then one return address per line
//   (N frames left out)     of a chain longer than 32 entries, after its 16 newest and before
//                           its 16 oldest, where a recursion began
//   end of crash report
// Then one line on the debug console (DebugConsole), once the screen and the report are whole,
// for whoever waits on the machine from outside:
//   kernel halted: the report's first line
// The cause, in CrashAnalysis::cause's words. A fault inside the fatal path adds one line before
// the rest of the report, in place of the step it came in, and a halt there (a failed check,
// a pure virtual call in code the report runs) one of its own:
//   vector N (name) at XXXXXXXX while reporting
//   halt at XXXXXXXX while reporting
// It also writes a summary under the blue screen's message (rows 2 to 6: the vector or the
// halt, with the gate it happened in, the cause, the place with its function (the innermost,
// where the compiler inlined it into another, which follows), its source file and line, and,
// once the report is written, whether the full report went to the serial port), straight into
// text memory, so that a damaged screen object cannot stop it; then the screen is shown
// (showTextMemory). A fault's EIP in data or on a stack is no function's: the place then says
// "executing data at ADDRESS (bss)" (or data, read-only data, "on the stack NAME"), and no source
// line follows.
//
// It is written as a sequence of steps, each begun once, so that a fault inside one of them
// skips just that one.
class CrashReport
{
public:
    // The whole report of the first fault.
    static void write();

    // The line that names a fault inside the fatal path (frame null: a double fault there).
    static void nameSecondFault(const InterruptFrame* frame);

    // What is left of the report after a fault inside it: all of it, if it had not begun,
    // with a blue screen of its own ("Fault while handling a fault") where the error's is not
    // painted yet.
    static void writeRest();

    // The least that can be said when the report's own code keeps faulting: the first fault's
    // vector and place, straight from its frame, and "kernel halted: the crash report's own
    // code faults" on the debug console.
    static void writeShort();

    // Whether every step of the report has ended: the report is as whole as it will get.
    static bool written();
};

#endif

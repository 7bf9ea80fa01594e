#ifndef PLATFORM_CRASHREPORT_H
#define PLATFORM_CRASHREPORT_H

// The report on the first serial port (SerialConsole) that every final halt of an image that
// takes interrupts writes, after the gate or the run-time has painted its blue screen: which
// vector, the registers of the code it interrupted, the cause where it is known, the stack's
// use and a backtrace. The screen stays as the gate painted it.
//
// The gates keep their interface: the report finds the interrupted code's frame itself, by
// following its own frame pointers back to the return address into the entry code (after a
// double fault, into the double-fault task, whose switch saved the registers in the normal
// flow's task state). It runs with interrupts off, on the stack the halt happened on, which is
// never one that overflowed: an overflow always ends in the double-fault task's own stack.
//
// The format, one item per line, every value 8 upper-case hexadecimal digits:
//   *** crash report ***
//   vector N (name)[ error XXXXXXXX| raised by software]     or   halt: reason
//   cause: text[ of STACK (BOTTOM-TOP)| at ADDRESS]          only where the cause is known
//   EIP=X CS=X EFLAGS=X
//   EAX=X EBX=X ECX=X EDX=X
//   ESI=X EDI=X EBP=X ESP=X
//   CR0=X CR2=X CR3=X
//   stack: NAME BOTTOM-TOP used N of M bytes                  or   stack: none holds ESP
//   backtrace:
//   ADDRESS                 the faulting instruction, then one return address per line
//   end of crash report
class CrashReport
{
public:
    // Initialises the serial port and makes every final halt write the report from now on.
    static void install();

    // Writes the report, once per run; reason names a halt that no vector caused, null for
    // none. Interrupts must be off.
    static void write(const char* reason);
};

#endif

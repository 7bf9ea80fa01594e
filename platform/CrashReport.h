#ifndef PLATFORM_CRASHREPORT_H
#define PLATFORM_CRASHREPORT_H

// The report on the first serial port (SerialConsole) that every final halt of an image that
// takes interrupts writes, after the gate or the run-time has painted its blue screen: which
// vector, the registers of the code it interrupted, the cause where it is known, the stack's
// use and a backtrace.
//
// The gates keep their interface. The report runs on the fatal stack (platform/fatalPath.h),
// never on the stack that faulted, with interrupts off. It takes the vector and the interrupted
// code's registers from the frame that the entry code recorded for an exception, from the
// normal flow's task state after a double fault, or, for a halt inside another vector's gate,
// from the frame it finds by following the halting code's frame pointers back to the return
// address into the entry code. A halt with a reason is reported where it happened, with the
// vector of the gate it happened in, if any, on a line of its own.
//
// It also writes a summary under the gate's message on the screen (rows 2 to 6: the vector or
// the halt, the cause, the place, and where the full report is), straight into text memory.
// A fault inside the fatal path never starts it again: the first fault's report is written (or
// finished, without the section that failed) after one line that names the later fault:
//   vector N (name) at XXXXXXXX while reporting
//
// The format, one item per line, every value 8 upper-case hexadecimal digits:
//   *** crash report ***
//   vector N (name)[ error XXXXXXXX| raised by software]     or   halt: reason
//   during: vector N (name)                                  for a halt inside a gate
//   cause: text[ of STACK (BOTTOM-TOP)][ at ADDRESS]         only where the cause is known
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
    // Makes every final halt write the report from now on: once per run, whatever halts after
    // it. The serial port must be initialised (SerialConsole::initialize).
    static void install();
};

#endif

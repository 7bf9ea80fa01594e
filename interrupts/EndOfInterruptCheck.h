#ifndef INTERRUPTS_ENDOFINTERRUPTCHECK_H
#define INTERRUPTS_ENDOFINTERRUPTCHECK_H

// The check that a gate for a hardware line ended its interrupt: a gate that forgets leaves its
// line in service at the controllers, which then deliver no further request of that line or of
// any line of lower priority, and the machine silently stops taking them (one tick, then no
// preemption; a sleep that never ends). In every build: the interrupt entry's dispatch
// calls it (through guardian) after a gate that returned without calling PIC::ack(); the gates
// that do their part pay for no more than two stores and a test. A line found still in service is
// named once, while the machine runs, with the gate's class and its handle() by function and source
// line (the image's own table of symbols): in full on the debug console and the serial port, in
// short on the screen's last row.
class EndOfInterruptCheck
{
public:
    // After the gate of the vector in interrupt_unasked returned without asking
    // (platform/interrupts/unaskedVector.h); clears it. Vectors outside the controllers' 32-47
    // pass unchecked. Never inlined: the dispatch that calls it stays as short as it can be.
    __attribute__((noinline)) static void afterGate();
};

#endif

#ifndef INTERRUPTS_ENDOFINTERRUPTCHECK_H
#define INTERRUPTS_ENDOFINTERRUPTCHECK_H

class Gate;

// The Debug build's check that a gate for a hardware line ended its interrupt: a gate that
// forgets leaves its line in service at the controllers, which then deliver no further request
// of that line or of any line of lower priority, and the machine silently stops taking them.
// The guardian's dispatch runs it after every gate has returned (only in the Debug build: the
// default build's dispatch stays one table read and one call). A line found still in service
// is named once, on the debug console and on the serial port, while the machine runs.
class EndOfInterruptCheck
{
public:
    // After gate returned from vector. Vectors outside the controllers' 32-47 pass unchecked.
    static void afterGate(int vector, const Gate* gate);
};

#endif

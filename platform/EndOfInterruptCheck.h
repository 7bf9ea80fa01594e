#ifndef PLATFORM_ENDOFINTERRUPTCHECK_H
#define PLATFORM_ENDOFINTERRUPTCHECK_H

// The Debug build's check that a gate for a hardware line ended its interrupt: a gate that
// forgets leaves its line in service at the controllers, which then deliver no further request
// of that line or of any line of lower priority, and the machine silently stops taking them.
// interrupt_common calls the check after every gate has returned (only in the Debug build:
// the default build's path stays as it is). A line found still in service is named once, on
// the debug console and on the serial port.
class EndOfInterruptCheck
{
public:
    // After the gate for vector returned; gate is the one that ran, an object of a class
    // derived from Gate (the platform lies below the interrupt layer and knows gates only as
    // objects whose first word points to their table of virtual functions). Vectors outside
    // the controllers' 32-47 are no line's and pass unchecked.
    static void afterGate(int vector, const void* gate);

    // The warning for a line still in service, into text (at least MESSAGE_SIZE bytes), as
    // afterGate writes it: which line and vector, which gate (its address and the address of
    // its handle(), which tools/symbolize names), and what the gate must do.
    static void describe(char* text, int line, int vector, const void* gate);

    static const int MESSAGE_SIZE = 320;
};

// The entry code's way in, with the vector of the gate that returned.
extern "C" void check_end_of_interrupt(int vector);

#endif

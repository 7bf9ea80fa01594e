#ifndef THREAD_CLOCK_H
#define THREAD_CLOCK_H

#include "interrupts/Gate.h"

// The interval timer's gate (timer channel 0, interrupt line 0, vector 32): the scheduler's
// timer, which is why it lives beside the scheduler. Each tick counts down the running
// activity's time slice; a used-up slice hands the processor to the next ready activity.
//
// The constructor's argument is the tick period in microseconds, from 1 to 54925 (the
// longest period the timer can count); values outside are clamped. The kernel's 250 gives
// 4000 ticks a second.
class Clock : public Gate
{
public:
    // Registers the gate under VECTOR and opens the timer's line at the controllers.
    explicit Clock(int microseconds);

    // Nothing beyond Gate's destructor: the gate stays registered and its line open. A main
    // unit that defines a clock object still registers this destructor to run once main has
    // returned, as for every static object whose destructor is not trivial.
    ~Clock() override;

    void handle() override;

    static const int VECTOR = 32;

private:
    static const int LINE = 0;
};

#endif

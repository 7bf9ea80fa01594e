#ifndef DEVICE_CLOCK_H
#define DEVICE_CLOCK_H

#include "interrupts/Gate.h"

// The interval timer's gate (timer channel 0, interrupt line 0, vector 32). Each tick counts
// down the running activity's time slice; a used-up slice hands the processor to the next
// ready activity.
//
// The constructor's argument is the tick period in microseconds, from 1 to 54925 (the
// longest period the timer can count); values outside are clamped. The kernel's 250 gives
// 4000 ticks a second.
class Clock : public Gate
{
public:
    explicit Clock(int microseconds);
    ~Clock() override;

    void handle() override;

    static const int VECTOR = 32;

private:
    static const int LINE = 0;
};

#endif

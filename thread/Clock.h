#ifndef THREAD_CLOCK_H
#define THREAD_CLOCK_H

#include "interrupts/Gate.h"
#include "platform/interrupts/vectors.h"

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

    // Not defined in Clock.cc: each image's main unit, which defines the image's clock object,
    // defines this destructor beside it, and with it what becomes of the clock once main has
    // returned (in every image so far: nothing beyond Gate's destructor). An image that
    // constructs a Clock without defining it fails to link with Clock::~Clock undefined.
    ~Clock() override;

    void handle() override;

    static const int VECTOR = CLOCK_VECTOR;

private:
    static const int LINE = 0;
};

#endif

#ifndef EXAMPLES_SLEEP_SLEEPCLOCK_H
#define EXAMPLES_SLEEP_SLEEPCLOCK_H

#include "thread/Clock.h"
#include "thread/WaitQueue.h"

// The kernel's clock with sleeping: an activity sleeps for a number of ticks without using the
// processor, and the clock's gate wakes it once they have passed, before it counts down the
// running activity's slice.
//
// Each sleeping activity holds one of the clock's alarms, a due tick and a wait queue, for as
// long as it sleeps: nothing is allocated, and up to ALARMS activities sleep at once.
class SleepClock : public Clock
{
public:
    static const int ALARMS = 8;

    // The ticks count from firstTick: from 0 in the kernel; from just below 2^32 the count
    // wraps around within the first sleeps, which must end as every other does.
    explicit SleepClock(int microseconds, unsigned int firstTick = 0)
        : Clock(microseconds), ticks(firstTick)
    {
    }

    // Blocks the calling activity until at least duration ticks have come; 0 returns at once.
    // Must be called by an activity, with interrupts on or off, and by no more than ALARMS at
    // once (checked in the Debug build; otherwise the sleep returns at once).
    void sleep(unsigned int duration);

    // The ticks since construction, counted from firstTick; after 2^32 - 1 comes 0.
    unsigned int now() const { return ticks; }

    void handle() override;

private:
    struct Alarm {
        Alarm() : due(0), set(false), sleeper("sleep") {}

        unsigned int due;
        // From sleep() taking the alarm until the gate rings it at the due tick.
        bool set;
        WaitQueue sleeper;
    };

    // Written by the gate, read by sleep(): read anew every time.
    volatile unsigned int ticks;
    Alarm alarms[ALARMS];
};

#endif

#ifndef EXAMPLES_SLEEP_SLEEPER_H
#define EXAMPLES_SLEEP_SLEEPER_H

#include "device/PrintStream.h"
#include "examples/sleep/SleepClock.h"
#include "machine/IntLock.h"
#include "thread/Activity.h"

// An activity that sleeps the same number of ticks again and again and counts the sleeps that
// ended early, then prints one line: "sleeper 3: 40 sleeps, none early".
class Sleeper : public Activity
{
public:
    static const int SLEEPS = 40;

    // For the calling flow itself: its owner runs body().
    Sleeper(SleepClock& clock, unsigned int ticks, PrintStream& stream)
        : clock(clock), ticks(ticks), stream(stream)
    {
        quantum(SLICE);
        setQuantum(SLICE);
    }

    // On a stack of its own, runnable at once.
    Sleeper(SleepClock& clock, unsigned int ticks, PrintStream& stream, void* stackTop)
        : Activity(stackTop), clock(clock), ticks(ticks), stream(stream)
    {
        quantum(SLICE);
        setQuantum(SLICE);
        wakeup();
    }

    ~Sleeper() override { join(); }

    void body() override
    {
        int early = 0;
        for (int sleep = 0; sleep < SLEEPS; ++sleep) {
            unsigned int before = clock.now();
            clock.sleep(ticks);
            if (clock.now() - before < ticks) {
                ++early;
            }
        }
        IntLock lock;
        stream.print("sleeper ");
        stream.print(ticks);
        stream.print(": ");
        stream.print(SLEEPS);
        stream.print(" sleeps, ");
        if (early == 0) {
            stream.println("none early");
        } else {
            stream.print(early);
            stream.println(" early");
        }
    }

private:
    // One tick: a clock tick that comes while a sleeper waits for a ready activity always finds
    // its slice used up, the case in which the scheduler must not preempt a waiting activity.
    static const int SLICE = 1;

    SleepClock& clock;
    unsigned int ticks;
    PrintStream& stream;
};

#endif

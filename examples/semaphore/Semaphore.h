#ifndef EXAMPLES_SEMAPHORE_SEMAPHORE_H
#define EXAMPLES_SEMAPHORE_SEMAPHORE_H

#include "thread/WaitQueue.h"

// A counting semaphore: wait() takes one unit of the count and blocks while there is none,
// signal() gives one back and wakes the activity that has waited longest. Built on a wait
// queue, the pattern of every primitive that blocks (docs/ARCHITECTURE.md, "How to add a
// synchronisation primitive").
class Semaphore
{
public:
    explicit Semaphore(int count) : count(count), waiting("semaphore") {}

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Must be called by an activity, with interrupts on or off.
    void wait();

    // May be called by an activity or by a gate: it never blocks.
    void signal();

    int getCount() const { return count; }

private:
    int count;
    WaitQueue waiting;
};

#endif

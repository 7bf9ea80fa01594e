#ifndef THREAD_WAITQUEUE_H
#define THREAD_WAITQUEUE_H

#include "thread/Queue.h"

class Activity;

// Where activities wait for something: a semaphore's count, a device's data, the end of
// another activity (join), a clock tick. block() puts the running activity in, marked blocked,
// and gives the processor away; wakeOne() and wakeAll() take activities out and make them
// ready, in the order they came. Anyone may wake: another activity, or a gate.
//
// Every operation expects interrupts off (checked in the Debug build): the caller looks at its
// condition and blocks under one IntLock, so a wake-up cannot come between the look and the
// block and be lost. block() returns with interrupts still off, and may return before the
// condition holds (Activity::wakeup() also ends a wait): callers wait in a loop,
//
//     IntLock lock;
//     while (!condition) {
//         queue.block();
//     }
//
// An activity waits in at most one queue, and a blocked one is in no other (the ready queue
// included): the Debug build checks it.
class WaitQueue
{
public:
    // name says what is waited for; the debugger and the web page show it ("join", "sleep").
    explicit WaitQueue(const char* name) : name(name) {}

    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Blocks the running activity here until someone wakes it. The caller must be an activity.
    void block();

    // Makes the activity that has waited longest ready; false if none waits.
    bool wakeOne();

    // Makes every waiting activity ready.
    void wakeAll();

    bool isEmpty() const { return waiting.isEmpty(); }
    const char* getName() const { return name; }

#ifdef KERNEL_CHECKS
    // Checks that nobody waits here any more: an activity would stay blocked for good, with a
    // link to the ended queue. Declared only where checks are on, so that elsewhere a queue
    // (and whatever holds one) stays trivially destructible, with no destructor to run at halt.
    ~WaitQueue();
#endif

private:
    friend class Activity;

    // Takes activity out from wherever it stands in the queue (Activity::wakeup).
    void leave(Activity* activity);

    Queue waiting;
    const char* name;
};

#endif

#ifndef THREAD_STALLREPORT_H
#define THREAD_STALLREPORT_H

// What a kernel that hangs says about itself. When every activity waits (a lost wake-up, two
// activities each waiting for the other), the scheduler waits for a ready one with interrupts
// on, and the screen stays as it was: nothing says why. The clock's ticks still come, and the
// scheduler counts those that find no activity running (ActivityScheduler::tick); after two
// seconds of them it calls report(), once per such wait, and goes on waiting, as a gate may
// still make an activity ready.
//
// report() says who waits where, unless an activity sleeps on the clock (waits in a queue
// inside the object of the gate for the timer's vector): a long sleep is no hang. On the debug
// console:
//   "stalled: no activity could run for 2 s: Anton waits in join for Berta; Berta waits in
//   semaphore at ring+0x1C"
// and without the time, cut at the row's end, on the screen's last row.
// Each activity by its name where it has one (Hello), else by its class and, where the object
// has a symbol of its own, that symbol; a join by the activity joined, any other wait queue by
// its name and the object that holds it, both from the image's own table of symbols.
class Activity;

class StallReport
{
public:
    // Never inlined: the clock's tick, which calls it, stays as short as it was.
    __attribute__((noinline)) static void report();

private:
    // Appends the activity as the report names it, within [at, end).
    static char* appendActivity(char* at, char* end, const Activity* activity);
};

#endif

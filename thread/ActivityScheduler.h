#ifndef THREAD_ACTIVITYSCHEDULER_H
#define THREAD_ACTIVITYSCHEDULER_H

#include "machine/CPU.h"
#include "platform/boot/kernelCheck.h"
#include "thread/Activity.h"
#include "thread/Dispatcher.h"
#include "thread/Scheduler.h"
#include "thread/StallReport.h"

// Round-robin scheduling of activities over the ready queue, with time slices counted down
// by the clock. Every operation expects interrupts off (checked in the Debug build); the
// activities' own operations and the clock's gate make sure of that.
//
// The running activity is never in the ready queue. The flow of control that constructs the
// first activity without a stack (main's) is adopted as the running activity.
class ActivityScheduler : public Dispatcher, public Scheduler
{
public:
    ActivityScheduler() : preemptive(true), idleTicks(0) {}

    // While preemptive is true, a used-up time slice makes the clock switch activities;
    // otherwise an activity runs until it blocks, yields or finishes.
    void setPreemptive(bool on) { preemptive = on; }
    bool isPreemptive() const { return preemptive; }

    // The calling flow becomes the running activity, unless one runs already. Called from
    // Activity's constructor, before the derived class has set the quanta: its slice starts
    // with the one that class sets.
    void start(Activity* flow)
    {
        expectInterruptsOff();
        if (active == nullptr) {
            flow->becomeRunning();
            adopt(flow);
        }
    }

    // An activity stands in one queue at a time: one that is ready already or waits in a wait
    // queue is not made ready again, and a finished one never (checked in the Debug build).
    void ready(Activity* activity)
    {
        expectInterruptsOff();
        kernelCheck(activity->getState() != Activity::FINISHED, "finished activity made ready");
        kernelCheck(activity->getState() != Activity::READY && activity->getWaitQueue() == nullptr,
                    "activity made ready while it stands in another queue");
        activity->becomeReady();
        schedule(activity);
    }

    // The running activity gives way to the next ready one and queues up behind it.
    void reschedule()
    {
        expectInterruptsOff();
        if (active == nullptr || !hasReady()) {
            return;
        }
        ready(active);
        activate(nextReady());
    }

    // The running activity, already marked blocked and queued where it waits, gives the
    // processor away until someone makes it ready again.
    void suspend()
    {
        expectInterruptsOff();
        activate(waitForReady());
    }

    // The running activity has finished: switch away, never to return.
    void finish()
    {
        expectInterruptsOff();
        Activity* next = waitForReady();
        run(next);
        dispatchForGood(next);
    }

    // One clock tick of the running activity's slice. While an activity that has blocked or
    // finished waits for a ready one, none runs, and the tick has no slice to count: it counts
    // the wait instead, and the stallTicks-th tick of one wait has the kernel say who waits
    // where (StallReport), once, and wait on.
    void tick()
    {
        expectInterruptsOff();
        if (active == nullptr) {
            idleTicks = idleTicks + 1;
            if (idleTicks == stallTicks) {
                StallReport::report();
            }
            return;
        }
        if (!preemptive || !active->tick()) {
            return;
        }
        if (hasReady()) {
            reschedule();
        } else {
            active->renewSlice();
        }
    }

    // The ticks of a wait with no activity running after which the kernel reports a stall; set
    // by the clock's constructor to two seconds of its ticks, 0 (never) where no clock is.
    // Class-wide, so that the clock may be constructed before the scheduler or after it.
    static void stallAfter(unsigned int ticks) { stallTicks = ticks; }

    // The activity's object ends; if it stands for the running flow, that flow goes on
    // without being an activity.
    void forget(Activity* activity)
    {
        expectInterruptsOff();
        if (active == activity) {
            active = nullptr;
        }
    }

    void activate(Schedulable* next) override
    {
        expectInterruptsOff();
        Activity* activity = static_cast<Activity*>(next);
        run(activity);
        if (activity != active) {
            dispatch(activity);
        }
    }

private:
    // What makes an activity the running one, whichever way it gets the processor.
    static void run(Activity* activity)
    {
        activity->becomeRunning();
        activity->renewSlice();
    }

    // Turning interrupts off costs nothing where they are off already, and where they were on
    // the kernel stops anyway.
    static void expectInterruptsOff()
    {
        if (CHECKS_ENABLED && CPU::disableInterrupts()) {
            kernelCheckFailed("scheduler used with interrupts on");
        }
    }

    // With nothing ready, interrupts go on until a gate (a clock tick, a device) has made an
    // activity ready. The processor looks at the queue meanwhile: the machine has no operation
    // that sleeps until the next interrupt and wakes up for one that comes between the look
    // and the sleep. The queue is looked at again with interrupts off, where nothing changes it.
    //
    // Meanwhile no activity is active: the one that called has blocked (it stands in a wait
    // queue) or finished, so a gate's tick must not preempt it into the ready queue, and a gate
    // that asks who runs learns that nobody does. The caller's stack is still the one in use.
    Activity* waitForReady()
    {
        if (!hasReady()) {
            Activity* waiting = active;
            active = nullptr;
            idleTicks = 0;
            do {
                CPU::enableInterrupts();
                while (readylist.isEmptyNow()) {
                }
                CPU::disableInterrupts();
            } while (!hasReady());
            active = waiting;
        }
        return static_cast<Activity*>(nextReady());
    }

    bool preemptive;
    // The ticks of the current wait for a ready activity (written by the clock's gate).
    volatile unsigned int idleTicks;
    static inline unsigned int stallTicks = 0;
};

extern ActivityScheduler scheduler;

#endif

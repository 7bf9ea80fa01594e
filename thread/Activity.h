#ifndef THREAD_ACTIVITY_H
#define THREAD_ACTIVITY_H

#include "thread/Queue.h"
#include "thread/Schedulable.h"
#include "thread/WaitQueue.h"

// The base of every activity (thread of control). An activity with a stack of its own is
// prepared by its constructor and started by wakeup(); the first switch to it calls body()
// on that stack with interrupts on, and when body() returns it leaves through exit(). An
// activity built without a stack stands for the flow of control that constructs it (main's):
// that flow runs its body() itself.
//
// All operations that change scheduling state take an IntLock themselves. The quanta are the
// derived class's to set, in its constructor; nothing sets them before (see Schedulable).
class Activity : public Schedulable
{
public:
    enum State { CREATED, READY, RUNNING, BLOCKED, FINISHED };

    // For the calling flow; interrupts must be off until the derived constructor has set the
    // quanta (checked in the Debug build).
    Activity();
    explicit Activity(void* stackTop);

    virtual void body() = 0;

    // Ends the calling activity: wakes whoever waits in join() and gives the processor away
    // for good. Called for every activity whose body() returns; an override must end in
    // Activity::exit(). Called on another activity's object, or by main's activity (whose flow
    // ends by returning from main), or where an override returns, it stops the kernel with a
    // failed kernel check naming the mistake, in every build.
    virtual void exit();

    // Runs for a finished activity, or for the flow of control the activity stands for;
    // in the second case the scheduler no longer counts that flow as an activity. Never for a
    // ready or blocked one, which stands in a queue (checked in the Debug build): a derived
    // destructor calls join() first.
    virtual ~Activity();

    // Makes the activity runnable: one just constructed, or one blocked in a wait queue, which
    // it leaves. A ready, running or finished activity stays as it is.
    void wakeup();

    // Returns once body() has finished; at once for the activity of the calling flow itself.
    // The caller must be an activity: only an activity can wait (checked in the Debug build).
    void join();

    // Gives the processor to the next runnable activity, if there is one.
    void yield();

    State getState() const { return state; }

    // The wait queue a blocked activity waits in; null while it waits in none.
    const WaitQueue* getWaitQueue() const { return waitingIn; }

    // Nothing is allocated: deleting an activity runs its destructors and frees nothing.
    static void operator delete(void*) {}

private:
    friend class Dispatcher;
    friend class ActivityScheduler;
    friend class WaitQueue;
    friend class StallReport;

    static void startup(Activity* self);

    // The steps of an activity's life that the scheduler and the wait queues take. Besides
    // these, only the constructors and exit() write state and waitingIn.
    void becomeRunning() { state = RUNNING; }
    void becomeReady() { state = READY; }
    void startWaiting(WaitQueue* queue)
    {
        state = BLOCKED;
        waitingIn = queue;
    }
    // Out of its wait queue, still blocked until it is made ready.
    void stopWaiting() { waitingIn = nullptr; }

    State state;
    // The stack pointer saved by the last switch away from this activity.
    void* context;
    WaitQueue* waitingIn;
    // Every activity whose object exists, the newest first, chained through nextOfAll: the
    // debugger's `activities` and the web page's live view find an activity through it wherever
    // it waits. The scheduler does not use it.
    static Activity* all;
    Activity* nextOfAll;
    // The activities blocked in join() on this one.
    WaitQueue joiners;
};

#endif

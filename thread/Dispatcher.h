#ifndef THREAD_DISPATCHER_H
#define THREAD_DISPATCHER_H

#include "platform/processor/switchContext.h"
#include "thread/Activity.h"

// Records which activity holds the processor and hands it to another one.
class Dispatcher
{
public:
    Dispatcher() : active(nullptr) {}

    Activity* getActive() const { return active; }

protected:
    // The flow of control that runs now becomes the activity given.
    void adopt(Activity* current) { active = current; }

    // Switches from the active activity to next, which becomes the active one. Returns when
    // some later dispatch switches back to the activity that called it. Interrupts must be
    // off: nothing may see active and the stacks disagree.
    void dispatch(Activity* next)
    {
        Activity* previous = active;
        active = next;
        switchContext(&previous->context, next->context);
    }

    // Switches to next and never comes back: the calling activity's stack is abandoned.
    void dispatchForGood(Activity* next)
    {
        void* abandoned;
        active = next;
        switchContext(&abandoned, next->context);
    }

    Activity* active;
};

#endif

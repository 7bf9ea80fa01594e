#include "thread/WaitQueue.h"

#include "interrupts/BlockingCheck.h"
#include "machine/CPU.h"
#include "platform/boot/kernelCheck.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"

namespace
{

// As the scheduler's own check: turning interrupts off costs nothing where they are off, and
// where they were on the kernel stops.
void expectInterruptsOff()
{
    if (CHECKS_ENABLED && CPU::disableInterrupts()) {
        kernelCheckFailed("wait queue used with interrupts on");
    }
}

} // namespace

#ifdef KERNEL_CHECKS
WaitQueue::~WaitQueue()
{
    kernelCheck(isEmpty(), "wait queue destroyed while activities wait in it");
}
#endif

void WaitQueue::block()
{
    // Before anything changes: a gate that blocks stops the kernel here, naming itself.
    BlockingCheck::refuseInGate();
    expectInterruptsOff();
    Activity* caller = scheduler.getActive();
    kernelCheck(caller != nullptr, "block called by a flow that is no activity");
    caller->startWaiting(this);
    waiting.enqueue(caller);
    scheduler.suspend();
}

bool WaitQueue::wakeOne()
{
    expectInterruptsOff();
    Activity* first = static_cast<Activity*>(waiting.dequeue());
    if (first == nullptr) {
        return false;
    }
    first->stopWaiting();
    scheduler.ready(first);
    return true;
}

void WaitQueue::wakeAll()
{
    // Terminates because ready() only queues: no woken activity runs and blocks here again
    // meanwhile.
    while (wakeOne()) {
    }
}

void WaitQueue::leave(Activity* activity)
{
    waiting.remove(activity);
    activity->stopWaiting();
}

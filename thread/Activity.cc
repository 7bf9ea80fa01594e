#include "thread/Activity.h"

#include "machine/CPU.h"
#include "machine/IntLock.h"
#include "platform/boot/kernelCheck.h"
#include "platform/memory/stacks.h"
#include "platform/processor/switchContext.h"
#include "thread/ActivityScheduler.h"

#include <stddef.h>

namespace
{

// A fresh activity's stack as the first switch to it finds it: the switch's frame, which
// returns into startup, then startup's own frame as a call leaves it, a return address that
// startup never uses and its argument.
struct FreshStack {
    SwitchFrame switchFrame;
    void* startupReturnAddress;
    void* startupArgument;
};

} // namespace

Activity* Activity::all = nullptr;

Activity::Activity() : state(CREATED), context(nullptr), waitingIn(nullptr), joiners("join")
{
    // The scheduler adopts the calling flow at once, but its quanta are set only by the derived
    // constructor after this returns: a clock tick in between would count down a slice that
    // holds whatever the memory held. Hence interrupts must be off until the derived
    // constructor is done, as they are in main before it turns them on.
    if (CHECKS_ENABLED && CPU::disableInterrupts()) {
        kernelCheckFailed("activity of the calling flow constructed with interrupts on");
    }
    IntLock lock;
    nextOfAll = all;
    all = this;
    scheduler.start(this);
}

Activity::Activity(void* stackTop)
    : state(CREATED), context(nullptr), waitingIn(nullptr), joiners("join")
{
    warnIfUnguarded(stackTop);
    // As if switchContext had suspended a flow that is about to return into startup(this).
    // startup's argument sits on a 16-byte boundary, as the calling convention has it at every
    // call.
    unsigned long argument = (reinterpret_cast<unsigned long>(stackTop) & ~15ul) - 16;
    FreshStack* fresh =
        reinterpret_cast<FreshStack*>(argument - offsetof(FreshStack, startupArgument));
    fresh->switchFrame.edi = nullptr;
    fresh->switchFrame.esi = nullptr;
    fresh->switchFrame.ebx = nullptr;
    fresh->switchFrame.ebp = nullptr;
    fresh->switchFrame.returnAddress = reinterpret_cast<void*>(&Activity::startup);
    fresh->startupReturnAddress = nullptr;
    fresh->startupArgument = this;
    context = fresh;
    IntLock lock;
    nextOfAll = all;
    all = this;
}

Activity::~Activity()
{
    IntLock lock;
    // The ready queue and the wait queues chain their activities through the objects: one that
    // ends in a queue leaves a link into memory that the next scope reuses, and a switch to a
    // stack pointer read from there.
    kernelCheck(state != READY && state != BLOCKED,
                "activity destroyed while it is ready or waits");
    scheduler.forget(this);
    Activity** link = &all;
    while (*link != nullptr && *link != this) {
        link = &(*link)->nextOfAll;
    }
    if (*link == this) {
        *link = nextOfAll;
    }
}

void Activity::startup(Activity* self)
{
    // The first switch to an activity happens with interrupts off, like every switch.
    CPU::enableInterrupts();
    self->body();
    self->exit();
    // Nothing lies above this frame to return to: an override of exit() that forgot to end in
    // Activity::exit() would return to address 0.
    kernelCheckFailed("exit() returned: an override of exit() must end in Activity::exit()");
}

void Activity::exit()
{
    // Checked in every build: either mistake would switch the calling flow away for good while
    // its own activity runs on, or main never return, and the kernel hang without a word.
    if (this != scheduler.getActive()) {
        kernelCheckFailed("exit() called on another activity's object: an activity ends itself");
    }
    if (runsOnBootStack()) {
        kernelCheckFailed("exit() called by main's activity: main's flow ends by returning");
    }
    // topic activities
    // Never released: the switch away from a finished activity does not come back.
    IntLock lock;
    state = FINISHED;
    joiners.wakeAll();
    scheduler.finish();
    // end of topic activities
}

void Activity::wakeup()
{
    // topic activities
    IntLock lock;
    if (state == BLOCKED && waitingIn != nullptr) {
        // Out of the queue first: an activity stands in one queue at a time.
        waitingIn->leave(this);
    }
    if (state == CREATED || state == BLOCKED) {
        scheduler.ready(this);
    }
    // end of topic activities
}

void Activity::join()
{
    // topic activities
    IntLock lock;
    // The check and the blocking happen under one lock, so exit() cannot slip in between
    // and leave the caller waiting for a wake-up that already went by.
    while (state != FINISHED && this != scheduler.getActive()) {
        kernelCheck(scheduler.getActive() != nullptr, "join called by a flow that is no activity");
        joiners.block();
    }
    // end of topic activities
}

void Activity::yield()
{
    IntLock lock;
    scheduler.reschedule();
}

#include "thread/Activity.h"

#include "machine/CPU.h"
#include "machine/IntLock.h"
#include "platform/switchContext.h"
#include "thread/ActivityScheduler.h"

Activity::Activity() : state(CREATED), context(nullptr)
{
    IntLock lock;
    scheduler.start(this);
}

Activity::Activity(void* stackTop) : state(CREATED), context(nullptr)
{
    // The stack is laid out as if switchContext had suspended a flow that is about to return
    // into startup(this): the saved registers, the return address, then startup's frame with
    // a return address it never uses and its argument. The argument sits on a 16-byte
    // boundary, as the calling convention has it at every call.
    unsigned long top = reinterpret_cast<unsigned long>(stackTop) & ~15ul;
    void** frame = reinterpret_cast<void**>(top - 16);
    frame[0] = this;
    *--frame = nullptr;
    *--frame = reinterpret_cast<void*>(&Activity::startup);
    for (int i = 0; i < SWITCH_SAVED_WORDS; ++i) {
        *--frame = nullptr;
    }
    context = frame;
}

Activity::~Activity()
{
    IntLock lock;
    scheduler.forget(this);
}

void Activity::startup(Activity* self)
{
    // The first switch to an activity happens with interrupts off, like every switch.
    CPU::enableInterrupts();
    self->body();
    self->exit();
}

void Activity::exit()
{
    // Never released: the switch away from a finished activity does not come back.
    IntLock lock;
    state = FINISHED;
    while (!joiners.isEmpty()) {
        scheduler.ready(static_cast<Activity*>(joiners.dequeue()));
    }
    scheduler.finish();
}

void Activity::wakeup()
{
    IntLock lock;
    if (state == CREATED || state == BLOCKED) {
        scheduler.ready(this);
    }
}

void Activity::join()
{
    IntLock lock;
    // The check and the blocking happen under one lock, so exit() cannot slip in between
    // and leave the caller waiting for a wake-up that already went by.
    while (state != FINISHED && this != scheduler.getActive()) {
        Activity* caller = scheduler.getActive();
        caller->state = BLOCKED;
        joiners.enqueue(caller);
        scheduler.suspend();
    }
}

void Activity::yield()
{
    IntLock lock;
    scheduler.reschedule();
}

#include "examples/semaphore/Semaphore.h"

#include "machine/IntLock.h"

void Semaphore::wait()
{
    // The look at the count and the block under one lock: a signal() in between, from a gate,
    // would find no one waiting, and this wait would sleep through it.
    IntLock lock;
    // Woken, an activity looks again: another may have taken the unit first.
    while (count == 0) {
        waiting.block();
    }
    --count;
}

void Semaphore::signal()
{
    IntLock lock;
    ++count;
    waiting.wakeOne();
}

#ifndef EXAMPLES_SEMAPHORE_PRODUCER_H
#define EXAMPLES_SEMAPHORE_PRODUCER_H

#include "examples/semaphore/Ring.h"
#include "thread/Activity.h"

// Puts the numbers 1 to ITEMS into the ring, in order, on a stack of its own.
class Producer : public Activity
{
public:
    static const int ITEMS = 200;

    Producer(Ring& ring, void* stackTop) : Activity(stackTop), ring(ring)
    {
        quantum(SLICE);
        setQuantum(SLICE);
        wakeup();
    }

    ~Producer() override { join(); }

    void body() override
    {
        for (int item = 1; item <= ITEMS; ++item) {
            ring.put(item);
        }
    }

private:
    static const int SLICE = 2;

    Ring& ring;
};

#endif

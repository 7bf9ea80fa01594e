#ifndef EXAMPLES_SEMAPHORE_RING_H
#define EXAMPLES_SEMAPHORE_RING_H

#include "examples/semaphore/Semaphore.h"

// A ring of SLOTS numbers between one producer and one consumer. free counts the empty slots
// and filled the full ones, so put() waits while the ring is full and take() while it is
// empty. Each side moves only its own index, so the two need no lock between them.
class Ring
{
public:
    static const int SLOTS = 4;

    Ring() : free(SLOTS), filled(0), putAt(0), takeAt(0) {}

    void put(int item)
    {
        free.wait();
        items[putAt] = item;
        putAt = (putAt + 1) % SLOTS;
        filled.signal();
    }

    int take()
    {
        filled.wait();
        int item = items[takeAt];
        takeAt = (takeAt + 1) % SLOTS;
        free.signal();
        return item;
    }

private:
    Semaphore free;
    Semaphore filled;
    int items[SLOTS];
    int putAt;
    int takeAt;
};

#endif

#ifndef THREAD_SCHEDULER_H
#define THREAD_SCHEDULER_H

#include "thread/Queue.h"

// Keeps the activities that wait for the processor, in the order they are to get it; how
// one of them gets it is the concrete scheduler's affair.
class Scheduler
{
public:
    // Gives the processor to the activity taken from the queue.
    virtual void activate(Schedulable* next) = 0;

protected:
    void schedule(Schedulable* ready) { readylist.enqueue(ready); }
    Schedulable* nextReady() { return readylist.dequeue(); }
    bool hasReady() const { return !readylist.isEmpty(); }

    Queue readylist;
};

#endif

#ifndef THREAD_SCHEDULABLE_H
#define THREAD_SCHEDULABLE_H

// The part of an activity that the scheduler works with: the link that chains it into one
// queue at a time, and its time slice in clock ticks.
class Schedulable
{
public:
    // Both quanta 0 until the derived class sets them, so nothing reads an unset slice.
    Schedulable() : next(nullptr), sliceLength(0), sliceLeft(0) {}

    // The length of every time slice, in clock ticks.
    void quantum(int q) { sliceLength = q; }

    // The ticks left of the current slice.
    void setQuantum(int q) { sliceLeft = q; }

    int getQuantum() const { return sliceLength; }
    int getSliceLeft() const { return sliceLeft; }

    // Counts one tick of the running activity's slice; true once the slice is used up.
    bool tick() { return --sliceLeft <= 0; }

    void renewSlice() { sliceLeft = sliceLength; }

private:
    friend class Queue;

    // The next element of the queue this one waits in; meaningful only while it is queued.
    Schedulable* next;
    int sliceLength;
    int sliceLeft;
};

#endif

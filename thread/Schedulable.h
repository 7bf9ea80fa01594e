#ifndef THREAD_SCHEDULABLE_H
#define THREAD_SCHEDULABLE_H

// The part of an activity that the scheduler works with: the link that chains it into one
// queue at a time, and its time slice in clock ticks.
//
// No constructor sets the fields: the link is written when the element is queued, and the
// activity's own constructor sets both quanta. Nothing reads a quantum before that: an
// activity with a stack of its own is woken only after its constructor has set them, and the
// calling flow's activity is constructed with interrupts off (checked in the Debug build), so
// no clock tick counts down its slice before its constructor has finished.
class Schedulable
{
public:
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

    // The next element of the queue this one waits in; meaningful only while it is queued. Only
    // the queue's bodies read it: in a handout of the queue none does, which clang would warn of.
    [[maybe_unused]] Schedulable* next;
    int sliceLength;
    int sliceLeft;
};

#endif

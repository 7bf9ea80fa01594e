#ifndef THREAD_QUEUE_H
#define THREAD_QUEUE_H

#include "thread/Schedulable.h"

// A first-in first-out queue chained through the elements' own link, so queueing needs no
// memory of its own. An element is in at most one queue at a time.
//
// tail points at the link to fill with the next element appended: the last element's link,
// or this queue's own head while the queue is empty. Because tail may point into the queue
// object itself, a Queue is never copied.
class Queue
{
public:
    Queue() : head(nullptr), tail(&head) {}

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    bool isEmpty() const { return head == nullptr; }

    // The same for a loop that waits, with interrupts on, for an interrupt's gate to queue an
    // element: head is read anew on every call, never kept in a register.
    bool isEmptyNow() const
    {
        Schedulable* const volatile* current = &head;
        return *current == nullptr;
    }

    void enqueue(Schedulable* element)
    {
        // topic queue
        element->next = nullptr;
        *tail = element;
        tail = &element->next;
        // end of topic queue
    }

    // The first element, taken out of the queue; null if the queue is empty.
    Schedulable* dequeue()
    {
        // topic queue
        Schedulable* first = head;
        if (first != nullptr) {
            head = first->next;
            if (head == nullptr) {
                tail = &head;
            }
        }
        return first;
        // end of topic queue
    }

    // Takes element out wherever it stands in the queue; nothing happens if it is not in it.
    void remove(Schedulable* element)
    {
        // topic queue
        Schedulable** link = &head;
        while (*link != nullptr && *link != element) {
            link = &(*link)->next;
        }
        if (*link == nullptr) {
            return;
        }
        *link = element->next;
        if (tail == &element->next) {
            tail = link;
        }
        // end of topic queue
    }

    Schedulable* getHead() const { return head; }

private:
    Schedulable* head;
    // Only the bodies read it: in a handout of the queue none does, which clang would warn of.
    [[maybe_unused]] Schedulable** tail;
};

#endif

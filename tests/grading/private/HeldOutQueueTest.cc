// Held-out cases of the queue: orders of enqueue and dequeue that the public tests do not show
// a student, graded at hand-in time.
#include "thread/Queue.h"

#include <gtest/gtest.h>

namespace
{

class Element : public Schedulable
{
};

} // namespace

TEST(HeldOutQueueTest, AnElementTakenOutAndQueuedAgainComesLast)
{
    Queue queue;
    Element first, second;
    queue.enqueue(&first);
    queue.enqueue(&second);
    Schedulable* taken = queue.dequeue();
    ASSERT_EQ(taken, &first);
    queue.enqueue(taken);
    EXPECT_EQ(queue.dequeue(), &second);
    EXPECT_EQ(queue.dequeue(), &first);
    EXPECT_EQ(queue.dequeue(), nullptr);
}

TEST(HeldOutQueueTest, TheOnlyElementTakenOutAndQueuedAgainIsTheHead)
{
    Queue queue;
    Element only;
    for (int round = 0; round < 3; ++round) {
        queue.enqueue(&only);
        ASSERT_EQ(queue.getHead(), &only) << "round " << round;
        ASSERT_EQ(queue.dequeue(), &only) << "round " << round;
        ASSERT_TRUE(queue.isEmpty()) << "round " << round;
    }
}

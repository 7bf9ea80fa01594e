// Blocking in a wait queue and waking from it, by another activity and by a gate, on the fake
// machine with the context switch recorded (SchedulerTest.cc): after a recorded switch the code
// goes on as the activity switched to.
#include "thread/WaitQueue.h"
#include "machine/IntLock.h"
#include "platform/boot/kernelCheck.h"
#include "tests/host/fake/FakeMachineTest.h"
#include "tests/host/thread/finishActivities.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"

#include <new>

namespace
{

class Waiter : public Activity
{
public:
    explicit Waiter(int slice)
    {
        quantum(slice);
        setQuantum(slice);
    }
    Waiter(void* stackTop, int slice) : Activity(stackTop)
    {
        quantum(slice);
        setQuantum(slice);
    }
    void body() override {}
};

class WaitQueueTest : public FakeMachineTest
{
protected:
    void SetUp() override
    {
        FakeMachineTest::SetUp();
        new (&scheduler) ActivityScheduler();
    }

    // Runs until other is the running activity: main's slice of 1 is used up at once.
    void switchTo(Activity& other)
    {
        while (scheduler.getActive() != &other) {
            scheduler.tick();
        }
    }

    alignas(16) unsigned char stacks[2][512];
};

TEST_F(WaitQueueTest, BlockedActivitiesWakeInTheOrderTheyCame)
{
    Waiter main(1);
    Waiter first(stacks[0] + sizeof stacks[0], 1);
    Waiter second(stacks[1] + sizeof stacks[1], 1);
    first.wakeup();
    second.wakeup();
    WaitQueue queue("test");

    // Each block goes on as the next ready activity: main, then first block.
    queue.block();
    EXPECT_EQ(scheduler.getActive(), &first);
    queue.block();
    EXPECT_EQ(scheduler.getActive(), &second);
    EXPECT_EQ(main.getState(), Activity::BLOCKED);
    EXPECT_EQ(main.getWaitQueue(), &queue);
    EXPECT_EQ(first.getWaitQueue(), &queue);

    EXPECT_TRUE(queue.wakeOne());
    EXPECT_EQ(main.getState(), Activity::READY);
    EXPECT_EQ(main.getWaitQueue(), nullptr);
    EXPECT_EQ(first.getState(), Activity::BLOCKED);
    queue.wakeAll();
    EXPECT_EQ(first.getState(), Activity::READY);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(queue.wakeOne());
    // Round robin from here: main came first.
    scheduler.tick();
    EXPECT_EQ(scheduler.getActive(), &main);
    finishActivities({&main, &first, &second});
}

TEST_F(WaitQueueTest, WakeupTakesABlockedActivityOutOfItsQueue)
{
    Waiter main(1);
    Waiter other(stacks[0] + sizeof stacks[0], 1);
    other.wakeup();
    WaitQueue queue("test");
    queue.block();
    ASSERT_EQ(scheduler.getActive(), &other);
    main.wakeup();
    EXPECT_EQ(main.getState(), Activity::READY);
    EXPECT_EQ(main.getWaitQueue(), nullptr);
    EXPECT_TRUE(queue.isEmpty()) << "a woken activity still stands in its wait queue";
    EXPECT_FALSE(queue.wakeOne());
    finishActivities({&main, &other});
}

// The natural sleep: a clock gate that wakes the sleepers whose time has come, then ticks. It
// comes while the running activity waits for a ready one, having just blocked or finished.
WaitQueue* sleepers;
void wakeThenTick()
{
    sleepers->wakeOne();
    scheduler.tick();
}

TEST_F(WaitQueueTest, AGateThatWakesSomeoneWhileTheRunningOneBlocksPreemptsNoOne)
{
    Waiter main(1);
    Waiter sleeper(stacks[0] + sizeof stacks[0], 1);
    sleeper.wakeup();
    WaitQueue sleeping("sleep");
    WaitQueue elsewhere("elsewhere");
    sleepers = &sleeping;
    switchTo(sleeper);
    sleeping.block();
    ASSERT_EQ(scheduler.getActive(), &main);

    // main blocks with nothing ready: it waits with interrupts on, and the clock's gate comes.
    fake::raiseInterrupt(wakeThenTick);
    {
        IntLock lock;
        elsewhere.block();
    }
    EXPECT_EQ(fake::interruptsTaken(), 1);
    EXPECT_EQ(scheduler.getActive(), &sleeper);
    EXPECT_EQ(sleeper.getState(), Activity::RUNNING);
    EXPECT_EQ(main.getState(), Activity::BLOCKED) << "the tick preempted a blocked activity";
    EXPECT_EQ(main.getWaitQueue(), &elsewhere);
    // Alone, the sleeper keeps the processor: main is in no ready queue.
    for (int tick = 0; tick < 3; ++tick) {
        scheduler.tick();
        EXPECT_EQ(scheduler.getActive(), &sleeper);
    }
    EXPECT_TRUE(elsewhere.wakeOne());
    EXPECT_FALSE(elsewhere.wakeOne());
    finishActivities({&main, &sleeper});
}

TEST_F(WaitQueueTest, AGateThatWakesSomeoneWhileTheRunningOneFinishesPreemptsNoOne)
{
    Waiter main(1);
    Waiter sleeper(stacks[0] + sizeof stacks[0], 1);
    sleeper.wakeup();
    WaitQueue sleeping("sleep");
    sleepers = &sleeping;
    switchTo(sleeper);
    sleeping.block();
    ASSERT_EQ(scheduler.getActive(), &main);

    fake::raiseInterrupt(wakeThenTick);
    main.exit();
    EXPECT_EQ(fake::interruptsTaken(), 1);
    EXPECT_EQ(scheduler.getActive(), &sleeper);
    EXPECT_EQ(main.getState(), Activity::FINISHED) << "the tick made a finished activity ready";
    for (int tick = 0; tick < 3; ++tick) {
        scheduler.tick();
        EXPECT_EQ(scheduler.getActive(), &sleeper) << "a finished activity runs again";
    }
}

using WaitQueueDeathTest = WaitQueueTest;

TEST_F(WaitQueueDeathTest, BrokenPreconditionsEndTheKernelWithTheirReason)
{
    if (!CHECKS_ENABLED) {
        GTEST_SKIP() << "the kernel's checks are on in the Debug build only";
    }
    EXPECT_DEATH(
        {
            Waiter main(1);
            WaitQueue queue("test");
            fake::setInterruptsEnabled(true);
            queue.wakeOne();
        },
        "kernel check failed: wait queue used with interrupts on");
    EXPECT_DEATH(
        {
            WaitQueue queue("test");
            queue.block();
        },
        "kernel check failed: block called by a flow that is no activity");
    EXPECT_DEATH(
        {
            Waiter main(1);
            Waiter other(stacks[0] + sizeof stacks[0], 1);
            other.wakeup();
            IntLock lock;
            scheduler.ready(&other);
        },
        "kernel check failed: activity made ready while it stands in another queue");
    // The queue outlives the activity that waits in it, then the other way round.
    EXPECT_DEATH(
        {
            WaitQueue queue("test");
            Waiter main(1);
            Waiter other(stacks[0] + sizeof stacks[0], 1);
            other.wakeup();
            queue.block();
        },
        "kernel check failed: activity destroyed while it is ready or waits");
    EXPECT_DEATH(
        {
            Waiter main(1);
            Waiter other(stacks[0] + sizeof stacks[0], 1);
            other.wakeup();
            WaitQueue queue("test");
            queue.block();
        },
        "kernel check failed: wait queue destroyed while activities wait in it");
}

} // namespace

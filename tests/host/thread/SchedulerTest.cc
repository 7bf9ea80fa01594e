// The scheduler's objects in their initial states, the quantum setters, and round-robin
// decisions, observed through a recording stand-in for the context switch.
#include "tests/host/fake/FakeMachineTest.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"
#include "thread/Dispatcher.h"
#include "thread/Queue.h"

#include <new>
#include <utility>
#include <vector>

ActivityScheduler scheduler;

namespace
{

std::vector<std::pair<void**, void*>> switches;

class Probe : public Activity
{
public:
    // For the calling flow, which the scheduler adopts.
    explicit Probe(int slice = 1, bool* destroyed = nullptr) : destroyed(destroyed)
    {
        quantum(slice);
        setQuantum(slice);
    }
    Probe(void* stackTop, int slice) : Activity(stackTop)
    {
        quantum(slice);
        setQuantum(slice);
    }
    ~Probe() override
    {
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }
    void body() override {}

private:
    bool* destroyed = nullptr;
};

class Element : public Schedulable
{
};

} // namespace

// The context switch, recorded instead of performed: every switch "returns" at once.
extern "C" void switchContext(void** from, void* to)
{
    switches.emplace_back(from, to);
}

// The host's stacks are plain arrays: the warning about their missing guard page belongs to
// the kernel's stack table, which the host has not.
void warnIfUnguarded(const void*) {}

TEST(QueueTest, StartsEmptyWithTailAtItsOwnHead)
{
    Queue queue;
    EXPECT_EQ(queue.getHead(), nullptr);
    EXPECT_EQ(queue.getTail(), reinterpret_cast<Schedulable**>(&queue));
    EXPECT_TRUE(queue.isEmpty());
}

TEST(QueueTest, IsFirstInFirstOutAndEmptiesBackToItsInitialState)
{
    Queue queue;
    Element first, second, third;
    queue.enqueue(&first);
    queue.enqueue(&second);
    EXPECT_EQ(queue.dequeue(), &first);
    queue.enqueue(&third);
    EXPECT_EQ(queue.dequeue(), &second);
    EXPECT_EQ(queue.dequeue(), &third);
    EXPECT_EQ(queue.dequeue(), nullptr);
    EXPECT_EQ(queue.getTail(), reinterpret_cast<Schedulable**>(&queue));
    queue.enqueue(&second);
    EXPECT_EQ(queue.getHead(), &second);
}

TEST(SchedulerStateTest, NewObjectsHoldNothing)
{
    Dispatcher dispatcher;
    EXPECT_EQ(dispatcher.getActive(), nullptr);

    ActivityScheduler fresh;
    EXPECT_EQ(fresh.getActive(), nullptr);
    EXPECT_TRUE(fresh.isPreemptive());
}

TEST(SchedulableTest, EachSetterChangesOnlyItsOwnField)
{
    Element element{};
    element.quantum(5);
    EXPECT_EQ(element.getQuantum(), 5);
    EXPECT_EQ(element.getSliceLeft(), 0);
    element.setQuantum(7);
    EXPECT_EQ(element.getQuantum(), 5);
    EXPECT_EQ(element.getSliceLeft(), 7);
}

TEST(ActivityTest, DeletingThroughTheBaseRunsTheDestructorsAndFreesNothing)
{
    // The object lives in a local buffer: freeing it would abort the test program.
    alignas(Probe) unsigned char storage[sizeof(Probe)];
    bool destroyed = false;
    Activity* activity = new (storage) Probe(1, &destroyed);
    delete activity;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(scheduler.getActive(), nullptr) << "the destroyed flow is no activity any more";
}

class RoundRobinTest : public FakeMachineTest
{
protected:
    void SetUp() override
    {
        FakeMachineTest::SetUp();
        switches.clear();
        // A fresh global scheduler: the previous test's activities are gone.
        new (&scheduler) ActivityScheduler();
    }

    alignas(16) unsigned char stacks[3][512];
};

TEST_F(RoundRobinTest, SlicesRunOutInTurnAndEveryActivityGetsTheProcessor)
{
    Probe main(2);
    Probe second(stacks[0] + sizeof stacks[0], 3);
    Probe third(stacks[1] + sizeof stacks[1], 1);
    ASSERT_EQ(scheduler.getActive(), &main) << "the constructing flow is adopted";
    second.wakeup();
    third.wakeup();
    EXPECT_EQ(second.getState(), Activity::READY);
    EXPECT_TRUE(switches.empty()) << "waking switches nothing";

    // Ticks: main's slice of 2, second's of 3, third's of 1, then main again.
    const Activity* expected[] = {&main, &main, &second, &second, &second, &third, &main};
    for (const Activity* running : expected) {
        EXPECT_EQ(scheduler.getActive(), running);
        scheduler.tick();
    }
    EXPECT_EQ(switches.size(), 3u);
    EXPECT_EQ(main.getState(), Activity::RUNNING);
    EXPECT_EQ(third.getState(), Activity::READY);
}

TEST_F(RoundRobinTest, WithoutPreemptionTheClockSwitchesNothing)
{
    Probe main(1);
    Probe other(stacks[0] + sizeof stacks[0], 1);
    other.wakeup();
    scheduler.setPreemptive(false);
    for (int tick = 0; tick < 5; ++tick) {
        scheduler.tick();
    }
    scheduler.setPreemptive(true);
    EXPECT_TRUE(switches.empty());
    EXPECT_EQ(scheduler.getActive(), &main);
    scheduler.tick();
    EXPECT_EQ(scheduler.getActive(), &other);
}

TEST_F(RoundRobinTest, AUsedUpSliceIsRenewedWhenNothingElseIsReady)
{
    Probe main(3);
    for (int tick = 0; tick < 3; ++tick) {
        scheduler.tick();
    }
    EXPECT_EQ(main.getSliceLeft(), 3) << "alone, main starts a whole new slice";

    // The new slice runs out only after three more ticks, although another is ready now.
    Probe other(stacks[0] + sizeof stacks[0], 1);
    other.wakeup();
    scheduler.tick();
    scheduler.tick();
    EXPECT_EQ(scheduler.getActive(), &main);
    scheduler.tick();
    EXPECT_EQ(scheduler.getActive(), &other);
}

TEST_F(RoundRobinTest, ExitWakesEveryActivityWaitingInJoin)
{
    Probe main(1);
    Probe first(stacks[0] + sizeof stacks[0], 1);
    Probe second(stacks[1] + sizeof stacks[1], 1);
    Probe target(stacks[2] + sizeof stacks[2], 1);
    first.wakeup();
    second.wakeup();
    target.wakeup();

    // Every recorded switch returns at once, so join's loop goes on as whichever activity the
    // scheduler switched to: main, first and second block in turn, and the loop ends when
    // target itself runs.
    target.join();
    ASSERT_EQ(scheduler.getActive(), &target);
    EXPECT_EQ(main.getState(), Activity::BLOCKED);
    EXPECT_EQ(first.getState(), Activity::BLOCKED);
    EXPECT_EQ(second.getState(), Activity::BLOCKED);

    target.exit();
    EXPECT_EQ(target.getState(), Activity::FINISHED);
    EXPECT_EQ(scheduler.getActive(), &main);
    EXPECT_EQ(first.getState(), Activity::READY);
    EXPECT_EQ(second.getState(), Activity::READY);
    scheduler.tick();
    EXPECT_EQ(scheduler.getActive(), &first);
    scheduler.tick();
    EXPECT_EQ(scheduler.getActive(), &second);
}

Probe* wokenWhileIdle;

TEST_F(RoundRobinTest, WithNothingReadyTheProcessorSleepsUntilAnInterruptWakesSomeone)
{
    Probe main;
    Probe sleeper(stacks[0] + sizeof stacks[0], 1);
    wokenWhileIdle = &sleeper;
    // What a device gate would do during the sleep: make an activity ready.
    fake::onIdle([] { wokenWhileIdle->wakeup(); });
    main.exit();
    EXPECT_EQ(fake::idleCount(), 1);
    EXPECT_EQ(scheduler.getActive(), &sleeper);
    EXPECT_EQ(sleeper.getState(), Activity::RUNNING);
}

// The scheduler's objects in their initial states, the quantum setters, and round-robin
// decisions, observed through a recording stand-in for the context switch.
#include "machine/CPU.h"
#include "platform/boot/kernelCheck.h"
#include "tests/host/fake/FakeMachineTest.h"
#include "tests/host/thread/finishActivities.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"
#include "thread/Dispatcher.h"
#include "thread/Queue.h"

#include <cstring>
#include <new>
#include <string>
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

// For the calling flow, like Probe, but keeps how many interrupts the fake processor had taken
// when its constructor began, before it set the quanta.
class QuantaWitness : public Activity
{
public:
    explicit QuantaWitness(int slice) : interruptsBeforeQuanta(fake::interruptsTaken())
    {
        quantum(slice);
        setQuantum(slice);
    }
    void body() override {}

    int interruptsBeforeQuanta;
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

TEST(QueueTest, StartsEmpty)
{
    Queue queue;
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.getHead(), nullptr);
    EXPECT_EQ(queue.dequeue(), nullptr);
}

TEST(QueueTest, IsFirstInFirstOutAndWorksAgainOnceEmptied)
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
    EXPECT_TRUE(queue.isEmpty());
    // Emptied, it takes elements as a new one does, in their order.
    queue.enqueue(&second);
    queue.enqueue(&first);
    EXPECT_EQ(queue.getHead(), &second);
    EXPECT_EQ(queue.dequeue(), &second);
    EXPECT_EQ(queue.dequeue(), &first);
    EXPECT_TRUE(queue.isEmpty());
}

TEST(QueueTest, RemoveTakesAnElementOutWhereverItStandsAndTheQueueGoesOn)
{
    Queue queue;
    // Value-initialised: the stranger is in no queue, its link never set.
    Element first{}, second{}, third{}, stranger{};
    queue.enqueue(&first);
    queue.enqueue(&second);
    queue.enqueue(&third);
    queue.remove(&stranger);
    queue.remove(&second);
    // The last one out: the next element appended must follow the new last one.
    queue.remove(&third);
    queue.enqueue(&stranger);
    EXPECT_EQ(queue.dequeue(), &first);
    EXPECT_EQ(queue.dequeue(), &stranger);
    EXPECT_TRUE(queue.isEmpty());
    // The only one out: the queue is empty and takes elements again.
    queue.enqueue(&first);
    queue.remove(&first);
    EXPECT_TRUE(queue.isEmpty());
    queue.enqueue(&second);
    EXPECT_EQ(queue.dequeue(), &second);
    EXPECT_EQ(queue.dequeue(), nullptr);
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

using ActivityTest = FakeMachineTest;

TEST_F(ActivityTest, DeletingThroughTheBaseRunsTheDestructorsAndFreesNothing)
{
    // The object lives in a local buffer: freeing it would abort the test program.
    alignas(Probe) unsigned char storage[sizeof(Probe)];
    bool destroyed = false;
    Activity* activity = new (storage) Probe(1, &destroyed);
    delete activity;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(scheduler.getActive(), nullptr) << "the destroyed flow is no activity any more";
}

TEST_F(ActivityTest, ATickPendingDuringConstructionCountsDownTheSliceTheClassSets)
{
    // The object's memory full of a pattern, as a stack reused from deeper calls would be: no
    // constructor sets the quanta but the activity's own.
    alignas(QuantaWitness) unsigned char storage[sizeof(QuantaWitness)];
    std::memset(storage, 0xA5, sizeof storage);
    new (&scheduler) ActivityScheduler();
    // A clock tick, pending from before the construction.
    fake::raiseInterrupt([] { scheduler.tick(); });
    QuantaWitness* flow = new (storage) QuantaWitness(3);
    EXPECT_EQ(flow->interruptsBeforeQuanta, 0) << "a tick came before the quanta were set";
    EXPECT_EQ(fake::interruptsTaken(), 0);
    EXPECT_EQ(scheduler.getActive(), flow);
    EXPECT_EQ(flow->getState(), Activity::RUNNING);
    EXPECT_EQ(flow->getQuantum(), 3);
    EXPECT_EQ(flow->getSliceLeft(), 3);
    // Interrupts on, as main turns them on: the tick counts down the slice the class set.
    CPU::enableInterrupts();
    EXPECT_EQ(fake::interruptsTaken(), 1);
    EXPECT_EQ(flow->getSliceLeft(), 2);
    CPU::disableInterrupts();
    flow->~QuantaWitness();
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
    finishActivities({&main, &second, &third});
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
    finishActivities({&main, &other});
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
    finishActivities({&main, &other});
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
    finishActivities({&main, &first, &second, &target});
}

// Brings four activities into the states of the cases, then has wakeup() called on the one
// that the case names, or on none: main (the adopted flow) ready at the head of the queue with
// first behind it, third running, second finished. What the clock does next shows the
// scheduler's state: the states at once, which activity runs after each of a few ticks, and
// the states at the end.
struct WakeupRun {
    std::vector<Activity::State> statesAfterWakeup;
    std::vector<std::string> running;
    std::vector<Activity::State> states;
};

enum class Target { NONE, READY_ONE, RUNNING_ONE, FINISHED_ONE };

WakeupRun runAfterWakeup(Target target, unsigned char (*stacks)[512])
{
    new (&scheduler) ActivityScheduler();
    Probe main(1);
    Probe first(stacks[0] + 512, 1);
    Probe second(stacks[1] + 512, 1);
    Probe third(stacks[2] + 512, 1);
    first.wakeup();
    second.wakeup();
    third.wakeup();
    scheduler.tick();
    scheduler.tick();
    EXPECT_EQ(scheduler.getActive(), &second);
    second.exit();
    EXPECT_EQ(scheduler.getActive(), &third);

    Activity* const activities[] = {&main, &first, &second, &third};
    const char* const names[] = {"main", "first", "second", "third"};
    Activity* woken[] = {nullptr, &main, &third, &second};
    if (woken[static_cast<int>(target)] != nullptr) {
        woken[static_cast<int>(target)]->wakeup();
    }
    WakeupRun run;
    for (Activity* activity : activities) {
        run.statesAfterWakeup.push_back(activity->getState());
    }
    for (int tick = 0; tick < 6; ++tick) {
        for (int index = 0; index < 4; ++index) {
            if (scheduler.getActive() == activities[index]) {
                run.running.push_back(names[index]);
            }
        }
        scheduler.tick();
    }
    for (Activity* activity : activities) {
        run.states.push_back(activity->getState());
    }
    finishActivities({&main, &first, &second, &third});
    return run;
}

TEST_F(RoundRobinTest, WakingAnActivityThatIsReadyRunningOrFinishedChangesNothing)
{
    const WakeupRun untouched = runAfterWakeup(Target::NONE, stacks);
    EXPECT_EQ((std::vector<std::string>{"third", "main", "first", "third", "main", "first"}),
              untouched.running);
    const struct {
        const char* what;
        Target target;
    } cases[] = {
        {"a second wake-up of a ready activity", Target::READY_ONE},
        {"the running activity", Target::RUNNING_ONE},
        {"a finished activity", Target::FINISHED_ONE},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const WakeupRun run = runAfterWakeup(test.target, stacks);
        EXPECT_EQ(untouched.statesAfterWakeup, run.statesAfterWakeup);
        EXPECT_EQ(untouched.running, run.running);
        EXPECT_EQ(untouched.states, run.states);
    }
}

Probe* wokenWhileWaiting;

TEST_F(RoundRobinTest, WithNothingReadyInterruptsGoOnUntilAGateMakesSomeoneReady)
{
    Probe main;
    Probe sleeper(stacks[0] + sizeof stacks[0], 1);
    wokenWhileWaiting = &sleeper;
    // What a device's gate does: make an activity ready.
    fake::raiseInterrupt([] { wokenWhileWaiting->wakeup(); });
    main.exit();
    EXPECT_EQ(fake::interruptsTaken(), 1);
    EXPECT_EQ(scheduler.getActive(), &sleeper);
    EXPECT_EQ(sleeper.getState(), Activity::RUNNING);
}

TEST_F(RoundRobinTest, YieldHandsTheProcessorToTheNextReadyActivityAndQueuesBehindIt)
{
    Probe main(2);
    main.yield();
    EXPECT_TRUE(switches.empty()) << "alone, main keeps the processor";
    EXPECT_EQ(main.getState(), Activity::RUNNING);

    Probe other(stacks[0] + sizeof stacks[0], 3);
    other.wakeup();
    main.yield();
    EXPECT_EQ(switches.size(), 1u);
    EXPECT_EQ(scheduler.getActive(), &other);
    EXPECT_EQ(other.getSliceLeft(), 3) << "the next one starts a whole slice";
    EXPECT_EQ(main.getState(), Activity::READY);
    other.yield();
    EXPECT_EQ(scheduler.getActive(), &main);
    finishActivities({&main, &other});
}

// The preconditions that the scheduler relies on, checked in the Debug build: a broken one
// ends the kernel on the blue screen with the reason, here the test program.
using RoundRobinDeathTest = RoundRobinTest;

TEST_F(RoundRobinDeathTest, ABrokenPreconditionEndsTheKernelWithItsReason)
{
    if (!CHECKS_ENABLED) {
        GTEST_SKIP() << "the kernel's checks are on in the Debug build only";
    }
    EXPECT_DEATH(
        {
            Probe main(1);
            fake::setInterruptsEnabled(true);
            scheduler.tick();
        },
        "kernel check failed: scheduler used with interrupts on");
    EXPECT_DEATH(
        {
            Probe target(stacks[0] + sizeof stacks[0], 1);
            target.wakeup();
            target.join();
        },
        "kernel check failed: join called by a flow that is no activity");
    // With interrupts on, a tick could count down the adopted flow's slice before its
    // constructor has set it.
    EXPECT_DEATH(
        {
            fake::setInterruptsEnabled(true);
            Probe main(1);
        },
        "kernel check failed: activity of the calling flow constructed with interrupts on");
    // Its object ends, a link to it stays in the ready queue: the local of a scope left too
    // early, a destructor that forgets join().
    EXPECT_DEATH(
        {
            Probe main(1);
            Probe early(stacks[0] + sizeof stacks[0], 1);
            early.wakeup();
        },
        "kernel check failed: activity destroyed while it is ready or waits");
}

// exit() on an object other than the running activity's would switch the calling flow away for
// good: checked in every build.
TEST_F(RoundRobinDeathTest, ExitOnAnotherActivitysObjectEndsTheKernelInEveryBuild)
{
    EXPECT_DEATH(
        {
            Probe main(1);
            Probe other(stacks[0] + sizeof stacks[0], 1);
            other.wakeup();
            other.exit();
        },
        "kernel check failed: exit\\(\\) called on another activity's object");
}

// The sleep clock on the fake machine: ticks are interrupt requests that the fake processor
// takes while the sleeping activity waits for a ready one; the context switch is recorded, and
// after a recorded switch the code goes on as the activity switched to.
#include "examples/sleep/SleepClock.h"

#include "interrupts/InterruptGuardian.h"
#include "machine/CPU.h"
#include "tests/host/fake/FakeMachineTest.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"

#include <new>
#include <vector>

ActivityScheduler scheduler;

extern "C" void switchContext(void**, void*) {}
void warnIfUnguarded(const void*) {}
void InterruptGuardian::registerGate(Gate*, int) {}
namespace
{

class Flow : public Activity
{
public:
    Flow()
    {
        quantum(1);
        setQuantum(1);
    }
    void body() override {}
};

SleepClock* clock;
std::vector<Activity*> watched;
// After each tick: the state of every watched activity.
std::vector<std::vector<Activity::State>> statesAfterTick;

void tick()
{
    clock->handle();
    std::vector<Activity::State> states;
    for (Activity* activity : watched) {
        states.push_back(activity->getState());
    }
    statesAfterTick.push_back(states);
}

class SleepClockTest : public FakeMachineTest
{
protected:
    void SetUp() override
    {
        FakeMachineTest::SetUp();
        new (&scheduler) ActivityScheduler();
        watched.clear();
        statesAfterTick.clear();
    }
};

TEST_F(SleepClockTest, ASleepEndsAtTheTickItsDurationNamesNeverEarlier)
{
    // From the first tick, and across the wrap of the count from 2^32 - 1 to 0: the sleep
    // ends at the same tick after it began either way.
    struct Case {
        unsigned int firstTick;
        unsigned int duration;
    };
    const Case cases[] = {
        {0, 1}, {0, 2}, {0, 5}, {0xFFFFFFFEu, 3}, {0xFFFFFFFFu, 1}, {0xFFFFFFFDu, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.firstTick << " for " << c.duration);
        fake::reset();
        new (&scheduler) ActivityScheduler();
        statesAfterTick.clear();
        SleepClock sleepClock(250, c.firstTick);
        clock = &sleepClock;
        Flow main;
        watched = {&main};
        // Requests enough for the sleep and two more: all taken while main waits.
        for (unsigned int request = 0; request < c.duration + 2; ++request) {
            fake::raiseInterrupt(tick);
        }
        sleepClock.sleep(c.duration);
        ASSERT_EQ(statesAfterTick.size(), c.duration + 2);
        for (unsigned int after = 1; after <= c.duration + 2; ++after) {
            EXPECT_EQ(statesAfterTick[after - 1][0],
                      after < c.duration ? Activity::BLOCKED : Activity::READY)
                << "after tick " << after;
        }
        EXPECT_EQ(scheduler.getActive(), &main);
        EXPECT_EQ(main.getState(), Activity::RUNNING);
        EXPECT_EQ(sleepClock.now(), c.firstTick + c.duration + 2);
    }
}

Activity* strayWoken;

// Another's wakeup() of the sleeper after its first tick; the ticks after it come only once
// the sleeper waits again.
void strayWakeUp()
{
    strayWoken->wakeup();
    for (int later = 0; later < 3; ++later) {
        fake::raiseInterruptAtNextEnable(tick);
    }
}

TEST_F(SleepClockTest, AWakeUpFromElsewhereDoesNotEndTheSleep)
{
    SleepClock sleepClock(250);
    clock = &sleepClock;
    Flow main;
    strayWoken = &main;
    watched = {&main};
    fake::raiseInterrupt(tick);
    fake::raiseInterrupt(strayWakeUp);
    sleepClock.sleep(3);
    EXPECT_EQ(sleepClock.now(), 4u) << "the sleep ended before its third tick";
    ASSERT_EQ(statesAfterTick.size(), 4u);
    EXPECT_EQ(statesAfterTick[1][0], Activity::BLOCKED) << "asleep again after the wake-up";
    EXPECT_EQ(statesAfterTick[2][0], Activity::READY);
    EXPECT_EQ(main.getState(), Activity::RUNNING);
}

TEST_F(SleepClockTest, ASleepWithInterruptsOnEndsWithThemOn)
{
    SleepClock sleepClock(250);
    clock = &sleepClock;
    Flow main;
    watched = {&main};
    fake::setInterruptsEnabled(true);
    // Ticks that come while the sleeper waits, none before it has looked at the clock.
    fake::raiseInterruptAtNextEnable(tick);
    fake::raiseInterruptAtNextEnable(tick);
    sleepClock.sleep(2);
    EXPECT_EQ(sleepClock.now(), 2u);
    EXPECT_TRUE(fake::interruptsEnabled());
    EXPECT_EQ(main.getState(), Activity::RUNNING);
    EXPECT_EQ(scheduler.getActive(), &main);
}

} // namespace

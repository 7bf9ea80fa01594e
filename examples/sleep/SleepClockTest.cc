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
// As every unit that defines a clock does (Clock.h).
Clock::~Clock() {}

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
    for (unsigned int duration : {1u, 2u, 5u}) {
        SCOPED_TRACE(duration);
        fake::reset();
        new (&scheduler) ActivityScheduler();
        statesAfterTick.clear();
        SleepClock sleepClock(250);
        clock = &sleepClock;
        Flow main;
        watched = {&main};
        // Requests enough for the sleep and two more: all taken while main waits.
        for (unsigned int request = 0; request < duration + 2; ++request) {
            fake::raiseInterrupt(tick);
        }
        sleepClock.sleep(duration);
        ASSERT_EQ(statesAfterTick.size(), duration + 2);
        for (unsigned int after = 1; after <= duration + 2; ++after) {
            EXPECT_EQ(statesAfterTick[after - 1][0],
                      after < duration ? Activity::BLOCKED : Activity::READY)
                << "after tick " << after;
        }
        EXPECT_EQ(scheduler.getActive(), &main);
        EXPECT_EQ(main.getState(), Activity::RUNNING);
        EXPECT_EQ(sleepClock.now(), duration + 2);
    }
}

Activity* strayWoken;

TEST_F(SleepClockTest, AWakeUpFromElsewhereDoesNotEndTheSleep)
{
    SleepClock sleepClock(250);
    clock = &sleepClock;
    Flow main;
    strayWoken = &main;
    fake::raiseInterrupt(tick);
    fake::raiseInterrupt([] { strayWoken->wakeup(); });
    fake::raiseInterrupt(tick);
    fake::raiseInterrupt(tick);
    fake::raiseInterrupt(tick);
    sleepClock.sleep(3);
    EXPECT_GE(sleepClock.now(), 3u) << "the sleep ended before its third tick";
    EXPECT_EQ(main.getState(), Activity::RUNNING);
}

} // namespace

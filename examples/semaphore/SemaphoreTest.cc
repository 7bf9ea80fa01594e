// The semaphore on the fake machine: the count, and a wait at zero that blocks until a gate
// signals, as a device's gate does for the activity that reads from it.
#include "examples/semaphore/Semaphore.h"

#include "interrupts/InterruptGuardian.h"
#include "tests/host/fake/FakeMachineTest.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"

#include <new>

ActivityScheduler scheduler;

// Returns at once, so after a switch the code runs on in the same flow.
extern "C" void switchContext(void**, void*) {}
void warnIfUnguarded(const void*) {}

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

// The gate takes no arguments and reaches the test's objects through these pointers, so they must
// be set before the wait that lets it in.
Semaphore* semaphore;
// Sampled inside the gate: once wait() has returned, the activity is running again and its queue
// is null.
Activity::State stateAtSignal;
const WaitQueue* waitingAtSignal;
Flow* flow;

void signallingGate()
{
    stateAtSignal = flow->getState();
    waitingAtSignal = flow->getWaitQueue();
    semaphore->signal();
}

// A second signal, once the woken waiter waits again.
void laterSignal()
{
    semaphore->signal();
}

// Signals the waiter, and before the waiter runs another takes the unit (a wait that finds a
// unit never blocks, as a third activity's would that ran first).
void signalTakenByAnother()
{
    semaphore->signal();
    semaphore->wait();
    stateAtSignal = flow->getState();
    fake::raiseInterruptAtNextEnable(laterSignal);
}

class SemaphoreTest : public FakeMachineTest
{
protected:
    void SetUp() override
    {
        FakeMachineTest::SetUp();
        // Constructed anew in the same storage, so each test starts with a fresh scheduler.
        new (&scheduler) ActivityScheduler();
    }
};

TEST_F(SemaphoreTest, SignalsAreCountedAndAWaitTakesOneWithoutBlocking)
{
    Flow main;
    Semaphore units(1);
    units.signal();
    EXPECT_EQ(units.getCount(), 2);
    // From 1 the signal made 2, so these waits leave 0 and neither enters the blocking loop.
    units.wait();
    units.wait();
    EXPECT_EQ(units.getCount(), 0);
    EXPECT_EQ(main.getState(), Activity::RUNNING);
    EXPECT_EQ(fake::interruptsTaken(), 0) << "no wait had to let interrupts in";
}

TEST_F(SemaphoreTest, AWaitAtZeroBlocksUntilAGateSignals)
{
    Flow main;
    Semaphore data(0);
    semaphore = &data;
    flow = &main;
    fake::raiseInterrupt(signallingGate);
    data.wait();
    EXPECT_EQ(fake::interruptsTaken(), 1);
    EXPECT_EQ(stateAtSignal, Activity::BLOCKED);
    ASSERT_NE(waitingAtSignal, nullptr);
    EXPECT_STREQ(waitingAtSignal->getName(), "semaphore");
    EXPECT_EQ(main.getState(), Activity::RUNNING);
    EXPECT_EQ(main.getWaitQueue(), nullptr);
    // signal() raised 0 to 1, and the woken wait() took it back to 0.
    EXPECT_EQ(data.getCount(), 0) << "the signalled unit is the one the wait took";
}

TEST_F(SemaphoreTest, AWokenWaiterWhoseUnitAnotherTookWaitsForTheNext)
{
    Flow main;
    Semaphore data(0);
    semaphore = &data;
    flow = &main;
    fake::raiseInterrupt(signalTakenByAnother);
    data.wait();
    EXPECT_EQ(stateAtSignal, Activity::READY) << "the first signal woke the waiter";
    EXPECT_EQ(fake::interruptsTaken(), 2) << "the wait ended before the second signal";
    EXPECT_EQ(data.getCount(), 0);
    EXPECT_EQ(main.getState(), Activity::RUNNING);
    EXPECT_EQ(main.getWaitQueue(), nullptr);
}

} // namespace

// The clock on the fake machine: how it programs the timer for a period, where it registers,
// and what one tick does. The guardian's registration is recorded instead of performed.
#include "thread/Clock.h"
#include "interrupts/InterruptGuardian.h"
#include "tests/host/fake/FakeMachineTest.h"
#include "thread/Activity.h"
#include "thread/ActivityScheduler.h"

#include <new>
#include <utility>
#include <vector>

namespace
{

std::vector<std::pair<Gate*, int>> registrations;

class Flow : public Activity
{
public:
    explicit Flow(int slice)
    {
        quantum(slice);
        setQuantum(slice);
    }
    void body() override {}
};

class ClockTest : public FakeMachineTest
{
protected:
    void SetUp() override
    {
        FakeMachineTest::SetUp();
        registrations.clear();
        new (&scheduler) ActivityScheduler();
    }
};

const bool WRITE = true;
const bool READ = false;

TEST_F(ClockTest, ProgramsTheTimerForItsPeriodRegistersAndOpensLineZero)
{
    // The timer counts 1193182 times a second; periods beyond its 16-bit counter are clamped.
    const struct {
        int microseconds;
        unsigned int counts;
    } cases[] = {
        {250, 298}, {10, 11},       {1, 1},         {0, 1},
        {-7, 1},    {54925, 65535}, {54926, 65535}, {1000000, 65535},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.microseconds);
        fake::reset();
        registrations.clear();
        Clock clock(test.microseconds);
        const std::vector<fake::PortAccess> expected = {
            // Channel 0, low byte then high byte, rate generator, binary.
            {WRITE, 0x43, 0x34},
            {WRITE, 0x40, test.counts & 0xFF},
            {WRITE, 0x40, test.counts >> 8},
            // Line 0 unmasked at the master: all lines masked before, line 0 open after.
            {READ, 0x21, 0xFF},
            {WRITE, 0x21, 0xFE},
        };
        EXPECT_EQ(expected, fake::portLog());
        const std::vector<std::pair<Gate*, int>> registered = {{&clock, 32}};
        EXPECT_EQ(registered, registrations);
    }
}

TEST_F(ClockTest, ATickEndsTheInterruptFirstThenCountsDownTheRunningSlice)
{
    Clock clock(250);
    Flow running(2);
    fake::clearPortLog();
    fake::setPortValue(0x20, 0x01);
    clock.handle();
    const std::vector<fake::PortAccess> acknowledged = {
        {WRITE, 0x20, 0x0B}, {READ, 0x20, 0x01}, {WRITE, 0x20, 0x20}};
    EXPECT_EQ(acknowledged, fake::portLog());
    EXPECT_EQ(1, running.getSliceLeft());
}

} // namespace

void InterruptGuardian::registerGate(Gate* gate, int number)
{
    registrations.emplace_back(gate, number);
}

// The first touch of the guardian is a registration it ignores: the table is filled all the
// same. Then the bounds of the table and replacing a gate.
#include "interrupts/InterruptGuardian.h"
#include "tests/host/interrupts/GuardianTestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST(GuardianIgnoredRegistrationFirst, FillsTheTableStoresWithinItAndTheLastRegistrationWins)
{
    RecordingGate stray(-1);
    InterruptGuardian::registerGate(&stray, -1);
    InterruptGuardian::registerGate(&stray, 64);
    EXPECT_EQ(panicGateExcept({}), dispatchTable());

    InterruptGuardian guardian;
    RecordingGate first(0);
    RecordingGate last(63);
    RecordingGate olderSpurious(39);
    RecordingGate newerSpurious(39);
    InterruptGuardian::registerGate(&first, 0);
    InterruptGuardian::registerGate(&last, 63);
    InterruptGuardian::registerGate(&olderSpurious, 39);
    InterruptGuardian::registerGate(&newerSpurious, 39);
    InterruptGuardian::registerGate(&stray, 64);
    InterruptGuardian::registerGate(&stray, -1);
    InterruptGuardian::registerGate(&stray, -1000);
    EXPECT_EQ(panicGateExcept({{0, &first}, {39, &newerSpurious}, {63, &last}}), dispatchTable());
    EXPECT_EQ(0, stray.calls);
    EXPECT_EQ(0, olderSpurious.calls);
}

} // namespace

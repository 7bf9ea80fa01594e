// A gate registers before the guardian is constructed: the first touch of the guardian in
// this program, as a gate's static constructor may do in the kernel.
#include "interrupts/InterruptGuardian.h"
#include "tests/host/interrupts/GuardianTestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST(GuardianRegistrationFirst, TheConstructorKeepsTheRegistrationAndFillsTheRest)
{
    RecordingGate pageFaults(14);
    InterruptGuardian::registerGate(&pageFaults, 14);

    InterruptGuardian guardian;
    EXPECT_EQ(panicGateExcept({{14, &pageFaults}}), dispatchTable());

    InterruptGuardian second;
    EXPECT_EQ(panicGateExcept({{14, &pageFaults}}), dispatchTable());
    EXPECT_EQ(2, pageFaults.calls);
}

} // namespace

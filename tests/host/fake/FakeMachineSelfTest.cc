// The fake itself: what the other host tests rely on when they find no fault.

#include "machine/primitives.h"
#include "tests/host/fake/FakeMachineTest.h"

namespace
{

using FakeMachineSelfTest = FakeMachineTest;

TEST_F(FakeMachineSelfTest, TextMemoryIsFencedByInaccessiblePages)
{
    // Volatile keeps the compiler from dropping the read below, whose result is unused.
    volatile unsigned char* text = fake::textMemory();
    ASSERT_EQ(reinterpret_cast<unsigned long>(text), 0xB8000ul);
    text[0] = 1;
    text[3999] = 1;
    // Each death test's statement runs in a child process, so the crash leaves this test running.
    // The offsets touch the last byte of the page below, the first byte above, and the first byte
    // of the page below.
    EXPECT_DEATH(text[-1] = 1, "");
    EXPECT_DEATH(text[4096] = 1, "");
    EXPECT_DEATH((void)text[-4096], "");
}

TEST_F(FakeMachineSelfTest, CanaryNoticesWritesBehindTheScreen)
{
    fake::textMemory()[3999] = 0x55;
    EXPECT_TRUE(fake::canaryIntact());
    // Flipping a bit changes the byte whatever the canary holds there; 4000 and 4095 are its first
    // and last bytes.
    fake::textMemory()[4000] ^= 1;
    EXPECT_FALSE(fake::canaryIntact());
    fake::reset();
    EXPECT_TRUE(fake::canaryIntact());
    fake::textMemory()[4095] ^= 1;
    EXPECT_FALSE(fake::canaryIntact());
    // Without this reset the fixture's TearDown would find the canary still damaged and fail the
    // test.
    fake::reset();
}

TEST_F(FakeMachineSelfTest, CrtControllerAndOtherPorts)
{
    // Only the low byte counts: 0x10E selects register 14 and 0x1AB stores 0xAB.
    outb(0x3D4, 0x10E);
    outb(0x3D5, 0x1AB);
    EXPECT_EQ(0xABu, fake::crtRegister(14));
    EXPECT_EQ(0xAB, inb(0x3D5));
    fake::setCrtRegister(15, 0x3C);
    outb(0x3D4, 15);
    EXPECT_EQ(0x3C, inb(0x3D5));
    EXPECT_EQ(0xAB3Cu, fake::cursorPosition());

    outb(0x20, 0x20);
    EXPECT_EQ(0xFF, inb(0x21));
    fake::setPortValue(0x21, 0x7);
    EXPECT_EQ(0x7, inb(0x21));
    fake::setPortValue(0x3D4, 0x12);
    EXPECT_EQ(0x12, inb(0x3D4));

    // Five CRT accesses, then the write to 0x20 at index 5 and three reads; the fake's setters log
    // nothing.
    ASSERT_EQ(9u, fake::portLog().size());
    EXPECT_TRUE(fake::portLog()[5].isWrite);
    EXPECT_EQ(0x20u, fake::portLog()[5].port);
    EXPECT_FALSE(fake::portLog()[6].isWrite);
    EXPECT_EQ(0xFFu, fake::portLog()[6].value);
    fake::clearPortLog();
    EXPECT_TRUE(fake::portLog().empty());
}

TEST_F(FakeMachineSelfTest, ResetRestoresTheInitialMachine)
{
    outb(0x3D4, 14);
    outb(0x3D5, 9);
    fake::setPortValue(0x60, 1);
    int_enable();
    cpu_halt();
    int variable = 0;
    fake::setCR2(&variable);
    fake::textMemory()[10] = 'x';
    fake::reset();
    // Checked before the inb below, which adds an entry to the log.
    EXPECT_TRUE(fake::portLog().empty());
    EXPECT_EQ(0u, fake::crtRegister(14));
    EXPECT_EQ(0xFF, inb(0x60));
    EXPECT_FALSE(fake::interruptsEnabled());
    EXPECT_EQ(0, fake::enableCount());
    EXPECT_EQ(0, fake::haltCount());
    EXPECT_EQ(nullptr, get_cr2());
    EXPECT_EQ(0, fake::textMemory()[10]);
}

} // namespace

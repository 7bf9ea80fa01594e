/*
 * Checks the CPU, IOPort8 and IntLock wrappers against a simulated machine. Each test sets the
 * state of the fake, acts through a wrapper, then compares the fake's interrupt flag, counters or
 * port log with what the hardware would have seen. The exact counts and the initial interrupt
 * state come from the fixture, so each test needs a freshly reset fake.
 */
#include "machine/CPU.h"
#include "machine/IOPort8.h"
#include "machine/IntLock.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <vector>

namespace
{

using MachineTest = FakeMachineTest;

TEST_F(MachineTest, DisableInterruptsReportsThePreviousState)
{
    fake::setInterruptsEnabled(true);
    EXPECT_TRUE(CPU::disableInterrupts());
    EXPECT_FALSE(fake::interruptsEnabled());
    EXPECT_FALSE(CPU::disableInterrupts());
    EXPECT_FALSE(fake::interruptsEnabled());
    CPU::enableInterrupts();
    EXPECT_TRUE(fake::interruptsEnabled());
}

TEST_F(MachineTest, HaltAndCR2ForwardToTheirPrimitives)
{
    CPU::halt();
    CPU::halt();
    EXPECT_EQ(2, fake::haltCount());
    int variable = 0;
    fake::setCR2(&variable);
    EXPECT_EQ(&variable, CPU::getCR2());
}

// Has namespace scope so that the captureless lambda below can write to it.
bool interruptsOnInGate;

// The fake's model of a pending request, on which the scheduler's tests rely: taken as soon as
// interrupts go on, with interrupts off while its gate runs.
TEST_F(MachineTest, APendingInterruptIsTakenWhenInterruptsGoOn)
{
    // Relies on the fixture starting with interrupts off; otherwise the gate would run here and
    // the count of 0 below would fail.
    fake::raiseInterrupt([] { interruptsOnInGate = fake::interruptsEnabled(); });
    EXPECT_EQ(0, fake::interruptsTaken()) << "taken with interrupts off";
    CPU::enableInterrupts();
    EXPECT_EQ(1, fake::interruptsTaken());
    EXPECT_FALSE(interruptsOnInGate);
    EXPECT_TRUE(fake::interruptsEnabled());
    fake::raiseInterrupt([] {});
    EXPECT_EQ(2, fake::interruptsTaken()) << "taken at once with interrupts on";
}

TEST_F(MachineTest, PortWriteHandsTheWholeValueAndThePortKeepsItsLowByte)
{
    IOPort8 index(0x3D4);
    IOPort8 data(0x3D5);
    // The low byte 0x0E selects register 14, while the log must still show the full 0x10E.
    index.write(0x10E);
    data.write(0x10F);
    const std::vector<fake::PortAccess> expected = {{true, 0x3D4, 0x10E}, {true, 0x3D5, 0x10F}};
    EXPECT_EQ(expected, fake::portLog());
    EXPECT_EQ(0x0Fu, fake::crtRegister(14));
}

TEST_F(MachineTest, PortReadReturnsTheByteOfThatPort)
{
    fake::setPortValue(0x21, 0x1AB);
    fake::setPortValue(0x60, 0x00);
    IOPort8 copied = IOPort8(0x21);
    EXPECT_EQ(0xAB, copied.read());
    EXPECT_EQ(0x00, IOPort8(0x60).read());
    // Nothing set port 0xA1, and the fake answers 0xFF for such a port.
    EXPECT_EQ(0xFF, IOPort8(0xA1).read());
    const std::vector<fake::PortAccess> expected = {
        {false, 0x21, 0xAB}, {false, 0x60, 0x00}, {false, 0xA1, 0xFF}};
    EXPECT_EQ(expected, fake::portLog());
}

TEST_F(MachineTest, IntLockRestoresWhatItFound)
{
    fake::setInterruptsEnabled(true);
    {
        IntLock outer;
        EXPECT_FALSE(fake::interruptsEnabled());
        {
            IntLock inner;
            EXPECT_FALSE(fake::interruptsEnabled());
        }
        // The inner lock found interrupts off, so its end must not turn them on inside the outer
        // one.
        EXPECT_FALSE(fake::interruptsEnabled());
    }
    EXPECT_TRUE(fake::interruptsEnabled());
    EXPECT_EQ(1, fake::enableCount());

    fake::setInterruptsEnabled(false);
    {
        IntLock lock;
    }
    EXPECT_FALSE(fake::interruptsEnabled());
    EXPECT_EQ(1, fake::enableCount());
}

TEST_F(MachineTest, ExplicitRestoreDoesNotChangeWhatTheDestructorDoes)
{
    fake::setInterruptsEnabled(true);
    {
        IntLock lock;
        lock.restore();
        EXPECT_TRUE(fake::interruptsEnabled());
    }
    // One enable from restore() and a second from the destructor.
    EXPECT_EQ(2, fake::enableCount());

    fake::setInterruptsEnabled(false);
    {
        IntLock lock;
        lock.restore();
    }
    EXPECT_FALSE(fake::interruptsEnabled());
    // A lock that found interrupts off enables them in neither place, so the count stays at 2.
    EXPECT_EQ(2, fake::enableCount());
}

} // namespace

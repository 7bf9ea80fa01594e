#include "machine/CPU.h"
#include "machine/IOPort8.h"
#include "machine/IntLock.h"
#include "tests/host/fake/FakeMachineTest.h"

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

TEST_F(MachineTest, PortWriteHandsTheWholeValueAndThePortKeepsItsLowByte)
{
    IOPort8 index(0x3D4);
    IOPort8 data(0x3D5);
    index.write(0x10E);
    data.write(0x10F);
    ASSERT_EQ(2u, fake::portLog().size());
    EXPECT_EQ(0x10Eu, fake::portLog()[0].value);
    EXPECT_EQ(0x3D5u, fake::portLog()[1].port);
    EXPECT_TRUE(fake::portLog()[1].isWrite);
    EXPECT_EQ(0x10Fu, fake::portLog()[1].value);
    EXPECT_EQ(0x0Fu, fake::crtRegister(14));
}

TEST_F(MachineTest, PortReadReturnsTheByteOfThatPort)
{
    fake::setPortValue(0x21, 0x1AB);
    fake::setPortValue(0x60, 0x00);
    IOPort8 copied = IOPort8(0x21);
    EXPECT_EQ(0xAB, copied.read());
    EXPECT_EQ(0x00, IOPort8(0x60).read());
    EXPECT_EQ(0xFF, IOPort8(0xA1).read());
    ASSERT_EQ(3u, fake::portLog().size());
    EXPECT_FALSE(fake::portLog()[0].isWrite);
    EXPECT_EQ(0x21u, fake::portLog()[0].port);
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
    EXPECT_EQ(2, fake::enableCount());

    fake::setInterruptsEnabled(false);
    {
        IntLock lock;
        lock.restore();
    }
    EXPECT_FALSE(fake::interruptsEnabled());
    EXPECT_EQ(2, fake::enableCount());
}

} // namespace

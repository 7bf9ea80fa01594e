#include "interrupts/PIC.h"
#include "platform/interrupts/InterruptControllers.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <cstring>
#include <vector>

namespace
{

using PICTest = FakeMachineTest;
using Access = fake::PortAccess;

const bool WRITE = true;
const bool READ = false;
const unsigned int MASTER = 0x20;
const unsigned int SLAVE = 0xA0;
const unsigned int MASTER_DATA = 0x21;
const unsigned int SLAVE_DATA = 0xA1;
const unsigned int READ_IN_SERVICE = 0x0B;
const unsigned int END_OF_INTERRUPT = 0x20;

TEST_F(PICTest, ConstructionTouchesNoPortAndRecordsTheFourPortsInOrder)
{
    PIC pic;
    EXPECT_TRUE(fake::portLog().empty());
    // Four IOPort8 members and nothing else, each one port number: mask ports, then command
    // ports, master before slave.
    static_assert(sizeof(PIC) == 4 * sizeof(IOPort8), "PIC holds the four ports and no more");
    static_assert(sizeof(IOPort8) == sizeof(unsigned int), "IOPort8 holds its port number");
    unsigned int ports[4];
    std::memcpy(ports, &pic, sizeof ports);
    const std::vector<unsigned int> expected = {0x21, 0xA1, 0x20, 0xA0};
    EXPECT_EQ(expected, std::vector<unsigned int>(ports, ports + 4));
}

// The value last written to the port, or -1 if none was.
int lastWrite(unsigned int port)
{
    int value = -1;
    for (const Access& access : fake::portLog()) {
        if (access.isWrite && access.port == port) {
            value = static_cast<int>(access.value);
        }
    }
    return value;
}

// allow() on masks as the controllers hold them: the line opens, every other line stays as it
// was, and a slave line opens the master's cascade line 2 too, without which none of the
// slave's requests would reach the processor.
TEST_F(PICTest, AllowOpensTheLineAndForASlaveLineTheCascadeToo)
{
    const struct {
        int line;
        unsigned int masterMask, slaveMask;
        int masterWritten, slaveWritten;
    } cases[] = {
        {0, 0xFF, 0xFF, 0xFE, -1},    {7, 0xFE, 0xFF, 0x7E, -1},    {8, 0xFF, 0xFF, 0xFB, 0xFE},
        {12, 0xFF, 0xFF, 0xFB, 0xEF}, {15, 0xFA, 0xFE, 0xFA, 0x7E},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        fake::reset();
        fake::setPortValue(MASTER_DATA, test.masterMask);
        fake::setPortValue(SLAVE_DATA, test.slaveMask);
        InterruptControllers::allow(test.line);
        EXPECT_EQ(test.masterWritten, lastWrite(MASTER_DATA));
        EXPECT_EQ(test.slaveWritten, lastWrite(SLAVE_DATA));
        EXPECT_FALSE(fake::interruptsEnabled()) << "interrupts stay as they were";
    }
}

// The accesses of one ack() for given in-service registers: each controller's register is
// read before anything is ended, and only what is in service is ended.
TEST_F(PICTest, AckEndsOnlyTheInterruptInService)
{
    const struct {
        const char* what;
        unsigned int masterInService;
        unsigned int slaveInService;
        std::vector<Access> expected;
    } cases[] = {
        {"timer, line 0",
         0x01,
         0x00,
         {{WRITE, MASTER, READ_IN_SERVICE},
          {READ, MASTER, 0x01},
          {WRITE, MASTER, END_OF_INTERRUPT}}},
        {"real request on line 7",
         0x80,
         0x00,
         {{WRITE, MASTER, READ_IN_SERVICE},
          {READ, MASTER, 0x80},
          {WRITE, MASTER, END_OF_INTERRUPT}}},
        {"spurious request on line 7: nothing in service",
         0x00,
         0x00,
         {{WRITE, MASTER, READ_IN_SERVICE}, {READ, MASTER, 0x00}}},
        {"slave line 12, through the cascade line 2",
         0x04,
         0x10,
         {{WRITE, MASTER, READ_IN_SERVICE},
          {READ, MASTER, 0x04},
          {WRITE, SLAVE, READ_IN_SERVICE},
          {READ, SLAVE, 0x10},
          {WRITE, SLAVE, END_OF_INTERRUPT},
          {WRITE, MASTER, END_OF_INTERRUPT}}},
        {"spurious request on line 15: only the cascade in service",
         0x04,
         0x00,
         {{WRITE, MASTER, READ_IN_SERVICE},
          {READ, MASTER, 0x04},
          {WRITE, SLAVE, READ_IN_SERVICE},
          {READ, SLAVE, 0x00},
          {WRITE, MASTER, END_OF_INTERRUPT}}},
        {"line 0 nested above a slave interrupt",
         0x05,
         0x10,
         {{WRITE, MASTER, READ_IN_SERVICE},
          {READ, MASTER, 0x05},
          {WRITE, MASTER, END_OF_INTERRUPT}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        fake::reset();
        fake::setPortValue(MASTER, test.masterInService);
        fake::setPortValue(SLAVE, test.slaveInService);
        PIC().ack();
        EXPECT_EQ(test.expected, fake::portLog());
    }
}

} // namespace

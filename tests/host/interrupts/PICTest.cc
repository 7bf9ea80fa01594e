#include "interrupts/PIC.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace
{

using PICTest = FakeMachineTest;
using Access = fake::PortAccess;

const bool WRITE = true;
const bool READ = false;
const unsigned int MASTER = 0x20;
const unsigned int SLAVE = 0xA0;
const unsigned int READ_IN_SERVICE = 0x0B;
const unsigned int END_OF_INTERRUPT = 0x20;

TEST_F(PICTest, ConstructionOnlyRecordsTheFourPortsInOrder)
{
    PIC pic;
    EXPECT_TRUE(fake::portLog().empty());

    // The members are private: read them as the four port numbers they consist of.
    static_assert(std::is_standard_layout<PIC>::value, "PIC is four IOPort8 members");
    static_assert(sizeof(PIC) == 4 * sizeof(unsigned int), "PIC is four IOPort8 members");
    unsigned int ports[4];
    std::memcpy(ports, &pic, sizeof ports);
    EXPECT_EQ(0x21u, ports[0]);
    EXPECT_EQ(0xA1u, ports[1]);
    EXPECT_EQ(0x20u, ports[2]);
    EXPECT_EQ(0xA0u, ports[3]);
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

// The page-fault and spurious gates as the kernel reaches them: constructed, each registers
// under its vector, and a dispatch of that vector runs it on the fake machine.
#include "interrupts/InterruptGuardian.h"
#include "interrupts/PageFaultGate.h"
#include "interrupts/SpuriousGate.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using FaultGatesTest = FakeMachineTest;

const std::string PAGE_FAULT_TEXT = "Error : Panic! PageFault at address: ";

TEST_F(FaultGatesTest, APageFaultShowsTheFaultingAddressOnTheBlueScreenAndHalts)
{
    PageFaultGate gate;
    const struct {
        unsigned long address;
        const char* shown;
    } cases[] = {{0, "0x00000000"}, {0x12345678, "0x12345678"}, {0xFFFFF000, "0xFFFFF000"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.shown);
        fake::reset();
        fake::setCR2(reinterpret_cast<void*>(test.address));
        InterruptGuardian::handle(14);
        std::string text = PAGE_FAULT_TEXT + test.shown;
        EXPECT_EQ(text + std::string(80 - text.size(), '\0'), fake::screenRow(0));
        EXPECT_EQ(0x1Fu, fake::cellAttribute(79, 24));
        EXPECT_EQ(text.size(), fake::cursorPosition());
        EXPECT_EQ(1, fake::haltCount());
    }
}

// How the controllers are read and ended is their own test's affair (PICTest.cc); here: the gate
// ends a real line-7 request, ends nothing for a spurious one, and returns without a trace.
TEST_F(FaultGatesTest, TheSpuriousGateEndsOnlyARealRequestAndReturns)
{
    SpuriousGate gate;
    const fake::PortAccess endOfInterrupt = {true, 0x20, 0x20};
    const struct {
        const char* what;
        unsigned int masterInService;
        bool ended;
    } cases[] = {{"spurious: nothing in service", 0x00, false},
                 {"real request on line 7", 0x80, true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        fake::reset();
        fake::setPortValue(0x20, test.masterInService);
        InterruptGuardian::handle(39);
        const std::vector<fake::PortAccess>& log = fake::portLog();
        EXPECT_EQ(test.ended, std::count(log.begin(), log.end(), endOfInterrupt) == 1);
        EXPECT_EQ(0, fake::haltCount());
        EXPECT_EQ(std::string(80, '\0'), fake::screenRow(0)) << "nothing shows";
    }
}

} // namespace

// The keyboard's gate on the fake machine: where it registers, which line it opens, and for
// each scancode what it prints and that the end of interrupt is the last thing it does.
#include "examples/keyboard/KeyboardGate.h"

#include "device/CgaChannel.h"
#include "device/PrintStream.h"
#include "interrupts/InterruptGuardian.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <string>
#include <utility>
#include <vector>

namespace
{

// Static constructors of other units may run before the fake's own: map text memory before
// cga's constructor clears the screen.
const bool textMemoryMapped = (fake::textMemory(), true);

} // namespace

// What the gate prints on, as the example's main unit defines it.
CgaChannel cga;
PrintStream out(cga);

namespace
{

std::vector<std::pair<Gate*, int>> registrations;

const bool WRITE = true;
const bool READ = false;

class KeyboardGateTest : public FakeMachineTest
{
protected:
    void SetUp() override
    {
        FakeMachineTest::SetUp();
        registrations.clear();
    }
};

TEST_F(KeyboardGateTest, RegistersUnderVector33AndOpensLineOne)
{
    KeyboardGate gate;
    const std::vector<std::pair<Gate*, int>> registered = {{&gate, 33}};
    EXPECT_EQ(registered, registrations);
    // All lines masked before, line 1 open after.
    const std::vector<fake::PortAccess> expected = {{READ, 0x21, 0xFF}, {WRITE, 0x21, 0xFD}};
    EXPECT_EQ(expected, fake::portLog());
}

TEST_F(KeyboardGateTest, PrintsEachScancodeThenEndsTheInterrupt)
{
    const struct {
        unsigned int scancode;
        const char* line;
    } cases[] = {
        {0x1E, "scancode 0x1E"}, // A pressed
        {0x9E, "scancode 0x9E"}, // A released
        {0x01, "scancode 0x01"}, // Esc pressed
        {0xE0, "scancode 0xE0"}, // the first byte of an arrow key
        {0x00, "scancode 0x00"}, // the controller's buffer overran
        {0xFF, "scancode 0xFF"},
    };
    KeyboardGate gate;
    int row = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        fake::clearPortLog();
        fake::setPortValue(0x60, test.scancode);
        // Line 1 in service at the master.
        fake::setPortValue(0x20, 0x02);
        gate.handle();
        // The fake's screen starts as zero bytes: the rest of the row stays so.
        std::string expected(test.line);
        expected.resize(80, '\0');
        EXPECT_EQ(expected, fake::screenRow(row++));
        const std::vector<fake::PortAccess>& log = fake::portLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ((fake::PortAccess{READ, 0x60, test.scancode}), log.front());
        EXPECT_EQ((fake::PortAccess{WRITE, 0x20, 0x20}), log.back()) << "the end of interrupt";
    }
}

} // namespace

void InterruptGuardian::registerGate(Gate* gate, int number)
{
    registrations.emplace_back(gate, number);
}

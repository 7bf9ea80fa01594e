// The debug console on the fake machine: every byte of a text goes to port 0xE9, in order, and
// numbers are written in decimal by the console's own formatting.
#include "platform/text/DebugConsole.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <string>
#include <vector>

namespace
{

using DebugConsoleTest = FakeMachineTest;

std::vector<fake::PortAccess> writesOf(const std::string& text)
{
    std::vector<fake::PortAccess> log;
    for (char c : text) {
        log.push_back({true, 0xE9, static_cast<unsigned char>(c)});
    }
    return log;
}

TEST_F(DebugConsoleTest, TextsAndNumbersReachPort0xE9ByteByByte)
{
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {-1, "-1"},
                 {1234567890, "1234567890"},
                 {2147483647, "2147483647"},
                 {-2147483647 - 1, "-2147483648"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        fake::reset();
        DebugConsole::write("main returned ");
        DebugConsole::write(test.value);
        EXPECT_EQ(writesOf(std::string("main returned ") + test.text), fake::portLog());
    }
}

} // namespace

/*
 * Checks the text PrintStream produces, first on a channel that records it, then on the fake
 * machine's screen. Each table case builds a new StringChannel and a stream on it, so the text
 * compared comes from one print alone. The pass-through test also compares the lengths of the
 * writes, which show how the output was split. The last test puts a CgaChannel under the stream
 * and follows line feeds through text memory and the cursor registers.
 */
#include "device/PrintStream.h"
#include "device/CgaChannel.h"
#include "tests/host/fake/FakeMachineTest.h"

#include <climits>
#include <string>

namespace
{

// Keeps every byte that reaches it, and the length of every counted write.
class StringChannel : public OutputChannel
{
public:
    int write(char* text, int length) override
    {
        received.append(text, length);
        // The space keeps the numbers apart: writes of 7 and 1 bytes leave "7 1 ", not the 71 of
        // one longer write.
        lengths += std::to_string(length) + " ";
        return 0;
    }
    int write(char* text) override
    {
        // Goes through the counted write, so uncounted text appears in both records too.
        return write(text, static_cast<int>(std::string(text).size()));
    }
    void blueScreen(const char*) override { ++blueScreens; }

    std::string received;
    std::string lengths;
    int blueScreens = 0;
};

TEST(PrintStreamTest, SignedIntegersInEveryBase)
{
    // Bases 2 and 16 show the two's-complement bits without a sign; the other bases put a minus
    // before the magnitude: 133 = 2*49 + 5*7 + 0, so -133 in base 7 is -250. Hexadecimal comes in
    // whole bytes, hence 00 and 0100. Bases outside 2 to 36 give decimal.
    const struct {
        int value;
        int base;
        const char* expected;
    } cases[] = {
        {0, 10, "0"},
        {-5, 10, "-5"},
        {INT_MIN, 10, "-2147483648"},
        {INT_MAX, 10, "2147483647"},
        {255, 16, "FF"},
        {0, 16, "00"},
        {0x100, 16, "0100"},
        {-1, 16, "FFFFFFFF"},
        {-256, 16, "FFFFFF00"},
        {5, 2, "101"},
        {0, 2, "0"},
        {-1, 2, "11111111111111111111111111111111"},
        {-6, 2, "11111111111111111111111111111010"},
        {133, 7, "250"},
        {-133, 7, "-250"},
        {0, 7, "0"},
        {35, 36, "Z"},
        {INT_MIN, 3, "-12112122212110202102"},
        {133, 1, "133"},
        {133, 0, "133"},
        {133, -2, "133"},
        {133, 120, "133"},
        {133, 37, "133"},
        {-133, 1, "-133"},
    };
    for (const auto& c : cases) {
        StringChannel channel;
        PrintStream stream(channel);
        stream.print(c.value, c.base);
        EXPECT_EQ(c.expected, channel.received) << c.value << " in base " << c.base;
    }
}

TEST(PrintStreamTest, UnsignedIntegersInEveryBase)
{
    // Values above INT_MAX must not take the signed path, which would put a minus before them in
    // base 10.
    const struct {
        unsigned int value;
        int base;
        const char* expected;
    } cases[] = {
        {0u, 16, "00"},
        {4294967295u, 16, "FFFFFFFF"},
        {4294967295u, 10, "4294967295"},
        {2147483648u, 10, "2147483648"},
        {4294967295u, 2, "11111111111111111111111111111111"},
        {4294967295u, 3, "102002022201221111210"},
        {4294967295u, 36, "1Z141Z3"},
        {4294967295u, 0, "4294967295"},
        {133u, 7, "250"},
    };
    for (const auto& c : cases) {
        StringChannel channel;
        PrintStream stream(channel);
        stream.print(c.value, c.base);
        EXPECT_EQ(c.expected, channel.received) << c.value << " in base " << c.base;
    }
}

TEST(PrintStreamTest, AddressesAreEightUpperCaseHexDigits)
{
    const struct {
        unsigned long address;
        const char* expected;
    } cases[] = {
        {0x0, "0x00000000"},     {0xAB, "0x000000AB"},       {0x1000, "0x00001000"},
        {0xB8000, "0x000B8000"}, {0xDEADBEEF, "0xDEADBEEF"},
    };
    for (const auto& c : cases) {
        StringChannel channel;
        PrintStream stream(channel);
        // The cast selects the pointer overload; the plain number would print as an integer.
        stream.print(reinterpret_cast<void*>(c.address));
        EXPECT_EQ(c.expected, channel.received);
    }
}

TEST(PrintStreamTest, TextsAndCharactersPassUnchanged)
{
    StringChannel channel;
    PrintStream stream(channel);
    stream.print("a\r\nb\t\xC3\xA9");
    stream.print('#');
    stream.println("line");
    stream.println();
    stream.println("\n");
    EXPECT_EQ("a\r\nb\t\xC3\xA9#line\n\n\n\n", channel.received);
    EXPECT_EQ(0, channel.blueScreens);
    // The first text has seven bytes, and each println sends its line feed as a separate write: 4
    // and 1 for "line", 1 for the empty call, 1 and 1 for "\n".
    EXPECT_EQ("7 1 4 1 1 1 1 ", channel.lengths);
}

using PrintStreamScreenTest = FakeMachineTest;

TEST_F(PrintStreamScreenTest, PrintlnStartsTheNextRowAndScrollsOnTheLast)
{
    CgaChannel channel;
    PrintStream stream(channel);
    stream.print("Berta ");
    stream.print(2);
    stream.println();
    stream.print(-7, 16);
    EXPECT_EQ("Berta 2" + std::string(73, ' '), fake::screenRow(0));
    EXPECT_EQ("FFFFFFF9" + std::string(72, ' '), fake::screenRow(1));

    // Column 10 of the last row: the line feed after "end" scrolls, so row 1 moves to row 0, "end"
    // to row 23, and the cursor lands on cell 1920.
    channel.setCursor(10, 24);
    stream.println("end");
    EXPECT_EQ(24u * 80, fake::cursorPosition());
    EXPECT_EQ("FFFFFFF9" + std::string(72, ' '), fake::screenRow(0));
    EXPECT_EQ(std::string(10, ' ') + "end" + std::string(67, ' '), fake::screenRow(23));
    EXPECT_EQ(std::string(80, ' '), fake::screenRow(24));
}

} // namespace

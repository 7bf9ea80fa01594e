#include "device/PrintStream.h"

#include "platform/text/NumberText.h"

namespace
{

const int MIN_BASE = 2;
const int MAX_BASE = 36;

// A base without digits of its own prints in base 10.
unsigned int digitBase(int base)
{
    return base >= MIN_BASE && base <= MAX_BASE ? static_cast<unsigned int>(base) : 10;
}

} // namespace

PrintStream::PrintStream(OutputChannel& channel) : channel(channel) {}

void PrintStream::write(const char* text)
{
    // The channel's interface takes char*; it only reads the text.
    channel.write(const_cast<char*>(text));
}

void PrintStream::print(const char* text)
{
    write(text);
}

void PrintStream::print(char c)
{
    channel.write(&c, 1);
}

void PrintStream::print(int value, int base)
{
    if (base == 16 || base == 2) {
        // Both show a negative value's two's complement.
        print(static_cast<unsigned int>(value), base);
        return;
    }
    bool negative = value < 0;
    unsigned int magnitude =
        negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    write(NumberText(magnitude, digitBase(base), 1, negative).get());
}

void PrintStream::print(unsigned int value, int base)
{
    if (base == 16) {
        write(NumberText::wholeBytesHex(value).get());
    } else {
        write(NumberText(value, digitBase(base)).get());
    }
}

void PrintStream::print(void* address)
{
    // Kernel addresses are 32 bits wide.
    unsigned int bits = static_cast<unsigned int>(reinterpret_cast<unsigned long>(address));
    NumberText digits(bits, 16, 8);
    char text[] = "0x00000000";
    for (int digit = 0; digit < 8; ++digit) {
        text[2 + digit] = digits.get()[digit];
    }
    write(text);
}

void PrintStream::println(const char* text)
{
    write(text);
    println();
}

void PrintStream::println()
{
    print('\n');
}

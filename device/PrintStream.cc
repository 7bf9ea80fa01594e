#include "device/PrintStream.h"

#include "device/conversion.h"

namespace
{

const int MIN_BASE = 2;
const int MAX_BASE = 36;

// Room for the longest text of any conversion: 32 binary digits and a NUL.
const int NUMBER_BUFFER = 33;

bool hasDigits(int base)
{
    return base >= MIN_BASE && base <= MAX_BASE;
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
    char text[NUMBER_BUFFER];
    if (base == 16) {
        int2CharHex(value, text, NUMBER_BUFFER);
    } else if (base == 2) {
        int2CharBase2(value, text, NUMBER_BUFFER);
    } else if (base == 10 || !hasDigits(base)) {
        int2Char(value, text, NUMBER_BUFFER);
    } else {
        bool negative = value < 0;
        unsigned int magnitude =
            negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
        printInBase(magnitude, negative, base);
        return;
    }
    write(text);
}

void PrintStream::print(unsigned int value, int base)
{
    char text[NUMBER_BUFFER];
    if (base == 16) {
        int2CharHex(static_cast<int>(value), text, NUMBER_BUFFER);
    } else if (base == 2) {
        int2CharBase2(static_cast<int>(value), text, NUMBER_BUFFER);
    } else if (base == 10 || !hasDigits(base)) {
        int2CharU(value, text, NUMBER_BUFFER);
    } else {
        printInBase(value, false, base);
        return;
    }
    write(text);
}

void PrintStream::printInBase(unsigned int magnitude, bool negative, int base)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char text[NUMBER_BUFFER + 1];
    int produced = 0;
    unsigned int divisor = static_cast<unsigned int>(base);
    do {
        text[produced++] = digits[magnitude % divisor];
        magnitude /= divisor;
    } while (magnitude != 0);
    if (negative) {
        text[produced++] = '-';
    }
    text[produced] = '\0';
    helper_strrev(text);
    write(text);
}

void PrintStream::print(void* address)
{
    // Kernel addresses are 32 bits wide.
    unsigned int bits = static_cast<unsigned int>(reinterpret_cast<unsigned long>(address));
    char text[] = "0x00000000";
    for (int byte = 0; byte < 4; ++byte) {
        unsigned char part = static_cast<unsigned char>(bits >> (24 - 8 * byte));
        byteToHex(part, text[2 + 2 * byte], text[3 + 2 * byte]);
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

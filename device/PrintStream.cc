#include "device/PrintStream.h"

#include "device/conversion.h"

namespace
{

// topic print-stream
const int MIN_BASE = 2;
const int MAX_BASE = 36;
// 32 binary digits of an unsigned int, a sign and the NUL; the most negative int's 11
// characters and its NUL fit too.
const int TEXT_SIZE = 34;

// The digits of magnitude in a base from 3 to 36 other than 10, with a '-' in front if
// negative is set: the formats that the conversion routines do not have.
void otherBase(unsigned int magnitude, unsigned int base, bool negative, char* text)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int produced = 0;
    do {
        text[produced++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    if (negative) {
        text[produced++] = '-';
    }
    text[produced] = '\0';
    helper_strrev(text);
}

bool hasDigits(int base)
{
    return base >= MIN_BASE && base <= MAX_BASE;
}
// end of topic print-stream

} // namespace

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
    // topic print-stream
    if (base == 16 || base == 2) {
        // Both show a negative value's two's complement.
        print(static_cast<unsigned int>(value), base);
        return;
    }
    char text[TEXT_SIZE];
    if (base == 10 || !hasDigits(base)) {
        int2Char(value, text, TEXT_SIZE);
    } else {
        bool negative = value < 0;
        unsigned int magnitude =
            negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
        otherBase(magnitude, static_cast<unsigned int>(base), negative, text);
    }
    write(text);
    // end of topic print-stream
}

void PrintStream::print(unsigned int value, int base)
{
    // topic print-stream
    char text[TEXT_SIZE];
    int bits = static_cast<int>(value);
    if (base == 16) {
        int2CharHex(bits, text, TEXT_SIZE);
    } else if (base == 2) {
        int2CharBase2(bits, text, TEXT_SIZE);
    } else if (base == 10 || !hasDigits(base)) {
        int2CharU(value, text, TEXT_SIZE);
    } else {
        otherBase(value, static_cast<unsigned int>(base), false, text);
    }
    write(text);
    // end of topic print-stream
}

void PrintStream::print(void* address)
{
    // topic print-stream
    // Kernel addresses are 32 bits wide: all four bytes, most significant first.
    unsigned int bits = static_cast<unsigned int>(reinterpret_cast<unsigned long>(address));
    char text[] = "0x00000000";
    for (int byte = 0; byte < 4; ++byte) {
        unsigned char part = static_cast<unsigned char>(bits >> (8 * (3 - byte)));
        byteToHex(part, text[2 + 2 * byte], text[3 + 2 * byte]);
    }
    write(text);
    // end of topic print-stream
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

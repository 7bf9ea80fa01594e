#include "platform/text/NumberText.h"

namespace
{

const int MAX_DIGITS = 32;
const unsigned int MIN_BASE = 2;
const unsigned int MAX_BASE = 36;

} // namespace

NumberText::NumberText(unsigned int magnitude, unsigned int base, int minimumDigits, bool negative)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (base < MIN_BASE || base > MAX_BASE) {
        base = 10;
    }
    if (minimumDigits > MAX_DIGITS) {
        minimumDigits = MAX_DIGITS;
    }
    first = CAPACITY - 1;
    text[first] = '\0';
    int produced = 0;
    do {
        text[--first] = digits[magnitude % base];
        magnitude /= base;
        ++produced;
    } while (magnitude != 0 || produced < minimumDigits);
    if (negative) {
        text[--first] = '-';
    }
}

NumberText NumberText::decimal(int value)
{
    // The magnitude as unsigned, which the most negative int has too.
    bool negative = value < 0;
    unsigned int magnitude =
        negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    return NumberText(magnitude, 10, 1, negative);
}

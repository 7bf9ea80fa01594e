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
    // The value of the leading digit's place, found before any digit is written, so that the
    // digits go in from the most significant one on. place * base never passes magnitude
    // while the loop runs, so it cannot overflow.
    unsigned int place = 1;
    int significant = 1;
    while (magnitude / place >= base) {
        place *= base;
        ++significant;
    }
    int zeros = minimumDigits > significant ? minimumDigits - significant : 0;
    first = CAPACITY - 1 - significant - zeros - (negative ? 1 : 0);
    int at = first;
    if (negative) {
        text[at++] = '-';
    }
    for (; zeros > 0; --zeros) {
        text[at++] = '0';
    }
    for (; place != 0; place /= base) {
        text[at++] = digits[magnitude / place];
        magnitude %= place;
    }
    text[at] = '\0';
}

NumberText NumberText::decimal(int value)
{
    // -(value + 1) fits an int for every negative value, the most negative too; the magnitude
    // is one more.
    if (value >= 0) {
        return NumberText(static_cast<unsigned int>(value), 10);
    }
    return NumberText(static_cast<unsigned int>(-(value + 1)) + 1u, 10, 1, true);
}

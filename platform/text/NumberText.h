#ifndef PLATFORM_NUMBERTEXT_H
#define PLATFORM_NUMBERTEXT_H

// A number as text: where the platform turns numbers into digits. The consoles, the crash
// report, the stacks' warning and the end-of-interrupt check format through it, each adding only
// its own layout around the digits.
//
// Digits 0-9 and A-Z in a base from 2 to 36 (any other base counts as 10), at least
// minimumDigits of them (leading zeros up to that, 32 at most), a '-' in front if negative is
// set. The text lives in the object: up to 33 characters and a NUL.
class NumberText
{
public:
    NumberText(unsigned int magnitude, unsigned int base, int minimumDigits = 1,
               bool negative = false);

    // Signed decimal; the most negative int too.
    static NumberText decimal(int value);

    const char* get() const { return text + first; }

    // The number of characters, the sign included.
    int length() const { return CAPACITY - 1 - first; }

private:
    // 32 binary digits, a sign, a NUL and one spare.
    static const int CAPACITY = 35;

    char text[CAPACITY];
    int first;
};

#endif

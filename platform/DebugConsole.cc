#include "platform/DebugConsole.h"

void DebugConsole::write(int value)
{
    // Room for "-2147483648" and the NUL. The digits are written from the end backwards, of
    // the magnitude as unsigned, which the most negative int has too.
    char text[12];
    char* first = text + sizeof text;
    *--first = '\0';
    unsigned int magnitude =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--first = '-';
    }
    write(first);
}

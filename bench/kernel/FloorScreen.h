#ifndef BENCH_KERNEL_FLOORSCREEN_H
#define BENCH_KERNEL_FLOORSCREEN_H

#include "machine/IOPort8.h"

// The least a text writer can do for the operations the benchmark times, as the floor that
// the real output path is measured against: each character is one store of the whole cell, a
// line feed moves the cursor, the last row scrolls, the blue screen fills and writes. No
// filtering of control codes, no attributes to keep.
//
// With CURSOR_PORTS the cursor lives where the screen's protocol keeps it, in the CRT
// controller: read through its four port accesses and written through its four for every
// character. Without, the writer keeps the cursor in a member and touches no port.
template <bool CURSOR_PORTS> class FloorScreen
{
public:
    FloorScreen() : indexPort(0x3D4), dataPort(0x3D5), cells(textMemory()), position(0) {}

    void home() { storeCursor(0); }

    void bottomRow() { storeCursor(CELLS - COLUMNS); }

    void write(const char* text)
    {
        for (; *text != '\0'; ++text) {
            put(*text);
        }
    }

    void write(int value)
    {
        // Digits from the end of the buffer backwards; the benchmark prints non-negative values.
        char digits[12];
        char* first = digits + sizeof digits - 1;
        *first = '\0';
        unsigned int rest = static_cast<unsigned int>(value);
        do {
            *--first = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        write(first);
    }

    void blueScreen(const char* message)
    {
        for (int i = 0; i < CELLS; ++i) {
            cells[i] = BLUE_CELL;
        }
        home();
        write("Error : ");
        write(message);
    }

private:
    static const int COLUMNS = 80;
    static const int CELLS = 25 * COLUMNS;
    static const unsigned short WHITE_CELL = 0x0700;
    static const unsigned short BLUE_CELL = 0x1F00;

    static unsigned short* textMemory()
    {
        // Through a volatile, as the screen does: an opaque pointer, not a constant address.
        volatile unsigned long address = 0xB8000;
        return reinterpret_cast<unsigned short*>(address);
    }

    void put(char c)
    {
        unsigned int at = loadCursor();
        if (c == '\n') {
            at = (at / COLUMNS + 1) * COLUMNS;
        } else {
            cells[at++] = static_cast<unsigned short>(WHITE_CELL | static_cast<unsigned char>(c));
        }
        if (at >= static_cast<unsigned int>(CELLS)) {
            // Each cell of the rows below the first moves up by one row, read before the
            // pointer behind it writes there; the bottom row is blanked after.
            unsigned short* to = cells;
            for (const unsigned short* from = cells + COLUMNS; from != cells + CELLS;) {
                *to++ = *from++;
            }
            while (to != cells + CELLS) {
                *to++ = WHITE_CELL | ' ';
            }
            at = CELLS - COLUMNS;
        }
        storeCursor(at);
    }

    unsigned int loadCursor()
    {
        if (!CURSOR_PORTS) {
            return position;
        }
        // Registers 14 and 15 hold the position's high and low byte.
        unsigned int at = 0;
        for (unsigned char reg = 14; reg <= 15; ++reg) {
            indexPort.write(reg);
            at = (at << 8) | dataPort.read();
        }
        return at;
    }

    void storeCursor(unsigned int at)
    {
        if (!CURSOR_PORTS) {
            position = at;
            return;
        }
        for (unsigned char reg = 14; reg <= 15; ++reg) {
            indexPort.write(reg);
            dataPort.write(static_cast<unsigned char>(at >> (reg == 14 ? 8 : 0)));
        }
    }

    IOPort8 indexPort;
    IOPort8 dataPort;
    unsigned short* cells;
    unsigned int position;
};

#endif

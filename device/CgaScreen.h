#ifndef DEVICE_CGASCREEN_H
#define DEVICE_CGASCREEN_H

#include "device/CgaAttr.h"
#include "device/CgaChar.h"
#include "machine/IOPort8.h"
#include "platform/text/textScreen.h"

// The colour adapter's 80x25 text screen. The write position is the CRT controller's hardware
// cursor, read back for every character: the screen keeps no copy of it.
//
// A caller may put the cursor outside the 2000 cells (setCursor takes any column and row).
// show() then moves it to column 0 of the bottom row first, without scrolling, so nothing is
// ever written outside the screen.
class CgaScreen
{
public:
    static const int ROWS = TextScreen::ROWS;
    static const int COLUMNS = TextScreen::COLUMNS;

    // Clears the screen white on black and homes the cursor.
    CgaScreen();
    // As above; the argument becomes the current attribute, the screen is still cleared white
    // on black.
    explicit CgaScreen(CgaAttr attr);

    void clear();
    void scroll();
    void setCursor(int column, int row);
    void getCursor(int& column, int& row);
    void show(char c, const CgaAttr& attr);
    void show(char c);

    void setAttr(const CgaAttr& attr) { currentAttr = attr; }

protected:
    CgaAttr currentAttr;
    IOPort8 indexPort;
    IOPort8 dataPort;
    CgaChar* videoMemory;

private:
    // The cursor as the controller holds it: the linear cell number, row * COLUMNS + column,
    // 16 bits wide.
    unsigned int readCursor();
    void writeCursor(unsigned int position);

    static const unsigned int INDEX_PORT = TextScreen::INDEX_PORT;
    static const unsigned int DATA_PORT = TextScreen::DATA_PORT;
    // CRT controller registers holding the cursor's linear position.
    static const unsigned int CURSOR_HIGH = TextScreen::CURSOR_HIGH;
    static const unsigned int CURSOR_LOW = TextScreen::CURSOR_LOW;
};

#endif

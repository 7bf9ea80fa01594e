#include "device/CgaScreen.h"

namespace
{

const unsigned long TEXT_MEMORY = TextScreen::MEMORY;
// topic screen
const int CELLS = CgaScreen::ROWS * CgaScreen::COLUMNS;
// end of topic screen

CgaChar* textMemory()
{
    // Read through a volatile so that the compiler treats the address as an opaque pointer
    // and not as a constant that points into no object it knows (which it would warn about).
    volatile unsigned long address = TEXT_MEMORY;
    return reinterpret_cast<CgaChar*>(address);
}

} // namespace

CgaScreen::CgaScreen() : CgaScreen(CgaAttr(CgaAttr::WHITE, CgaAttr::BLACK, false)) {}

CgaScreen::CgaScreen(CgaAttr attr)
    : currentAttr(attr), indexPort(INDEX_PORT), dataPort(DATA_PORT), videoMemory(textMemory())
{
    clear();
}

void CgaScreen::clear()
{
    // topic screen
    CgaAttr neutral(CgaAttr::WHITE, CgaAttr::BLACK, false);
    for (int i = 0; i < CELLS; ++i) {
        videoMemory[i].setAttr(neutral);
        videoMemory[i].setChar(' ');
    }
    setCursor(0, 0);
    // end of topic screen
}

void CgaScreen::scroll()
{
    // topic screen
    // Ascending order makes the overlapping move safe: each cell is read before it is
    // overwritten.
    for (int i = 0; i < CELLS - COLUMNS; ++i) {
        videoMemory[i] = videoMemory[i + COLUMNS];
    }
    for (int i = CELLS - COLUMNS; i < CELLS; ++i) {
        videoMemory[i].setChar(' ');
        videoMemory[i].setAttr(currentAttr);
    }
    setCursor(0, ROWS - 1);
    // end of topic screen
}

void CgaScreen::setCursor(int column, int row)
{
    // topic cursor
    writeCursor(static_cast<unsigned int>(row * COLUMNS + column) & 0xFFFF);
    // end of topic cursor
}

void CgaScreen::getCursor(int& column, int& row)
{
    // topic cursor
    unsigned int position = readCursor();
    row = position / COLUMNS;
    column = position % COLUMNS;
    // end of topic cursor
}

unsigned int CgaScreen::readCursor()
{
    // topic cursor
    indexPort.write(CURSOR_LOW);
    unsigned int low = dataPort.read();
    indexPort.write(CURSOR_HIGH);
    unsigned int high = dataPort.read();
    return (high << 8) | low;
    // end of topic cursor
}

void CgaScreen::writeCursor(unsigned int position)
{
    // topic cursor
    // The controller latches each data byte into the register selected just before it, so
    // every select is followed directly by its data.
    indexPort.write(CURSOR_LOW);
    dataPort.write(position & 0xFF);
    indexPort.write(CURSOR_HIGH);
    dataPort.write(position >> 8);
    // end of topic cursor
}

void CgaScreen::show(char c, const CgaAttr& attr)
{
    // topic screen
    // Worked on the linear position: the cell after the last one of a row is the first one
    // of the next row, so only a line feed and a carriage return need the row.
    unsigned int position = readCursor();
    if (position >= static_cast<unsigned int>(CELLS)) {
        position = CELLS - COLUMNS;
        writeCursor(position);
    }

    if (c == '\n') {
        if (position < static_cast<unsigned int>(CELLS - COLUMNS)) {
            writeCursor((position / COLUMNS + 1) * COLUMNS);
        } else {
            // scroll() leaves the cursor at the start of the last row already; show() puts it
            // there itself as well, so that its own steps say where the next character goes
            // (four port writes, beside the 1920 cells that the scroll moves).
            scroll();
            setCursor(0, ROWS - 1);
        }
    } else if (c == '\r') {
        writeCursor(position - position % COLUMNS);
    }

    // Only the printable codes 32-126 reach the screen. Bytes above 127 compare as negative,
    // so the bytes of multi-byte characters are dropped along with the control codes.
    signed char code = static_cast<signed char>(c);
    if (code < 32 || code == 127) {
        return;
    }

    CgaChar& cell = videoMemory[position];
    cell.setChar(c);
    currentAttr = attr;
    cell.setAttr(currentAttr);

    if (position + 1 < static_cast<unsigned int>(CELLS)) {
        writeCursor(position + 1);
    } else {
        scroll();
        setCursor(0, ROWS - 1);
    }
    // end of topic screen
}

void CgaScreen::show(char c)
{
    show(c, currentAttr);
}

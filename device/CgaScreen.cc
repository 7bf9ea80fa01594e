#include "device/CgaScreen.h"

namespace {

const unsigned long TEXT_MEMORY = 0xB8000;
const int CELLS = CgaScreen::ROWS * CgaScreen::COLUMNS;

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
    CgaAttr neutral(CgaAttr::WHITE, CgaAttr::BLACK, false);
    for (int i = 0; i < CELLS; ++i) {
        videoMemory[i].setAttr(neutral);
        videoMemory[i].setChar(' ');
    }
    setCursor(0, 0);
}

void CgaScreen::scroll()
{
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
}

void CgaScreen::setCursor(int column, int row)
{
    unsigned int position = static_cast<unsigned int>(row * COLUMNS + column) & 0xFFFF;
    // The controller latches each data byte into the register selected just before it, so
    // every select is followed directly by its data.
    indexPort.write(CURSOR_LOW);
    dataPort.write(position & 0xFF);
    indexPort.write(CURSOR_HIGH);
    dataPort.write(position >> 8);
}

void CgaScreen::getCursor(int& column, int& row)
{
    indexPort.write(CURSOR_LOW);
    unsigned int low = dataPort.read();
    indexPort.write(CURSOR_HIGH);
    unsigned int high = dataPort.read();
    unsigned int position = (high << 8) | low;
    row = position / COLUMNS;
    column = position % COLUMNS;
}

void CgaScreen::show(char c, const CgaAttr& attr)
{
    int column;
    int row;
    getCursor(column, row);
    if (row >= ROWS) {
        column = 0;
        row = ROWS - 1;
        setCursor(column, row);
    }

    if (c == '\n') {
        if (row < ROWS - 1) {
            setCursor(0, row + 1);
        } else {
            scroll();
        }
    } else if (c == '\r') {
        setCursor(0, row);
    }

    // Only the printable codes 32-126 reach the screen. Bytes above 127 compare as negative,
    // so the bytes of multi-byte characters are dropped along with the control codes.
    signed char code = static_cast<signed char>(c);
    if (code < 32 || code == 127) {
        return;
    }

    CgaChar& cell = videoMemory[row * COLUMNS + column];
    cell.setChar(c);
    currentAttr = attr;
    cell.setAttr(currentAttr);

    if (column < COLUMNS - 1) {
        setCursor(column + 1, row);
    } else if (row < ROWS - 1) {
        setCursor(0, row + 1);
    } else {
        scroll();
    }
}

void CgaScreen::show(char c)
{
    show(c, currentAttr);
}

/*
 * Overwrites the bottom row's cells directly in text memory, then has them shown with a single
 * call.
 */
#include "platform/text/lastRow.h"

#include "platform/text/textMemory.h"
#include "platform/text/textScreen.h"

namespace
{

const unsigned char WHITE_ON_RED = 0x4F;

} // namespace

void showOnLastRow(const char* text)
{
    // Two bytes per cell: 2 * 24 * 80 = 3840, so the row starts at 0xB8F00.
    volatile unsigned char* cell = reinterpret_cast<volatile unsigned char*>(TextScreen::MEMORY) +
                                   2 * (TextScreen::ROWS - 1) * TextScreen::COLUMNS;
    for (int column = 0; column < TextScreen::COLUMNS; ++column) {
        // The pointer stays on the terminating null, so all later columns get spaces.
        cell[2 * column] = *text != '\0' ? static_cast<unsigned char>(*text++) : ' ';
        cell[2 * column + 1] = WHITE_ON_RED;
    }
    showTextMemory();
}
